// Table-driven reflected CRC-32 (polynomial 0xEDB88320, start 0xFFFFFFFF,
// no final inversion): the checksum and key hash of the runner.
#pragma once
#include <cstdint>

void Crc32InitTable();
uint32_t Crc32Buffer(const void* bytes, int length);
uint32_t Crc32String(const char* text);

// Forms that continue from a given value.
uint32_t Crc32BufferFrom(uint32_t start, const void* bytes, int length);
uint32_t Crc32StringFrom(uint32_t start, const char* text);
// The 4 or 8 little-endian bytes of an integer.
uint32_t Crc32Uint32(uint32_t value);
uint32_t Crc32Uint64(uint64_t value);
// Rebuilds every table entry bit by bit; true when all match.
bool Crc32SelfTest();
