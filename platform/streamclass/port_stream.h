// One open stream: its stream object (with the minidriver's per-stream extension), the format
// it was opened with, and its control and data requests.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "platform/streamclass/client.h"
#include "platform/streamclass/srb.h"
#include "platform/streamclass/strmini.h"

namespace streamclass::detail {

class PortDevice;

// A read handed to the minidriver and not yet collected: its request and the stream header the
// data's description lands in.
struct ReadInFlight {
    SrbRecord* record = nullptr;
    KSSTREAM_HEADER* header = nullptr;
    ULONG mediaSpecific = 0;
};

class PortStream {
  public:
    // SRB_OPEN_STREAM for stream `number` of `device` with `format` (FormatSize bytes).
    static NTSTATUS Open(const std::shared_ptr<PortDevice>& device, ULONG number,
                         const KSDATAFORMAT* format, std::unique_ptr<PortStream>* stream);
    ~PortStream();
    PortStream(const PortStream&) = delete;
    PortStream& operator=(const PortStream&) = delete;

    NTSTATUS SetState(KSSTATE state);
    NTSTATUS GetState(KSSTATE* state);
    NTSTATUS Read(void* buffer, ULONG size, ULONG timeoutMs, KsReadResult* result);
    // Read in two halves: BeginRead hands the read over and returns; FinishRead (exactly once for
    // every read begun) waits for it as Read does and collects it. Close waits for every read begun
    // to be finished.
    NTSTATUS BeginRead(void* buffer, ULONG size, ReadInFlight* read);
    NTSTATUS FinishRead(const ReadInFlight& read, ULONG timeoutMs, KsReadResult* result);
    // Has `routine(context)` called once the read begun and not yet finished completes: at once,
    // on this thread, when it has already, else on the thread that completes it, which may hold
    // the stream's locks (see KsPendingRead::NotifyOnCompletion). The read is still finished
    // with FinishRead.
    void NotifyOnCompletion(const ReadInFlight& read, void (*routine)(void* context),
                            void* context);
    // The final status and result of a read that has completed and is not yet finished, as
    // FinishRead gives them; touches no lock.
    static NTSTATUS CompletedRead(const ReadInFlight& read, KsReadResult* result);
    // Cancels a read begun and not yet finished; nothing when it is no longer outstanding. Safe
    // beside a FinishRead of the same read in another thread.
    void CancelBegunRead(const ReadInFlight& read);
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned);
    // SRB_PROPOSE_DATA_FORMAT or SRB_SET_DATA_FORMAT.
    NTSTATUS FormatRequest(SRB_COMMAND command, const KSDATAFORMAT* format);
    NTSTATUS SetMasterClock(std::shared_ptr<KsClock> clock);
    NTSTATUS Close();

  private:
    PortStream(std::shared_ptr<PortDevice> device, HW_STREAM_OBJECT* object, KSDATAFORMAT* format);

    // Every call but Close runs between Enter and Leave; Close waits until none does.
    NTSTATUS Enter();
    void Leave();
    SrbRecord* AllocateRequest(SRB_COMMAND command);
    // Sends a control request and waits at most the completion bound; false when it was never
    // completed (the record is then abandoned).
    bool SendControl(SrbRecord* record, LateCleanup cleanup = {});
    // Asks the minidriver to cancel a read that is still outstanding.
    void CancelRead(SrbRecord* record);

    const std::shared_ptr<PortDevice> device_;
    HW_STREAM_OBJECT* const object_;  // pool block: the object, then the per-stream extension
    KSDATAFORMAT* const format_;      // pool copy of the open format, kept while the stream is open

    std::mutex mutex_;
    std::condition_variable idle_;
    ULONG calls_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    std::set<SrbRecord*> reads_;  // reads handed to the minidriver and not yet collected
    HANDLE clockHandle_ = nullptr;
};

}  // namespace streamclass::detail
