// What the stream workers and the sync groups share about a channel: making
// and releasing it, opening and closing its stream, and decoding a block.
#pragma once
#include "Sound/Audio_Ogg.h"

#pragma GCC visibility push(hidden)

// Two buffers (when withBuffers) and the decode memory.
bool OggChannel_Make(SOggChannel* ch, ALuint source, int32_t channelIndex, bool withBuffers);
void OggChannel_Release(SOggChannel* ch);
// Opens ch->current from its file or its image; false (with a message) when it cannot.
bool OggChannel_Open(SOggChannel* ch, OggMessages* messages);
void OggChannel_Close(SOggChannel* ch);
// Decodes up to 16 KB into the decode block the toggle picks, rewinding at the
// end when looping; the bytes decoded (0 on a decoder error). The toggle is
// not flipped here.
int32_t OggChannel_Decode(SOggChannel* ch, bool loop, OggMessages* messages);
// The decode block the toggle picks.
inline uint8_t* OggChannel_Block(SOggChannel* ch) { return ch->decode + ch->toggle * kOggBlockBytes; }
// Stops the source and unqueues all its buffers.
void OggChannel_StopSource(ALuint source);

// The sync groups' side of the player.
OggSyncThread* OggSync_Create(bool loop, int32_t capacity, int32_t index);
void OggSync_Destroy(OggSyncThread* group);
int32_t OggSync_AddSound(OggSyncThread* group, AudioSound* sound, uint32_t mask);
SOggChannel* OggSync_Channel(OggSyncThread* group, int32_t channel);
// Whether a stem of the group is the sound: a stopped group keeps its stems
// for the next start.
bool OggSync_HoldsSound(OggSyncThread* group, const AudioSound* sound);
// Logs the group's messages; true when the group has failed.
bool OggSync_Report(OggSyncThread* group, int32_t index);

#pragma GCC visibility pop
