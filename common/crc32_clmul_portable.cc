// Processors without carry-less multiplication: the table code does it all.
#include "common/crc32_clmul.h"

bool ClmulAvailable() { return false; }

uint32_t Crc32Clmul(const unsigned char*, size_t, uint32_t crc) { return crc; }

bool VpclmulAvailable() { return false; }
bool Vpclmul256Available() { return false; }
uint32_t Crc32Vpclmul256(const unsigned char*, size_t, uint32_t crc) { return crc; }
uint32_t Crc32Clmul128(const unsigned char*, size_t, uint32_t crc) { return crc; }
uint32_t Crc32Vpclmul(const unsigned char*, size_t, uint32_t crc) { return crc; }
