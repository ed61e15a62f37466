// Hash and base64 built-ins. Areas are sized from the input on the heap, never
// on the stack: a script's text can be hundreds of megabytes.
#include "Steam/PlatformHash_Builtins.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Buffer/IBuffer.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_StringAppend.h"
#include "Code/Code_Value.h"
#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen_File.h"
#include "Platform/MemoryManager.h"
#include "Support/Digest.h"
#include "Support/TextCodec.h"
#include "Support/Utf8.h"

namespace {
void SetDigestText(RValue* result, DigestStream& stream)
{
    uint8_t digest[20];
    char text[41];
    DigestHex(digest, stream.Final(digest), text);
    SetValueString(result, text);
}

// Feeds the text's 16-bit form, little-endian, to the stream a block at a
// time: the form of a long text is never held whole.
void UpdateWithSixteenBitForm(DigestStream& stream, const char* text)
{
    constexpr size_t kBlock = 64 * 1024;  // even: a unit never straddles two blocks
    const std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
    size_t used = 0;
    auto put = [&](uint32_t unit) {
        block[used++] = static_cast<uint8_t>(unit);
        block[used++] = static_cast<uint8_t>(unit >> 8);
        if (used == kBlock) {
            stream.Update(block.get(), used);
            used = 0;
        }
    };
    for (const char* cursor = text; *cursor;) {
        const uint32_t c = Utf8DecodeNext(cursor);
        put(c & 0xFFFF);
        if (c >= 0x10000) put(c >> 16);
    }
    stream.Update(block.get(), used);
}

void HashText(RValue& result, RValue* args, int32_t argc, DigestStream::Kind kind, bool unicode)
{
    const char* text = BRGetString(args, argc, 0);
    if (!text) text = "";
    const size_t length = strlen(text);
    // The expected size only picks the engine: the 16-bit form is about twice the text.
    DigestStream stream(kind, unicode ? 2 * static_cast<uint64_t>(length) : length);
    if (unicode) UpdateWithSixteenBitForm(stream, text);
    else stream.Update(text, length);
    SetDigestText(&result, stream);
}

// Only a file has bytes to hash: a folder, such as the area itself that "."
// and "" name, is no file.
bool SaveAreaFile(const char* name)
{
    char path[4096];
    bool folder = true;
    return MakeSavePath(path, sizeof path, name) == 0 && path[0] && GamePathKind(path, &folder) && !folder;
}

bool BundleAreaFile(const char* name)
{
    char path[4096];
    struct stat st{};
    return MakeBundlePath(path, sizeof path, name) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The result takes over a new string record.
void SetResultRecord(RValue& result, RefString* record)
{
    FreeValue(&result);
    result.pRefString = record;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// A name in both areas is read from the save area. A save-area file that
// exists but cannot be read answers the empty string, as a missing one does.
void HashFile(RValue& result, RValue* args, int32_t argc, DigestStream::Kind kind)
{
    const char* name = BRGetString(args, argc, 0);
    const bool inSave = name && SaveAreaFile(name);
    if (!name || (!inSave && !BundleAreaFile(name))) {
        SetValueString(&result, "");
        return;
    }
    if (inSave) {
        char path[4096];
        if (MakeSavePath(path, sizeof path, name) != 0 || !path[0]) return SetValueString(&result, "");
        FILE* f = fopen(path, "rb");
        if (!f) return SetValueString(&result, "");
        fseek(f, 0, SEEK_END);
        const long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        DigestStream stream(kind, size > 0 ? static_cast<uint64_t>(size) : 0);
        // One fixed area, whatever the file's size.
        constexpr size_t kChunk = 64 * 1024;
        const std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
        long left = size;
        while (left > 0) {
            const size_t n = fread(chunk.get(), 1, std::min<size_t>(kChunk, static_cast<size_t>(left)), f);
            if (n == 0) break;
            stream.Update(chunk.get(), n);
            left -= static_cast<long>(n);
        }
        fclose(f);
        SetDigestText(&result, stream);
        return;
    }
    LoadSaveFile* file = LoadSave_fopen(name, "rb");
    if (!file || !file->buffer) {
        if (file) LoadSave_fclose(file);
        SetValueString(&result, "");
        return;
    }
    const Buffers::IBuffer& b = *file->buffer;
    const int32_t size = std::min(LoadSave_fseek(file, 0, 2), b.m_Size);
    DigestStream stream(kind, static_cast<uint64_t>(size));
    if (size > 0) stream.Update(b.m_pData, static_cast<size_t>(size));
    LoadSave_fclose(file);
    SetDigestText(&result, stream);
}
} // namespace

// Encoded straight into the result's record: a long text is not copied again.
void F_Base64Encode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    if (!text) text = "";
    const size_t length = strlen(text);
    const uint64_t encoded = (static_cast<uint64_t>(length) + 2) / 3 * 4;
    if (encoded > static_cast<uint64_t>(kMaxStringBytes)) {
        RaiseStringTooLong(static_cast<int64_t>(encoded));
        return;
    }
    RefString* const record = RefString::Allocate(static_cast<int32_t>(encoded));
    Base64Encode(text, length, record->text);
    SetResultRecord(result, record);
}

// Stops at the first "=" or character outside the alphabet, and the answer at
// the first zero byte of what was decoded. The decoded block becomes the
// answer's text, cut to its length.
void F_Base64Decode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    if (!text) text = "";
    const size_t capacity = std::min<size_t>(strlen(text) * 3 / 4 + 4, INT32_MAX);
    char* block = static_cast<char*>(BR_ALLOC_NOCLEAR(capacity));
    if (!block) return;
    Base64Decode(text, static_cast<int>(capacity), block, true);
    block[capacity - 1] = '\0';
    const size_t length = strlen(block);
    block = static_cast<char*>(BR_REALLOC(block, length + 1));
    SetResultRecord(result, RefString::Adopt(block, static_cast<int32_t>(length)));
}

void F_Md5StringUnicode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HashText(result, args, argc, DigestStream::kMd5, true); }
void F_Md5StringUtf8(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HashText(result, args, argc, DigestStream::kMd5, false); }
void F_Md5File(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HashFile(result, args, argc, DigestStream::kMd5); }
void F_Sha1StringUnicode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HashText(result, args, argc, DigestStream::kSha1, true); }
void F_Sha1StringUtf8(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HashText(result, args, argc, DigestStream::kSha1, false); }
void F_Sha1File(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HashFile(result, args, argc, DigestStream::kSha1); }
