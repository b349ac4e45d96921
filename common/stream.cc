#include "common/stream.h"

#include <algorithm>
#include <cstring>

// ---- Stream -------------------------------------------------------------

void Stream::Error(int16_t code, int16_t info) {
  status = code;
  errorInfo = info;
}

// A stream type without its own Read still gives the caller defined bytes, all zero, along with
// the error.
void Stream::Read(void* buffer, uint16_t count) {
  std::memset(buffer, 0, count);
  if (status == kStOk) Error(kStReadError, 0);
}

void Stream::Seek(int32_t) {
  if (status == kStOk) Error(kStError, 0);
}

void Stream::Truncate() {
  if (status == kStOk) Error(kStError, 0);
}

void Stream::Write(const void*, uint16_t) {
  if (status == kStOk) Error(kStWriteError, 0);
}

constexpr size_t kMaxCall = 65535;

// With 150000 bytes the calls take 65535, 65535 and 18930. The loop does not stop at a failure; it
// relies on the stream ignoring writes once its status is set.
void WriteBytes(Stream& stream, const void* buffer, size_t count) {
  const auto* p = static_cast<const char*>(buffer);
  for (size_t done = 0; done < count; done += kMaxCall)
    stream.Write(p + done, static_cast<uint16_t>(std::min(kMaxCall, count - done)));
}

void ReadBytes(Stream& stream, void* buffer, size_t count) {
  auto* p = static_cast<char*>(buffer);
  for (size_t done = 0; done < count; done += kMaxCall)
    stream.Read(p + done, static_cast<uint16_t>(std::min(kMaxCall, count - done)));
}

// ---- FileStream ---------------------------------------------------------

// Names are opened whole: a path of any length names the file it spells.
FileStream::FileStream(std::string_view fileName, uint16_t mode) {
  handle_ = host::OpenFile(fileName, mode);
  if (handle_ == host::kNoFile) Error(kStInitError, 0);
}

FileStream::FileStream(const host::HostPath& path, uint16_t mode) {
  handle_ = host::OpenFile(path, mode);
  if (handle_ == host::kNoFile) Error(kStInitError, 0);
}

FileStream::FileStream(host::FileHandle adopted) {
  handle_ = adopted;
  if (handle_ == host::kNoFile) Error(kStInitError, 0);
}

FileStream::~FileStream() { host::CloseFile(handle_); }

int32_t FileStream::GetPos() { return status == kStOk ? static_cast<int32_t>(pos_) : -1; }

int32_t FileStream::GetSize() {
  if (status != kStOk) return -1;
  int64_t size = host::FileSize(handle_);
  if (size < 0) {
    Error(kStError, 0);
    return -1;
  }
  return static_cast<int32_t>(size);
}

bool FileStream::WriteAt(int64_t pos, const void* buffer, size_t count, size_t* written) {
  if (written) *written = 0;
  if (status != kStOk) return false;
  int64_t n = host::WriteFileAt(handle_, pos, buffer, count);
  // A short write sets the error status and still tells the caller how many bytes reached the
  // file.
  if (written && n > 0) *written = static_cast<size_t>(n);
  if (n != static_cast<int64_t>(count)) {
    Error(kStWriteError, 0);
    return false;
  }
  return true;
}

bool FileStream::ReadAt(int64_t pos, void* buffer, size_t count, size_t* got, bool* failed) {
  bool usable = status == kStOk;
  int64_t n = usable ? host::ReadFileAt(handle_, pos, buffer, count) : -1;
  if (got) *got = n > 0 ? static_cast<size_t>(n) : 0;
  if (failed) *failed = usable && n < 0;
  return n == static_cast<int64_t>(count);
}

void FileStream::Close() {
  bool closed = host::CloseFile(handle_);
  handle_ = host::kNoFile;
  if (!closed && status == kStOk) Error(kStWriteError, 0);  // what it wrote may be lost
}

namespace {

// Whether identify (the name's look) gives the open file's identity; true
// where the open file's cannot be had.
template <typename Identify>
bool Names(host::FileHandle handle, const Identify& identify) {
  uint64_t device = 0, inode = 0, named = 0, namedInode = 0;
  if (!host::OpenFileIdentity(handle, device, inode)) return true;
  if (!identify(named, namedInode)) return false;  // gone
  return named == device && namedInode == inode;
}

}  // namespace

bool FileStream::StillNamed(const host::HostPath& path) const {
  return status != kStOk || Names(handle_, [&path](uint64_t& d, uint64_t& i) {
           return host::FileIdentity(path, d, i);
         });
}

bool FileStream::StillNamed(std::string_view dosName) const {
  return status != kStOk || Names(handle_, [dosName](uint64_t& d, uint64_t& i) {
           return host::FileIdentity(dosName, d, i);
         });
}

int64_t FileStream::FullSize() { return status == kStOk ? host::FileSize(handle_) : -1; }

bool FileStream::Lock(bool exclusive) {
  return status == kStOk && host::LockFile(handle_, exclusive);
}

void FileStream::Read(void* buffer, uint16_t count) {
  if (status != kStOk) {
    std::memset(buffer, 0, count);
    return;
  }
  int64_t n = host::ReadFile(handle_, buffer, count);
  if (n > 0) pos_ += n;
  if (n < 0) readFailed_ = true;
  if (n != count) {
    std::memset(buffer, 0, count);
    Error(kStReadError, 0);
  }
}

void FileStream::Seek(int32_t pos) {
  if (status != kStOk) return;
  if (host::SeekFile(handle_, pos) < 0) {
    Error(kStError, 0);
    return;
  }
  pos_ = pos;
}

void FileStream::Truncate() {
  if (status != kStOk) return;
  if (!host::TruncateFile(handle_, pos_)) Error(kStError, 0);
}

void FileStream::Write(const void* buffer, uint16_t count) {
  if (status != kStOk) return;
  int64_t n = host::WriteFile(handle_, buffer, count);
  if (n > 0) pos_ += n;
  if (n != count) Error(kStWriteError, 0);
}

// ---- BufStream ----------------------------------------------------------
//
// The buffer is a window on the file: bufLen_ bytes from file offset
// bufStart_, of which the bytes written since the last flush make it dirty.
// The position is always bufStart_ + bufPos_.

BufStream::BufStream(std::string_view fileName, uint16_t mode, size_t bufferSize)
    : FileStream(fileName, mode),
      buf_(new char[std::max<size_t>(bufferSize, 1) + kReadRoom]),
      bufSize_(std::max<size_t>(bufferSize, 1)) {}

// At least one byte of buffer is needed: with none, Refill would ask for 0 bytes and take the
// answer for the end of the file. The kReadRoom bytes lie outside bufSize_, so no read or write
// fills them.
BufStream::BufStream(const host::HostPath& path, uint16_t mode, size_t bufferSize)
    : FileStream(path, mode),
      buf_(new char[std::max<size_t>(bufferSize, 1) + kReadRoom]),
      bufSize_(std::max<size_t>(bufferSize, 1)) {}

BufStream::BufStream(host::FileHandle adopted, size_t bufferSize)
    : FileStream(adopted),
      buf_(new char[std::max<size_t>(bufferSize, 1) + kReadRoom]),
      bufSize_(std::max<size_t>(bufferSize, 1)) {}

BufStream::BufStream(HeldBytes) : buf_(new char[1 + kReadRoom]), bufSize_(1), held_(true) {}

char* BufStream::Hold(int64_t at, size_t n) {
  if (n > bufSize_) {
    buf_.reset(new char[n + kReadRoom]);
    bufSize_ = n;
  }
  Reset();
  readFailed_ = false;
  bufStart_ = at;
  bufPos_ = 0;
  bufLen_ = n;
  return buf_.get();
}

// Must happen here, while the base class still has the file open. A failure at this point can no
// longer be seen, so a caller that needs to know calls Flush or Close first and looks at the
// status.
BufStream::~BufStream() {
  if (status == kStOk) WritePending();
}

void BufStream::Close() {
  if (status == kStOk) WritePending();
  // Bytes left unwritten after an error are given up, so the destructor does not try to write them
  // to a closed file.
  dirty_ = false;
  FileStream::Close();
}

// Sequential reads and writes need no seek of the file itself.
bool BufStream::SeekHandle(int64_t pos) {
  if (pos == handlePos_) return true;
  if (host::SeekFile(handle_, pos) < 0) return false;
  handlePos_ = pos;
  return true;
}

bool BufStream::WritePending() {
  if (!dirty_) return true;
  // Cleared before the attempt, so a failed write is not repeated later, even after Reset.
  dirty_ = false;
  if (!SeekHandle(bufStart_)) {
    Error(kStWriteError, 0);
    return false;
  }
  // The whole window is written, including bytes that were only read: changing 10 bytes in a
  // window of 2048 writes all 2048. The window stays valid afterwards.
  int64_t n = host::WriteFile(handle_, buf_.get(), bufLen_);
  handlePos_ = n < 0 ? -1 : bufStart_ + n;
  if (n != static_cast<int64_t>(bufLen_)) {
    Error(kStWriteError, 0);
    return false;
  }
  return true;
}

// Expects an empty window whose bufStart_ is the current position, as DropBuffer leaves it.
void BufStream::WriteThrough(const char* bytes, size_t count) {
  if (!SeekHandle(bufStart_)) {
    Error(kStWriteError, 0);
    return;
  }
  int64_t n = host::WriteFile(handle_, bytes, count);
  handlePos_ = n < 0 ? -1 : bufStart_ + n;
  if (n != static_cast<int64_t>(count)) {
    Error(kStWriteError, 0);
    return;
  }
  bufStart_ += n;
}

// Keeps the position while emptying the window: a start of 4096 with bufPos_ 100 becomes a start
// of 4196.
void BufStream::DropBuffer() {
  bufStart_ += static_cast<int64_t>(bufPos_);
  bufLen_ = 0;
  bufPos_ = 0;
}

void BufStream::Flush() {
  if (status == kStOk) WritePending();
}

// The file's size, or as far as the buffer's unwritten bytes reach.
int32_t BufStream::GetSize() {
  if (held_)
    return status == kStOk ? static_cast<int32_t>(bufStart_ + static_cast<int64_t>(bufLen_)) : -1;
  int32_t size = FileStream::GetSize();
  if (size < 0 || !dirty_) return size;
  // In a file of 1000 bytes, a dirty window of 300 bytes from 900 gives 1200.
  return static_cast<int32_t>(std::max<int64_t>(size, bufStart_ + static_cast<int64_t>(bufLen_)));
}

std::string_view BufStream::Refill() {
  if (status != kStOk) return {};
  if (bufPos_ >= bufLen_ && held_) return {};
  if (bufPos_ >= bufLen_) {
    if (!WritePending()) return {};
    DropBuffer();
    if (!SeekHandle(bufStart_)) return {};
    int64_t n = host::ReadFile(handle_, buf_.get(), bufSize_);
    handlePos_ = n < 0 ? -1 : bufStart_ + n;
    bufLen_ = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0) {  // not the end of the data: the reader must not take it for one
      readFailed_ = true;
      Error(kStReadError, 0);
      return {};
    }
  }
  return {buf_.get() + bufPos_, bufLen_ - bufPos_};
}

void BufStream::Read(void* buffer, uint16_t count) {
  if (status != kStOk) {
    std::memset(buffer, 0, count);
    return;
  }
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    std::string_view ahead = Ahead();
    if (ahead.empty()) {
      // Clears what earlier rounds copied as well. The position stays behind the bytes already
      // consumed.
      std::memset(buffer, 0, count);
      if (status == kStOk) Error(kStReadError, 0);
      return;
    }
    size_t n = std::min(ahead.size(), count - done);
    std::memcpy(out + done, ahead.data(), n);
    bufPos_ += n;
    done += n;
  }
}

void BufStream::Seek(int32_t pos) {
  if (status != kStOk) return;
  if (pos < 0) {
    Error(kStError, 0);
    return;
  }
  // The end of the window counts as inside, so a seek to just behind the last byte keeps the
  // buffer and writing can go on there. Nothing is flushed in this case.
  if (pos >= bufStart_ && pos <= bufStart_ + static_cast<int64_t>(bufLen_)) {
    bufPos_ = static_cast<size_t>(pos - bufStart_);
    return;
  }
  if (!WritePending()) return;
  // The file itself is not moved yet; the next Refill or write does that through SeekHandle.
  bufStart_ = pos;
  bufLen_ = 0;
  bufPos_ = 0;
}

void BufStream::Truncate() {
  if (status != kStOk || !WritePending()) return;
  DropBuffer();
  if (!host::TruncateFile(handle_, bufStart_)) Error(kStError, 0);
  // Makes the next access seek anew instead of relying on where the file's position stands after
  // the cut.
  handlePos_ = -1;
}

void BufStream::Write(const void* buffer, uint16_t count) {
  if (status != kStOk) return;
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // With a buffer of 2048, bufPos_ at 2000 and 5000 bytes to write, 48 fill the window, it is
    // flushed, and the other 4952 go straight to the file.
    if (bufPos_ >= bufSize_ || (bufLen_ == 0 && count - done >= bufSize_)) {
      if (!WritePending()) return;
      DropBuffer();
      // What would fill the whole buffer goes to the file in one call.
      if (count - done >= bufSize_) {
        WriteThrough(in + done, count - done);
        return;
      }
    }
    size_t n = std::min<size_t>(count - done, bufSize_ - bufPos_);
    std::memcpy(buf_.get() + bufPos_, in + done, n);
    bufPos_ += n;
    // Overwriting in the middle must not shorten the window, or the valid bytes behind the
    // position would be lost.
    bufLen_ = std::max(bufLen_, bufPos_);
    dirty_ = true;
    done += n;
  }
}
