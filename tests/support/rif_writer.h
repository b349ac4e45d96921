// Writes resource containers for the example project and the tests: the
// 16-byte header ("RIF", 1A hex, format 2, zeros) and "ROB:" entries of a
// 36-byte header and the data. The kit itself only creates empty ones.
#pragma once

#include <cstdint>
#include <string>

namespace rif {

inline std::string Header() { return std::string("RIF\x1a\x02", 5) + std::string(11, '\0'); }

// Entry header: signature, type, flags (bit 4 hides the entry), a carried
// byte, identifier, data size, six unused bytes, the name as a length byte
// and 16 positions; then the data. Names are 16 characters at most.
inline std::string Entry(uint8_t type, uint16_t id, uint8_t flags, const std::string& name,
                         const std::string& data, uint8_t extra = 0) {
  std::string e = "ROB:";
  e += static_cast<char>(type);
  e += static_cast<char>(flags);
  e += static_cast<char>(extra);
  e += static_cast<char>(id & 0xFF);
  e += static_cast<char>(id >> 8);
  for (int i = 0; i < 4; ++i) e += static_cast<char>(data.size() >> (8 * i));
  e += std::string(6, '\0');
  e += static_cast<char>(name.size());
  e += name + std::string(16 - name.size(), '\0');
  return e + data;
}

}  // namespace rif
