// The class objects of an in-process server, driven by the module's table of templates: one
// template per class with its name, CLSID and creation function.
#pragma once

#include "platform/com/server/unknown_base.h"

// Creates one object, aggregated by `outer` when it is given; sets *result on failure and may
// then return nullptr.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* result);
// Called for the class when the module is loaded (TRUE) and unloaded (FALSE).
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// What a filter class would register with the filter mapper; none of our classes has it.
struct AMOVIESETUP_FILTER;

class CFactoryTemplate {
  public:
    const char* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
    CUnknown* CreateInstance(IUnknown* outer, HRESULT* result) const {
        return m_lpfnNew(outer, result);
    }
};

class CClassFactory final : public IClassFactory, public CBaseObject {
  public:
    explicit CClassFactory(const CFactoryTemplate* classTemplate);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

  private:
    ~CClassFactory() override = default;

    const CFactoryTemplate* const template_;
    std::atomic<LONG> references_{0};
};

namespace server {

// The work of a module's DllGetClassObject over its template table: E_NOINTERFACE unless
// IUnknown or IClassFactory is asked for, CLASS_E_CLASSNOTAVAILABLE for a class not in the table,
// E_OUTOFMEMORY when the class object cannot be made.
HRESULT GetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid,
                       void** object);

}  // namespace server
