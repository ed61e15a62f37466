// The saved game's services and buffer access as the areas install them; a
// buffer access left out names no buffer.
#include "Run/Run_SaveGameHooks.h"

namespace {
SaveGameServices s_services;
bool NoBufferWrite(int32_t, const uint8_t*, size_t) { return false; }
bool NoBufferCopy(int32_t, std::vector<uint8_t>*) { return false; }
SaveGameBufferAccess s_bufferAccess{NoBufferWrite, NoBufferCopy};
} // namespace

void SetSaveGameServices(const SaveGameServices& services) { s_services = services; }

void SetSaveGameCameras(void (*write)(SaveStream* stream), bool (*read)(SaveStream* stream))
{
    s_services.writeCameras = write;
    s_services.readCameras = read;
}

void SetSaveGameBufferAccess(const SaveGameBufferAccess& access)
{
    s_bufferAccess.write = access.write ? access.write : NoBufferWrite;
    s_bufferAccess.copy = access.copy ? access.copy : NoBufferCopy;
}

const SaveGameServices& Run_SaveGameServices() { return s_services; }

const SaveGameBufferAccess& Run_SaveGameBufferAccess() { return s_bufferAccess; }
