#include "helpc/resource_file.h"

#include <cstring>

#include "common/exe_image.h"
#include "common/little_endian.h"
#include "common/mem_util.h"
#include "common/str_util.h"

namespace {

constexpr int kExeHeaderStart = 32;

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

ResourceFile::ResourceFile(std::string_view name, uint16_t openMode, bool keepAll)
    : file(name, openMode), fileName(name), mode(openMode), keepAll_(keepAll) {
  Open();
}

ResourceFile::ResourceFile(const host::HostPath& path, uint16_t openMode, bool keepAll)
    : file(path, openMode), fileName(path.path), mode(openMode), keepAll_(keepAll) {
  Open();
}

void ResourceFile::Open() {
  valid = file.status == kStOk;
  if (mode == host::kCreate) {
    WriteHeader();
  } else {
    valid = LocateHeader();
    ReadDirectory();
  }
  lastOk = valid;
}

void ResourceFile::WriteHeader() {
  unsigned char header[kResourceHeaderSize];
  EncodeResourceHeader(header);
  file.Seek(0);
  file.Write(header, sizeof header);
  valid = lastOk = file.status == kStOk;
}

bool ResourceFile::LocateHeader() {
  unsigned char buf[kExeHeaderStart];
  file.Seek(0);
  file.Read(buf, 2);
  if (!SameBytes(buf, kExeSignature, 2)) {
    file.Seek(0);
  } else {
    file.Seek(0);
    file.Read(buf, kExeHeaderStart);
    int64_t end = ExeImageEnd(buf);
    baseOffset = end < 0 ? -1 : static_cast<int32_t>(end);
    file.Seek(baseOffset);
    while (file.status == kStOk) {
      baseOffset = file.GetPos();
      file.Read(buf, 2);
      if (!SameBytes(buf, kOverlaySignature, 2)) {
        file.Seek(file.GetPos() - 2);
        break;
      }
      file.Read(buf, 2);
      file.Read(buf, 4);
      int64_t next = static_cast<int64_t>(file.GetPos()) + GetLong(buf);
      file.Seek(next > INT32_MAX ? -1 : static_cast<int32_t>(next));
      baseOffset = file.GetPos();
    }
    file.Seek(baseOffset);
  }
  unsigned char header[kResourceHeaderSize] = {};
  file.Read(header, sizeof header);
  return IsResourceHeader(header);
}

void ResourceFile::ReadDirectory() {
  if (!valid) return;
  list_.Clear();
  byName_.clear();
  all_.clear();
  file.Seek(baseOffset + kResourceHeaderSize);
  unsigned char h[kResourceEntryHeaderSize];
  while (file.status == kStOk) {
    int32_t p = file.GetPos();
    file.Read(h, sizeof h);
    ResourceHead head;
    if (file.status != kStOk || !head.Decode(h)) continue;
    auto entry = std::make_unique<ResourceEntry>();
    entry->type = head.type;
    entry->flags = head.flags;
    entry->extra = head.extra;
    entry->id = static_cast<int16_t>(head.id);
    entry->size = head.size;
    entry->position = p;
    entry->name = head.Name();
    if (keepAll_) all_.push_back(*entry);
    if (!head.Hidden()) {
      std::string key = UpperCase(entry->name).str();
      size_t index = list_.Count();
      // A full directory keeps the entries it has; the rest stay unlisted.
      if (list_.Append(std::move(entry))) byName_.emplace(key, index);
    }
    // The size is unsigned: the scan never moves backwards.
    int64_t next = static_cast<int64_t>(file.GetPos()) + head.size;
    file.Seek(next > INT32_MAX ? -1 : static_cast<int32_t>(next));
  }
  file.Reset();
}

// A search by name ignores case and the key's type. The result points into the directory, so it
// must not outlive this object; hidden entries are not found.
const ResourceEntry* ResourceFile::FindResource(const ResourceEntry& key, uint8_t kind) {
  lastOk = false;
  const ResourceEntry* found = nullptr;
  if (kind == kByTypeAndId) {
    for (size_t i = 0; i < list_.Count() && !found; ++i)
      if (list_.At(i).type == key.type && list_.At(i).id == key.id) found = &list_.At(i);
  } else if (kind == kByName) {
    auto it = byName_.find(UpperCase(key.name).str());
    if (it != byName_.end()) found = &list_.At(it->second);
  }
  lastOk = found != nullptr;
  return found;
}
