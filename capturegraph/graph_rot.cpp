// The snapshot application's graph in the running object table, where tools find it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "capturegraph/capture_graph.h"
#include "platform/com/moniker.h"
#include "platform/com/rot.h"
#include "platform/kernel/rtl.h"

// Registers under an item moniker named from the graph's address and the process id, each cut to
// 32 bits and written as eight hex digits; ROTFLAGS_REGISTRATIONKEEPSALIVE keeps the graph alive
// until the returned cookie is revoked. Returns E_FAIL if the table cannot be had.
HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie) {
    IRunningObjectTable* table = nullptr;
    if (FAILED(GetRunningObjectTable(0, &table))) {
        return E_FAIL;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "FilterGraph %08x pid %08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph)),
                  static_cast<unsigned>(getpid()));
    IMoniker* moniker = nullptr;
    HRESULT result = CreateItemMoniker(u"!", kernel::ToUtf16(name).c_str(), &moniker);
    if (SUCCEEDED(result)) {
        result = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker, cookie);
        moniker->Release();
    }
    table->Release();
    return result;
}

// Does nothing if the table cannot be obtained; the cookie is the one AddGraphToRot returned.
void RemoveGraphFromRot(DWORD cookie) {
    IRunningObjectTable* table = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &table))) {
        table->Revoke(cookie);
        table->Release();
    }
}
