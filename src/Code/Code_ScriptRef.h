// Objects of special reference kinds: function objects (CScriptRef), weak
// references (CWeakRef), property objects, the root-set container
// (GCObjectContainer) and the shared class prototypes of native struct classes.
#pragma once
#include <cstdint>

#include "Code/Code_Object.h"

class CScript;

class CScriptRef : public BRObjectBase {
public:
    using DirectEntry = void (*)(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue** args);
    using HasInstanceHook = int (*)(BRObjectBase* function, RValue* value);
    using ConstructHook = int (*)(BRObjectBase* function, RValue* result, int argc, RValue* args);

    CScript* m_script = nullptr;
    PropertyCallback m_callback = nullptr;
    // The arguments m_callback reads whatever count it is given (a built-in's
    // registered count): calls passing fewer pad the rest with undefined.
    int32_t m_callbackTakes = 0;
    DirectEntry m_directEntry = nullptr;
    RValue m_capturedScope;
    RValue m_boundSelf;
    BRObjectBase* m_constructPrototype = nullptr;
    HasInstanceHook m_hasInstance = nullptr;
    ConstructHook m_construct = nullptr;

    CScriptRef(uint32_t slotCount, uint32_t defaultKind);
    void DeleteSelf() override;
};

class CWeakRef : public BRObjectBase {
public:
    BRObjectBase* m_target = nullptr;

    CWeakRef();
    void DeleteSelf() override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;
};

void InitWeakRefObject(CWeakRef* ref);
void InitValueLayerPlainObject(BRObjectBase* obj);
void SetWeakRefTarget(CWeakRef* ref, BRObjectBase* target);
void WeakRefGetRef(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

BRObjectBase* NewPropertyObject(BRObjectBase* self, PropertyCallback getter, PropertyCallback setter);

class GCObjectContainer : public BRObjectBase {
public:
    PtrHashMap* m_set = nullptr;

    GCObjectContainer();
    ~GCObjectContainer() override;
    void DeleteSelf() override;
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;

    void Insert(BRObjectBase* obj);
    void Remove(BRObjectBase* obj);
};

void AddToObjectContainer(BRObjectBase* obj);
void RemoveFromObjectContainer(BRObjectBase* obj);

BRObjectBase* MakeNativeFunctionObject(PropertyCallback callback, int argc, bool isConstructor);

struct StructClassProperty {
    const char* name;
    PropertyCallback getter;
    PropertyCallback setter;
};
void InitStructClass(BRObjectBase* obj, BRObjectBase** holder, const char* className, const char* protoClassName,
                     const StructClassProperty* table, int count);
// "{ name : text, ... }" of self's members, then (with proto) of each
// prototype's; values are read through property objects.
void StructToStringWithProto(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The same of self's own members only: the "toString" of plain structs.
void StructToString(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Growable text for the struct text.
struct TextBuffer {
    char* data = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;
    void Append(const char* text, int64_t n);
    void Append(const char* text);
    void Free();
};
void AppendValueText(TextBuffer* buffer, const RValue* value);

// What the value layer asks of the layers above.
struct ValueLayerHooks {
    // Sets up the structs the value layer makes (json_parse, weak
    // references): the sequence area's InitPlainObject, installed by the
    // runner's start-up (Runner_InstallHooks calls InstallPlainObjectHook).
    // The default is InitValueLayerPlainObject: class "Object", extensible,
    // no prototype.
    void (*initPlainObject)(BRObjectBase* obj) = InitValueLayerPlainObject;
    // A native function object around a built-in callback: script-object
    // mode installs its full form; null: a bare function object is made.
    BRObjectBase* (*makeBuiltinFunction)(PropertyCallback callback, int argc, bool isConstructor) = nullptr;
    // Value to text (the conversion layer installs ValueToString); null: the
    // fallback, which covers numbers, strings and the kinds without a payload.
    void (*valueToString)(TextBuffer* buffer, const RValue* value) = nullptr;
};
extern ValueLayerHooks g_ValueLayerHooks;
