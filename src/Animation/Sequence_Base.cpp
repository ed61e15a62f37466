// The sequence objects' common base: the change counter, the collector
// registration every object shares, and the binding of script classes.
#include "Animation/Sequence_Base.h"

#include <string>
#include <unordered_map>

#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"

namespace {
int32_t s_changeCounter = 1;

// Prototypes by class name, for the root container they were made in.
std::unordered_map<std::string, BRObjectBase*> s_prototypes;
const void* s_prototypeContainer = nullptr;
} // namespace

int32_t GetChangeStamp() { return s_changeCounter; }
int32_t NextChangeStamp() { return s_changeCounter++; }

CSequenceBaseClass::CSequenceBaseClass() : BRObjectBase(0, VALUE_UNSET)
{
    RegisterWithCollector();
    modifiedStamp = checkedStamp = NextChangeStamp();
}

void CSequenceBaseClass::DeleteSelf() { delete this; }

void CSequenceBaseClass::Free(bool keepMap)
{
    BRObjectBase::Free(keepMap);
    DeleteSelf();
}

void CSequenceBaseClass::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    BRObjectBase::FreeFromGCThread(keepMap, context);
    DeleteSelf();
}

bool CSequenceBaseClass::ChangedSince(int32_t stamp)
{
    if (checkedStamp < GetChangeStamp()) {
        Rebuild();
        checkedStamp = GetChangeStamp();
    }
    return modifiedStamp > stamp;
}

void BindSequenceClass(BRObjectBase* obj, const char* className, const char* protoName)
{
    if (s_prototypeContainer != g_ObjectContainer) {
        s_prototypes.clear();
        s_prototypeContainer = g_ObjectContainer;
    }
    // Without a root container a prototype could not be kept alive: the
    // object then gets its class name and hooks alone.
    if (!g_ObjectContainer) {
        InitStructClass(obj, nullptr, className, protoName, nullptr, 0);
        return;
    }
    InitStructClass(obj, &s_prototypes[className], className, protoName, nullptr, 0);
}
