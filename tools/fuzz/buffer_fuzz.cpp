// libFuzzer target: random sequences of buffer operations (typed writes and
// reads, peeks, pokes, seeks, resizes, copies, fills, digests, base64 and
// zlib) on buffers of every kind, size and alignment. Every operation must
// stay inside its block; a crash, a read outside a block or a hang is a
// finding. Offsets are kept to 16 bits so that growth stays small.
#include <cstdint>
#include <cstring>
#include <string>

#include "Buffer/IBuffer.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Platform/MemoryManager.h"

using namespace Buffers;

namespace {

struct Input {
    const uint8_t* p;
    size_t left;
    uint8_t Byte()
    {
        if (!left) return 0;
        --left;
        return *p++;
    }
    int16_t Short() { return static_cast<int16_t>(Byte() | (Byte() << 8)); }
};

Buffers::IBuffer* Make(Input& in)
{
    const int32_t kind = in.Byte() % 5;
    const int32_t size = in.Byte() % 64;
    const int32_t alignment = 1 << (in.Byte() % 11);
    if (kind == kBufferFast) return new Buffer_Fast(size, kind, alignment);
    return new Buffer_Standard(size, kind, alignment);
}

void MakeValue(Input& in, RValue* v)
{
    if (in.Byte() & 1) {
        std::string text(in.Byte() % 12, 'x');
        InitValueString(v, text.c_str());
    } else {
        SetReal(v, static_cast<double>(in.Short()) * (in.Byte() % 3 == 0 ? 0.37 : 1.0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    SetInflateLimit(1 << 20);
    Input in{data, size};
    Buffers::IBuffer* buffers[2] = {Make(in), Make(in)};
    while (in.left) {
        Buffers::IBuffer* b = buffers[in.Byte() & 1];
        Buffers::IBuffer* other = buffers[0] == b ? buffers[1] : buffers[0];
        const uint8_t op = in.Byte() % 16;
        const int32_t type = in.Byte() % 15;
        RValue value, out;
        MakeValue(in, &value);
        SetReal(&out, 0);
        // A value of the wrong kind is a script error, thrown before the
        // buffer changes; the sequence goes on.
        try {
            switch (op) {
            case 0: b->Write(type, &value); break;
            case 1: b->Read(type, &out); break;
            case 2: b->Peek(in.Short(), type, &out); break;
            case 3: b->Poke(in.Short(), type, &value); break;
            case 4: b->Seek(in.Byte() % 4, in.Short()); break;
            case 5: b->Resize(in.Byte() % 80); break;
            case 6: b->CopyTo(in.Short(), in.Short(), other, in.Short()); break;
            case 7: b->Fill(in.Short(), in.Short(), type, &value, in.Short() % 9, in.Byte() & 1); break;
            case 8: b->MD5(&out, in.Short(), in.Short()); break;
            case 9: b->CRC32(&out, in.Short(), in.Short()); break;
            case 10: b->Base64Encode(&out, in.Short(), in.Short()); break;
            case 11: {
                const char* text = value.Kind() == VALUE_STRING ? "AP8QaGk=" : "";
                b->Base64Decode(text, in.Short(), in.Short());
                break;
            }
            case 12: {
                int32_t n = 0;
                const int16_t offset = in.Short(), count = in.Short();
                if (uint8_t* block = b->Compress(offset, count, &n)) MemoryManager::Free(block);
                break;
            }
            case 13: {
                int32_t n = 0;
                if (uint8_t* block = b->Decompress(&n)) MemoryManager::Free(block);
                break;
            }
            case 14: {
                uint8_t bytes[40];
                const int32_t n = in.Byte() % 40;
                memset(bytes, 0x5A, sizeof bytes);
                if (in.Byte() & 1)
                    b->WriteBytes(bytes, 1, n);
                else
                    b->ReadBytes(bytes, 1, n);
                break;
            }
            default: {
                uint8_t bytes[16] = {};
                CopyMemoryIntoBuffer(b, bytes, in.Byte() % 17, in.Short(), in.Short(), in.Short(), in.Byte() & 1,
                                     in.Byte() & 1, in.Byte() & 1);
                break;
            }
            }
        } catch (const BRQVLException&) {
        }
        FreeValue(&value);
        FreeValue(&out);
    }
    delete buffers[0];
    delete buffers[1];
    return 0;
}
