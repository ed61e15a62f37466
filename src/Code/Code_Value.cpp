// The script value: the release and copy rules every store obeys, the
// reference-counted string record, and the values that own their pointees.
#include "Code/Code_Value.h"

#include <atomic>
#include <cstring>
#include <new>
#include <unordered_set>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_StringAppend.h"
#include "Platform/MemoryBlockRoom.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {
// Never destroyed: pointees may be released during the process's exit.
struct OwnedRegistry {
    Mutex lock{"OwnedPointeeMutex"};
    // Addresses are only compared here, never followed, so asking about a pointee that is already
    // deleted is harmless.
    std::unordered_set<const void*> live;
};

OwnedRegistry& Owned()
{
    // Built on first use, so a pointee made during another file's static initialisation already
    // finds the registry.
    static OwnedRegistry* const registry = new OwnedRegistry;
    return *registry;
}
} // namespace

OwnedPointee::OwnedPointee()
{
    // The address stored is that of the OwnedPointee base. Release compares and casts a bare
    // void*, so a ptr value must hold this same address, even for a class where the base does not
    // come first.
    OwnedRegistry& r = Owned();
    MutexHold hold(&r.lock);
    r.live.insert(this);
}

OwnedPointee::~OwnedPointee()
{
    OwnedRegistry& r = Owned();
    MutexHold hold(&r.lock);
    // After Release the entry is already gone and this erases nothing. It matters for a pointee
    // deleted directly: a value still marked as its owner then gets false from Release.
    r.live.erase(this);
}

bool OwnedPointee::Release(void* p)
{
    OwnedRegistry& r = Owned();
    {
        // Looking up and erasing are one step under the lock, so of two threads releasing the same
        // pointer just one goes on to delete. The lock ends with this block because the destructor
        // takes it again.
        MutexHold hold(&r.lock);
        if (r.live.erase(p) == 0) return false;
    }
    delete static_cast<OwnedPointee*>(p);
    return true;
}

namespace {
alignas(Mutex) unsigned char s_mutexStorage[sizeof(Mutex)];
std::atomic<Mutex*> s_valueMutex{nullptr};
} // namespace

void CreateMemoryManagerMutex()
{
    // The check and the store below are separate steps, so the first call has to finish before
    // other threads ask for the mutex.
    if (s_valueMutex.load(std::memory_order_acquire)) return;
    s_valueMutex.store(Mutex::Init(s_mutexStorage, "MemoryManagerMutex"), std::memory_order_release);
}

Mutex* ValueLayerMutex()
{
    // Created at start-up; a lock before then creates it (the main thread only).
    Mutex* m = s_valueMutex.load(std::memory_order_acquire);
    if (!m) {
        CreateMemoryManagerMutex();
        m = s_valueMutex.load(std::memory_order_acquire);
    }
    return m;
}

namespace {
// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping words.
template <typename Word>
inline void CopyHeadAndTail(char* to, const char* from, size_t n)
{
    // Both words are read before either is written. With n = 11 and 8-byte words, head covers
    // bytes 0-7 and tail bytes 3-10; bytes 3-7 are written twice with the same values.
    Word head, tail;
    memcpy(&head, from, sizeof(Word));
    memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    memcpy(to, &head, sizeof(Word));
    memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Texts of a few bytes (a character, a short cut of a longer text) are the
// usual ones: copied here, without the library call's dispatch. Source and
// destination never overlap.
inline void CopyBytes(char* to, const char* from, size_t n)
{
    if (n > 16) {
        memcpy(to, from, n);
    } else if (n >= 8) {
        CopyHeadAndTail<uint64_t>(to, from, n);
    } else if (n >= 4) {
        CopyHeadAndTail<uint32_t>(to, from, n);
    } else if (n > 0) {
        // Covers lengths 1 to 3 without a loop: n = 1 writes byte 0 three times, n = 2 writes 0,
        // 1, 1, and n = 3 writes 0, 1, 2.
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
} // namespace

RefString* RefString::Create(const char* text)
{
    // A null source gives a record whose text is null, while "" gives one with an inline, empty
    // text.
    return text ? FromBytes(text, strlen(text)) : Adopt(nullptr, 0);
}

void RaiseStringTooLong(int64_t bytes)
{
    RaiseError("string too long (%lld bytes)", static_cast<long long>(bytes));
}

RefString* RefString::FromBytes(const char* text, size_t length)
{
    if (length > static_cast<uint64_t>(kMaxStringBytes)) {
        // The clamp keeps a length above INT64_MAX from showing as a negative number in the
        // message.
        RaiseStringTooLong(static_cast<int64_t>(std::min<uint64_t>(length, INT64_MAX)));
        return Create("", 0);
    }
    return Create(text, static_cast<int32_t>(length));
}

RefString* RefString::Create(const char* text, int32_t length)
{
    if (!text) return Adopt(nullptr, 0);
    RefString* s = Allocate(length);
    CopyBytes(s->text, text, static_cast<size_t>(length));
    return s;
}

RefString* RefString::Allocate(int32_t length)
{
    // One block for header, text and terminator: a 5-byte text takes 16 + 5 + 1 = 22 bytes.
    // Placing text right after the header is what TextInline tests for.
    void* block = BR_ALLOC_NOCLEAR(sizeof(RefString) + static_cast<uint64_t>(length) + 1);
    RefString* s = new (block) RefString;
    s->refCount.store(1, std::memory_order_relaxed);
    s->text = reinterpret_cast<char*>(s + 1);
    s->text[length] = '\0';
    s->length = length;
    return s;
}

RefString* RefString::Adopt(char* text, int32_t length)
{
    RefString* s = new (BR_ALLOC_NOCLEAR(sizeof(RefString))) RefString;
    s->refCount.store(1, std::memory_order_relaxed);
    s->text = text;
    s->length = text ? length : 0;
    return s;
}

RefString* ConcatStrings(const RefString* a, const RefString* b)
{
    const int32_t na = a && a->text ? a->length : 0;
    const int32_t nb = b && b->text ? b->length : 0;
    // Summed in 64 bits, since two long texts can exceed an int32; past the check below, na + nb
    // fits one.
    const int64_t total = int64_t(na) + nb;
    if (total > kMaxStringBytes) {
        RaiseError("DoAdd :: string concatenation too long (%lld bytes)", static_cast<long long>(total));
        return RefString::Create("", 0);
    }
    RefString* s = RefString::Allocate(na + nb);
    if (na) memcpy(s->text, a->text, size_t(na));
    if (nb) memcpy(s->text + na, b->text, size_t(nb));
    return s;
}

RefString* AppendToOwnedString(RefString* s, const char* bytes, int32_t n)
{
    // The sum is not compared with kMaxStringBytes here, so the caller must keep it within that
    // limit before appending.
    const int64_t length = int64_t(s->length) + n;
    const uint64_t need = sizeof(RefString) + uint64_t(length) + 1;
    if (static_cast<int64_t>(need) <= MemoryManager::BlockRoom(s)) {
        CopyBytes(s->text + s->length, bytes, static_cast<size_t>(n));
        s->text[length] = '\0';
        s->length = static_cast<int32_t>(length);
        return s;
    }
    // Growing by a factor keeps a text built by appends copied a bounded
    // number of times per byte.
    const uint64_t room = need < (uint64_t(1) << 30) ? need * 2 : need + need / 4;
    // A need of 25 bytes asks for 50; from 1 GiB on, only a quarter more is added.
    void* block = BR_ALLOC_NOCLEAR(room);
    if (!block) return nullptr;
    RefString* grown = new (block) RefString;
    grown->refCount.store(1, std::memory_order_relaxed);
    grown->text = reinterpret_cast<char*>(grown + 1);
    memcpy(grown->text, s->text, static_cast<size_t>(s->length));
    memcpy(grown->text + s->length, bytes, static_cast<size_t>(n));
    grown->text[length] = '\0';
    grown->length = static_cast<int32_t>(length);
    // The old record goes only after both copies, so bytes may point into its text.
    s->~RefString();
    BR_FREE(s);
    return grown;
}

void ReleaseString(RefString* s)
{
    // A count of 1 is our own reference: no other holder exists to copy it
    // concurrently, so the last release needs no locked decrement.
    if (s->refCount.load(std::memory_order_acquire) == 1 || s->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // An inline text goes with the record's own block; only an adopted one is freed
        // separately, and before the record that points to it.
        if (!s->TextInline()) BR_FREE(s->text);
        s->~RefString();
        BR_FREE(s);
    }
}

void FreeValue(RValue* v)
{
    // Structs fall to the default: they carry no count here and are left to the collector.
    switch (v->Kind()) {
    case VALUE_STRING:
        if (v->pRefString) ReleaseString(v->pRefString);
        v->pRefString = nullptr;
        break;
    case VALUE_ARRAY:
        if (v->pArray) {
            // The array is still used on the next line, so Release must leave the object itself in
            // place.
            v->pArray->Release();
            v->pArray->SetOwnerIfUnset();
        }
        break;
    case VALUE_PTR:
        // Without the owned flag the pointer is merely borrowed. Where several copies carry the
        // flag, the later ones find the pointee unregistered and do nothing.
        if ((v->flags & RVALUE_FLAG_OWNED) && v->ptr) OwnedPointee::Release(v->ptr);
        break;
    default:
        break;
    }
}

void FreeAndUndefine(RValue* v)
{
    FreeValue(v);
    SetUndefined(v);
}

void CopyValue(RValue* dest, const RValue* src)
{
    // Only the payload of dest is written. Its old content must be released beforehand, and kind
    // and flags are the caller's to set.
    switch (src->Kind()) {
    case VALUE_STRING: {
        RefString* s = src->pRefString;
        if (s) RetainString(s);
        dest->pRefString = s;
        break;
    }
    case VALUE_OBJECT:
        dest->pObj = src->pObj;
        if (src->pObj) GCWriteBarrier(TopGCRoot(), src->pObj);
        break;
    case VALUE_ARRAY:
        dest->pArray = src->pArray;
        if (src->pArray) {
            src->pArray->AddRef();
            src->pArray->SetOwnerIfUnset();
            GCWriteBarrier(TopGCRoot(), src->pArray);
        }
        break;
    default:
        break;
    }
}

void CopyValueWithReference(RValue* dest, const RValue* src) { CopyValue(dest, src); }
void CopyValueWithReference_Math(RValue* dest, const RValue* src) { CopyValue(dest, src); }
void CopyValueWithReference_Misc(RValue* dest, const RValue* src) { CopyValue(dest, src); }
void CopyValueWithReference_Graphics(RValue* dest, const RValue* src) { CopyValue(dest, src); }
void RValue_CopyRefPayload(RValue* dest, const RValue* src) { CopyValue(dest, src); }

void AssignValue(RValue* dest, const RValue* src)
{
    // Without this, assigning a value to itself could free its string's last reference and then
    // retain the freed record.
    if (dest == src) return;
    if (IsRefKind(dest->kind)) FreeValue(dest);
    dest->kind = src->kind;
    dest->flags = src->flags;
    // Other kinds copy all 8 payload bytes, whichever union member is in use.
    if (IsRefKind(src->kind))
        CopyValue(dest, src);
    else
        dest->v64 = src->v64;
}
