// Archive bytes for the archive tests, laid out as the format gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "vfs/vfs_archive.h"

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

struct ArchiveItem {
  std::string name, data;
  uint32_t check = 0;
  bool operator==(const ArchiveItem&) const = default;
};

// The complete entries of an archive's bytes in file order, read from behind
// the 8-byte header; end, when given, is where the last of them ends.
inline std::vector<ArchiveItem> ArchiveItems(const std::string& f, size_t* end = nullptr) {
  std::vector<ArchiveItem> out;
  size_t pos = 8;
  while (pos + 14 <= f.size()) {
    uint32_t size = Long32(f, pos);
    size_t n = static_cast<unsigned char>(f[pos + 13]);
    if (pos + 14 + n + size > f.size()) break;
    out.push_back({f.substr(pos + 14, n), f.substr(pos + 14 + n, size), Long32(f, pos + 8)});
    pos += 14 + n + size;
  }
  if (end) *end = pos;
  return out;
}

// The CRC-32 register (not complemented at the end, as archive heads hold
// it), computed bit by bit apart from the kit's own.
inline uint32_t ReferenceCrc(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc;
}

// The entries of an archive, checked on the way: the header is whole,
// every head's check value is the CRC of its data, and the last entry ends
// exactly at the end of the file. The library must mount it and list the
// same number of entries.
inline std::vector<ArchiveItem> CheckedEntries(const fs::path& p) {
  std::string f = ReadAll(p);
  EXPECT_EQ(f.substr(0, 8), kVfsHeader);
  size_t end = 0;
  std::vector<ArchiveItem> out = ArchiveItems(f, &end);
  for (const ArchiveItem& e : out) EXPECT_EQ(e.check, ReferenceCrc(e.data)) << e.name;
  EXPECT_EQ(end, f.size()) << "bytes after the last complete entry";
  EXPECT_TRUE(MountArchive(p.string(), true));
  if (CurrentArchive) {
    EXPECT_EQ(CurrentArchive->DirectoryCount(), out.size());
  }
  UnmountArchive();
  return out;
}

// n bytes of data that differ from place to place (and by seed), for
// entries whose bytes a check must tell apart.
inline std::string Mixed(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 7));
  return s;
}
