// Archive bytes for the archive tests, laid out as the format gives them.
#pragma once

#include <cstdint>
#include <string>

#include "tests/test_util.h"

const std::string kVfsHeader = Bytes({0x56, 0x46, 0x53, 0x1A, 1, 0, 0, 0});

// One entry: head (size, time, date, check, reserved, name length), name
// and data. The size is the data's unless given.
inline std::string EntryBytes(const std::string& name, const std::string& data, uint32_t size,
                              uint16_t time, uint16_t date, uint32_t check) {
  std::string e;
  auto put = [&e](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) e += static_cast<char>(v >> (8 * i));
  };
  put(size, 4);
  put(time, 2);
  put(date, 2);
  put(check, 4);
  e += '\0';
  e += static_cast<char>(name.size());
  return e + name + data;
}
