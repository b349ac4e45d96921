// The reader of resource containers (the format: common/rif_format.h).
// ResourceFile opens one, finds its header behind an executable's image and
// overlay blocks, lists its entries and finds them by name or by type and
// identifier. It writes an empty container when opened to create one; kmt
// rif writes containers with entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/lists.h"
#include "common/rif_format.h"
#include "common/short_string.h"
#include "common/stream.h"

struct ResourceEntry {
  uint8_t type = 0;
  int16_t id = 0;
  uint8_t flags = 0;
  uint8_t extra = 0;
  uint32_t size = 0;
  // The entry's data once loaded: nothing in this kit loads it.
  int32_t position = 0;  // of the 36-byte entry header
  ResNameStr name;
};

enum ResourceSearch : uint8_t { kByTypeAndId = 0, kByName = 1 };

bool SameText(std::string_view a, std::string_view b);

class ResourceFile {
 public:
  // keepAll also keeps every entry, the hidden ones too, for AllEntries.
  ResourceFile(std::string_view fileName, uint16_t mode, bool keepAll = false);
  // A file named as the host spells it (a host-native program's argument).
  ResourceFile(const host::HostPath& path, uint16_t mode, bool keepAll = false);
  virtual ~ResourceFile() = default;

  // The first matching entry in file order, or nullptr.
  const ResourceEntry* FindResource(const ResourceEntry& key, uint8_t kind);

  size_t Count() const { return list_.Count(); }
  const ResourceEntry& At(size_t i) const { return list_.At(i); }
  // With keepAll: every entry in file order, the hidden ones too (the
  // directory above leaves them out, as lookups do), for inspection.
  const std::vector<ResourceEntry>& AllEntries() const { return all_; }

  FileStream file;
  std::string fileName;
  bool valid = false;
  uint16_t mode = 0;
  bool lastOk = false;
  int32_t baseOffset = 0;

 private:
  void WriteHeader();
  void Open();
  bool LocateHeader();
  void ReadDirectory();

  OrderedList<ResourceEntry> list_{5};
  std::vector<ResourceEntry> all_;
  bool keepAll_ = false;
  // Upper-cased name to the first entry of that name, so that lookups by
  // name cost the same however large the container.
  std::unordered_map<std::string, size_t> byName_;
};
