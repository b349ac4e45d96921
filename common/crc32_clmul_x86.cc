// The choice among the carry-less-multiply CRC folds (crc32_fold.h) by what
// this processor has; each fold lives in a file compiled for its
// instructions, this one for the base instruction set.
#include "common/crc32_clmul.h"

bool ClmulAvailable() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

bool Vpclmul256Available() {
  static const bool has =
      ClmulAvailable() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return has;
}

bool VpclmulAvailable() {
  static const bool has = ClmulAvailable() && __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return has;
}

uint32_t Crc32Clmul(const unsigned char* p, size_t count, uint32_t crc) {
  if (count >= 256 && VpclmulAvailable()) return Crc32Vpclmul(p, count, crc);
  if (count >= 128 && Vpclmul256Available()) return Crc32Vpclmul256(p, count, crc);
  return Crc32Clmul128(p, count, crc);
}
