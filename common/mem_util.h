// Byte operations shared by the tools: filling and comparing memory (the
// four-byte file signatures), and the CRC-32 register that fingerprints
// archive entries.
//
// The CRC is the reflected CRC-32 of zip and Ethernet (polynomial EDB88320
// hex), register preset to FFFFFFFF hex and, unlike the published check
// value, without the final inversion: over '123456789' it gives 340BC6D9,
// the complement of the published CBF43926.
#pragma once

#include <cstddef>
#include <cstdint>

class Stream;

constexpr uint32_t kCrc32Start = 0xFFFFFFFF;
constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

void FillBytes(void* dest, uint16_t count, uint8_t value);
bool SameBytes(const void* a, const void* b, uint16_t count);

uint32_t Crc32Update(uint8_t b, uint32_t crc);
// Any length is taken; a 16-bit count is the case the tools start from.
uint32_t Crc32Buffer(const void* buffer, size_t count, uint32_t crc);
// The same with tables alone, as on processors without carry-less multiply.
uint32_t Crc32BufferTables(const void* buffer, size_t count, uint32_t crc);
// The register over the next size bytes of the stream, read in chunks of at
// most 65000 bytes from its current position. The stream's status is not
// looked at: a failed read folds in zero bytes.
uint32_t StreamCrc32(Stream& stream, int32_t size);

// Entry i is the CRC of the single byte i.
extern const uint32_t* const Crc32Table;
