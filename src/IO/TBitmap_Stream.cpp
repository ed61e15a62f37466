// TBitmap's stream reader: the bitmap half of the platform layer reads no
// stream itself, so the reading of a BMP file image from a CStream sits here.
#include "IO/CStream.h"
#include "Platform/TBitmap.h"

void TBitmap::LoadFromStream(CStream* stream)
{
    Free();
    if (!stream) return;
    const int64_t at = stream->GetPosition();
    const int64_t size = stream->GetSize();
    if (at < 0 || at + 2 > size) return;
    // The image is the stream from its position to its end.
    LoadFromMemory(stream->GetBuffer() + at, static_cast<uint64_t>(size - at));
    stream->SetPosition(size);
}
