// Saved games: the stream format, the game-wide values and the virtual keys,
// and the order in which the owning areas write and read their records.
#include "Runner/Runner_SaveGame.h"

#include <memory>

#include "Code/Variable_Save.h"
#include "IO/IO_Input.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_SaveGameHooks.h"
#include "Run/Run_SaveStream.h"

namespace {
std::unique_ptr<SaveStream> s_queued;
// First word of the stream Apply read last, kept even when that load was refused; 0 before any
// load.
int32_t s_lastFormat = 0;

// The fields carry no tags or lengths, so their order and types are the format: a change here
// needs the same change in ReadHeader, or every later record is read from the wrong place.
void WriteHeader(SaveStream* s, const SaveGameHeader& h)
{
    s->PutS32(h.room);
    s->PutS32(h.roomRequest);
    s->PutS32(h.transitionKind);
    s->PutS32(h.score);
    s->PutBool(h.showScore);
    s->PutBool(h.scoreShown);
    s->WriteString(h.captionScore.c_str());
    s->PutS32(h.lives);
    s->PutBool(h.showLives);
    s->WriteString(h.captionLives.c_str());
    s->PutF64(h.health);
    s->PutBool(h.showHealth);
    s->WriteString(h.captionHealth.c_str());
    s->PutS32(h.cursorSprite);
    s->PutS32(h.stepCount);
    s->PutBool(h.drawEvents);
}

// Checks nothing itself; Apply tests Failed() once afterwards, before any of these values reaches
// the game.
void ReadHeader(SaveStream* s, SaveGameHeader* h)
{
    h->room = s->GetS32();
    h->roomRequest = s->GetS32();
    h->transitionKind = s->GetS32();
    h->score = s->GetS32();
    h->showScore = s->GetBool();
    h->scoreShown = s->GetBool();
    h->captionScore = s->GetString();
    h->lives = s->GetS32();
    h->showLives = s->GetBool();
    h->captionLives = s->GetString();
    h->health = s->GetF64();
    h->showHealth = s->GetBool();
    h->captionHealth = s->GetString();
    h->cursorSprite = s->GetS32();
    h->stepCount = s->GetS32();
    h->drawEvents = s->GetBool();
}

// The two 16-bit words of a record travel as one little-endian 32-bit word.
void WriteVirtualKeys(SaveStream* s)
{
    const VirtualButton* records = VirtualButtons_Records();
    const int32_t count = VirtualButtons_Count();
    s->PutS32(kSaveFormat);
    s->PutS32(count);
    for (int32_t i = 0; i < count; ++i) {
        const VirtualButton& b = records[i];
        // The casts to uint16_t stop a negative flags from spreading its sign into the slot half:
        // flags -1 with slot 2 gives 0x0002FFFF.
        s->PutU32(static_cast<uint16_t>(b.flags) | static_cast<uint32_t>(static_cast<uint16_t>(b.slot)) << 16);
        for (int32_t v : {b.left, b.top, b.right, b.bottom, b.width, b.height, b.u, b.v, b.key, b.button})
            s->PutS32(v);
    }
}

// Nothing changes unless the whole block reads; more records than the table
// holds are refused.
bool ReadVirtualKeys(SaveStream* s)
{
    if (s->GetS32() != kSaveFormat || s->Failed()) return false;
    const int32_t count = s->GetS32();
    VirtualButton* records = VirtualButtons_Records();
    // The count must be checked before the loop, because it indexes the fixed array below. A
    // missing table is accepted only with a count of 0.
    if (s->Failed() || count < 0 || count > kVirtualButtonCapacity || (!records && count > 0)) return false;
    VirtualButton read[kVirtualButtonCapacity];
    for (int32_t i = 0; i < count; ++i) {
        VirtualButton& b = read[i];
        const uint32_t words = s->GetU32();
        b.flags = static_cast<int16_t>(words & 0xFFFF);
        b.slot = static_cast<int16_t>(words >> 16);
        for (int32_t* v : {&b.left, &b.top, &b.right, &b.bottom, &b.width, &b.height, &b.u, &b.v, &b.key, &b.button})
            *v = s->GetS32();
    }
    if (s->Failed()) return false;
    if (!records) return true;
    for (int32_t i = 0; i < count; ++i) records[i] = read[i];
    VirtualButtons_SetCount(count);
    return true;
}

bool Queue(std::unique_ptr<SaveStream> stream)
{
    // The load queued first wins; the refused stream is freed on return.
    if (s_queued) {
        g_LogConsole.Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    s_queued = std::move(stream);
    return true;
}

// Reads a whole stream into the running game; false at the first record
// that cannot be taken (what was applied before it stays).
bool Apply(SaveStream* s)
{
    s->Seek(0);
    s_lastFormat = s->GetS32();
    if (s->Failed() || s_lastFormat != kSaveFormat) return false;
    s->GetS32();  // game id
    const SaveGameServices& services = Run_SaveGameServices();
    SaveGameHeader header;
    ReadHeader(s, &header);
    if (s->Failed()) return false;
    // From here on the game is being changed, so a later failure leaves it half loaded until
    // ProcessQueuedLoad restores its snapshot.
    if (services.applyHeader) services.applyHeader(header);
    if (!Variable_LoadGlobals(s) || s->Failed()) return false;
    // Without a camera service only the single 0 that SaveGameToStream writes in that case is
    // accepted.
    if (services.readCameras) {
        if (!services.readCameras(s)) return false;
    } else if (s->GetS32() != 0 || s->Failed()) {
        return false;
    }
    if (services.readRooms) {
        if (!services.readRooms(s, header.room)) return false;
    } else {
        // Without a room service only an empty room table can be taken.
        const int32_t rooms = s->GetS32();
        // These two words complete the three-word empty room record; they must be consumed for the
        // virtual keys to start at the right place.
        s->GetS32();
        s->GetS32();
        if (rooms != 0 || s->Failed()) return false;
    }
    if (services.readVirtualKeys) return services.readVirtualKeys(s);
    return ReadVirtualKeys(s);
}
} // namespace

void SaveGameToStream(SaveStream* s)
{
    s->PutS32(kSaveFormat);
    s->PutS32(static_cast<int32_t>(g_GameHeader.gameId));
    const SaveGameServices& services = Run_SaveGameServices();
    // Without a collectHeader service the defaults are written, so the header always takes its
    // place in the stream.
    SaveGameHeader header;
    if (services.collectHeader) services.collectHeader(&header);
    WriteHeader(s, header);
    Variable_SaveGlobals(s);
    if (services.writeCameras) {
        services.writeCameras(s);
    } else {
        s->PutS32(0);
    }
    if (services.writeRooms) {
        services.writeRooms(s);
    } else {
        // Three words, matching the three Apply reads when it has no room service.
        s->PutS32(0);
        s->PutS32(0);
        s->PutS32(0);
    }
    if (services.writeVirtualKeys) {
        services.writeVirtualKeys(s);
    } else {
        WriteVirtualKeys(s);
    }
}

bool SaveGameToFile(const char* name)
{
    if (!name) return false;
    SaveStream stream;
    SaveGameToStream(&stream);
    return WriteSaveFile(name, stream.Bytes().data(), static_cast<int64_t>(stream.Bytes().size()));
}

bool QueueLoadFromFile(const char* name)
{
    if (!name) {
        g_LogConsole.Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    int32_t size = 0;
    // A file in the save area hides one of the same name in the bundle.
    char* data = SaveFileExists(name) ? ReadSaveFile(name, &size) : ReadBundleFile(name, &size);
    if (!data) {
        char mapped[1024];
        // The mapped path serves only the message; when mapping fails, the emptied string makes
        // the log fall back to the name as given.
        if (MakeSavePath(mapped, sizeof mapped, name) != 0) mapped[0] = '\0';
        g_LogConsole.Output("WARNING: Game load failed, %s not found\n", mapped[0] ? mapped : name);
        return false;
    }
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + size);
    // The stream owns its own copy, so the block from the file reader is released here.
    MemoryManager::Free(data);
    return Queue(std::make_unique<SaveStream>(std::move(bytes)));
}

bool SaveGameToBuffer(int32_t index)
{
    SaveStream stream;
    SaveGameToStream(&stream);
    return Run_SaveGameBufferAccess().write(index, stream.Bytes().data(), stream.Bytes().size());
}

bool QueueLoadFromBuffer(int32_t index)
{
    // Tested before the buffer is copied, to spare that work. The null is never stored, since
    // Queue refuses while a load is waiting.
    if (s_queued) return Queue(nullptr);  // logs that the load is ignored
    std::vector<uint8_t> bytes;
    if (!Run_SaveGameBufferAccess().copy(index, &bytes)) {
        g_LogConsole.Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    return Queue(std::make_unique<SaveStream>(std::move(bytes)));
}

bool QueueLoadFromBytes(std::vector<uint8_t> bytes) { return Queue(std::make_unique<SaveStream>(std::move(bytes))); }

bool LoadQueued() { return s_queued != nullptr; }

bool ProcessQueuedLoad()
{
    // Emptying the queue first means a stream that fails or throws is not tried again, and a new
    // load can be queued meanwhile.
    std::unique_ptr<SaveStream> stream = std::move(s_queued);
    if (!stream) return false;
    // The state as it is now, put back when the stream fails part way.
    SaveStream before;
    // The snapshot must be taken before Apply touches anything; it is a full save made in memory,
    // on every load.
    SaveGameToStream(&before);
    bool ok = false;
    try {
        ok = Apply(stream.get());
    } catch (...) {
        // A run-time error from a record (another global count): the game
        // is put back before the error goes on.
        Apply(&before);
        throw;
    }
    if (ok) return true;
    // With any other format number Apply returned before changing the game, so there is nothing to
    // restore and no message is logged.
    if (s_lastFormat == kSaveFormat) {
        // Restoring runs Apply again, which overwrites s_lastFormat; the attempted stream's number
        // is put back for LastLoadFormat.
        const int32_t attempted = s_lastFormat;
        Apply(&before);
        s_lastFormat = attempted;
        g_LogConsole.Output("Error: the saved game could not be read; the game goes on as it was\n");
    }
    return false;
}

int32_t LastLoadFormat() { return s_lastFormat; }

void ClearQueuedLoad() { s_queued.reset(); }
