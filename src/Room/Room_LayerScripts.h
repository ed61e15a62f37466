// Layer begin and end scripts: the setters, the collector proxy that keeps a
// method held by a layer alive, and the hidden instance that layer scripts
// given by index run as.
#pragma once
#include "Code/Code_Object.h"

struct CLayer;
class CInstance;

class Layer_GCProxy : public BRObjectBase {
public:
    CLayer* m_layer;  // null once detached

    explicit Layer_GCProxy(CLayer* layer);
    void DeleteSelf() override;
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;
};

// Store a copy of value; a value that is no number, bool or method raises
// "<name> :: invalid script reference" (stored all the same when errors are
// suppressed). May return after raising.
void SetLayerBeginScript(CLayer* layer, const RValue* value);
void SetLayerEndScript(CLayer* layer, const RValue* value);
// Out of the root set and away from its layer; the collector frees it later.
void DetachLayerProxy(CLayer* layer);

// The instance layer scripts run as: made when a stored script needs it
// (a method, or an index of 0 or more), dropped at room exit.
CInstance* LayerScriptInstance();
void EnsureLayerScriptInstance(const CLayer* layer);
CInstance* CreateLayerScriptInstance();
void DropLayerScriptInstance();
