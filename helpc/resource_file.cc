/*
 * Opens a resource container and builds the directory that lookups use. Both constructors go
 * through Open, which either writes an empty header or locates an existing one and then reads the
 * entries behind it. The two steps share baseOffset, the header's position, and the directory is
 * read only if the signature was found there. Both scanning loops run on the stream's status, so a
 * failed read or seek is what normally ends the directory.
 */
#include "helpc/resource_file.h"

#include <cstring>

#include "common/exe_image.h"
#include "common/little_endian.h"
#include "common/mem_util.h"
#include "common/str_util.h"

const char* const kResourceTypeNames[6] = {"Binary  ", "Image   ", "Sound   ",
                                           "Font    ", "Mouse   ", "Palette "};

namespace {

// Overlay blocks behind the executable image (common/exe_image.h): "FB",
// two bytes not looked at, a 32-bit size, and that many bytes.
constexpr char kOverlaySignature[] = "FB";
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
  // Starts as zeros, so the eleven bytes after the signature and the format byte are written as
  // zero.
  unsigned char header[kResourceHeaderSize] = {};
  std::memcpy(header, kResourceSignature, 4);
  header[4] = kResourceFormat;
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
    // Each turn steps over one overlay block. baseOffset is noted before the signature is read, so
    // the break leaves it at the first bytes that are not such a block, where the container's
    // header is expected. A block at 1000 with size 50 has its data at 1008, and the next turn
    // starts at 1058.
    while (file.status == kStOk) {
      baseOffset = file.GetPos();
      file.Read(buf, 2);
      if (!SameBytes(buf, kOverlaySignature, 2)) {
        file.Seek(file.GetPos() - 2);
        break;
      }
      file.Read(buf, 2);
      file.Read(buf, 4);
      // Added in 64 bits so that a huge size cannot wrap round to an earlier position.
      int64_t next = static_cast<int64_t>(file.GetPos()) + GetLong(buf);
      file.Seek(next > INT32_MAX ? -1 : static_cast<int32_t>(next));
      baseOffset = file.GetPos();
    }
    file.Seek(baseOffset);
  }
  unsigned char header[kResourceHeaderSize];
  file.Read(header, sizeof header);
  return SameBytes(header, kResourceSignature, 4);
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
    // Without the entry signature the scan tries again right behind these 36 bytes: after 100 it
    // looks at 136. After a failed read the loop's own test ends it.
    if (file.status != kStOk || !SameBytes(h, kResourceEntrySignature, 4)) continue;
    auto entry = std::make_unique<ResourceEntry>();
    entry->type = h[4];
    entry->flags = h[5];
    entry->extra = h[6];
    entry->id = static_cast<int16_t>(GetWord(h + 7));
    entry->size = GetLong(h + 9);
    entry->position = p;
    // The name field has room for 16 bytes, 20 to 35 of the header, so a larger length byte is cut
    // to stay inside it.
    entry->name = std::string_view(reinterpret_cast<const char*>(h + 20), std::min<int>(h[19], 16));
    // Copied before the hidden test, and before the entry is moved into the list.
    if (keepAll_) all_.push_back(*entry);
    if (!(entry->flags & kResourceHiddenFlag)) {
      // The key and index are taken before the move empties entry. With a repeated name, emplace
      // keeps the earlier index, so lookups find the first.
      std::string key = UpperCase(entry->name).str();
      size_t index = list_.Count();
      // A full directory keeps the entries it has; the rest stay unlisted.
      if (list_.Append(std::move(entry))) byName_.emplace(key, index);
    }
    // The size is unsigned: the scan never moves backwards.
    int64_t next = static_cast<int64_t>(file.GetPos()) + GetLong(h + 9);
    // An entry at 16 with 100 bytes of data leaves the stream at 52 after its header, so the next
    // one is sought at 152.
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
