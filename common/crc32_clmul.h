// The processor-specific CRC-32 fold, beside the portable table code of
// mem_util.cc. The build takes crc32_clmul_x86.cc on x86-64 and
// crc32_clmul_portable.cc elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

// True when this processor can run Crc32Clmul.
bool ClmulAvailable();
// The register folded over count bytes (a multiple of 16, at least 64): by
// 512-bit registers where VpclmulAvailable and count is at least 256, by
// 256-bit ones where Vpclmul256Available and count is at least 128, by
// 128-bit ones otherwise.
uint32_t Crc32Clmul(const unsigned char* p, size_t count, uint32_t crc);

// The two forms apart, for the tests to check each against the table code.
bool VpclmulAvailable();
bool Vpclmul256Available();
uint32_t Crc32Clmul128(const unsigned char* p, size_t count, uint32_t crc);
uint32_t Crc32Vpclmul256(const unsigned char* p, size_t count, uint32_t crc);  // count >= 128
uint32_t Crc32Vpclmul(const unsigned char* p, size_t count, uint32_t crc);     // count >= 256
