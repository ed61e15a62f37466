// Reliable delivery over datagram sockets: CRC-checked datagrams with
// sequence ids, per-peer repeat detection, acknowledgement lists and resends.
// Peer and resend records are bounded, so a flood of senders or of unanswered
// datagrams cannot grow them without end.
#pragma once
#include <cstdint>

// Datagram types.
enum : uint32_t { kRelyPlain = 0, kRelyReliable = 1, kRelyAckList = 2 };
constexpr int32_t kRelyHeaderSize = 12;
constexpr int32_t kRelyRingSize = 255;
constexpr int32_t kRelyMaxPeers = 256;
constexpr int32_t kRelyMaxResends = 4096;

int ReliableUDP_SendReliable(int32_t index, const char* address, int port, const uint8_t* bytes, int32_t size);
// Offset of the payload to deliver, or -1 when nothing is delivered.
int ReliableUDP_Receive(int32_t index, const uint8_t* datagram, int32_t length, const char* address, int port);
bool ReliableUDP_RecordReceived(int32_t index, const char* address, int port, uint32_t id);
void ReliableUDP_Tick();
bool ReliableUDP_SetOption(const char* key, const char* value);
void ReliableUDP_FreeAll();
// Drops the peers and unanswered datagrams of a freed table slot: a socket
// made in it later neither sends them nor counts their ids as received.
void ReliableUDP_ForgetSocket(int32_t index);
// Counts for tests.
int32_t ReliableUDP_PeerCount();
int32_t ReliableUDP_ResendCount();
// Test seam: shifts the layer's clock forward.
void ReliableUDP_AdvanceClock(int64_t micros);
