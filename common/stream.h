// Byte streams with a sticky status word.
//
// Once a stream's status is not 0, reads fill the caller's buffer with zero
// bytes and do nothing else, writes and seeks do nothing, and the position
// and size read -1. A read that fails or delivers fewer bytes than asked sets
// the status and zero-fills the whole buffer, the part that was read too.
// Reset clears the status. The virtual operations stand in the order of the
// platform's stream slots: destroy, report error, flush, position, size,
// read, seek, truncate, write.
//
// FileStream goes straight to the file on every call; BufStream collects
// reads and writes in a buffer whose size is given when it is opened (a
// write of a whole buffer or more goes to the file in one call; a buffer as
// large as the file reads it whole in one call).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/host.h"

// Stream status values.
enum StreamStatus : int16_t {
  kStOk = 0,
  kStError = -1,       // access error (a seek failed)
  kStInitError = -2,   // cannot open or initialise
  kStReadError = -3,   // read beyond the end or failed
  kStWriteError = -4,  // cannot write
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual void Error(int16_t code, int16_t info);
  virtual void Flush() {}
  virtual int32_t GetPos() { return -1; }
  virtual int32_t GetSize() { return -1; }
  virtual void Read(void* buffer, uint16_t count);
  virtual void Seek(int32_t pos);
  virtual void Truncate();
  virtual void Write(const void* buffer, uint16_t count);

  void Reset() {
    status = kStOk;
    errorInfo = 0;
  }

  int16_t status = kStOk;
  int16_t errorInfo = 0;
};

// The plain file stream: every read and write goes straight to the file.
class FileStream : public Stream {
 public:
  FileStream(std::string_view fileName, uint16_t mode);   // a DOS name, whole
  FileStream(const host::HostPath& path, uint16_t mode);  // a name the host returned
  // A file already open (a staged output's), which the stream now owns; a
  // stream of kNoFile has failed.
  explicit FileStream(host::FileHandle adopted);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int32_t GetPos() override;
  int32_t GetSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

  // The file's size in 64 bits, beyond what GetSize can tell; -1 when the
  // stream failed or the size cannot be had.
  int64_t FullSize();
  // Writes count bytes at pos without moving the stream's position; false
  // (and the status set) when not all of them were written. written, when
  // given, says how many were.
  bool WriteAt(int64_t pos, const void* buffer, size_t count, size_t* written = nullptr);
  // Reads count bytes at pos without moving the stream's position; false
  // when not all of them are there (the status stays as it is). got, when
  // given, says how many were read; failed, whether the read failed (the
  // system's error, not the end of the file). Several threads may read one
  // stream so.
  bool ReadAt(int64_t pos, void* buffer, size_t count, size_t* got = nullptr,
              bool* failed = nullptr);
  // A lock on the file for the stream's lifetime (host::LockFile).
  bool Lock(bool exclusive);
  // False when the name no longer stands for the open file (another
  // program renamed a file over it since it was opened: a lock of this one
  // keeps none of the name's other writers out). True where the host
  // cannot tell.
  bool StillNamed(const host::HostPath& path) const;
  bool StillNamed(std::string_view dosName) const;
  // True once a read of the file failed (the system's error, not its end):
  // a reader that stops at the end of the data tells the two apart by it.
  bool ReadFailed() const { return readFailed_; }
  void NoteReadFailed() { readFailed_ = true; }
  // Closes the file before the stream ends (a buffered stream flushes
  // first); a close that fails (a write the system held back) sets the
  // write error, so that the file's writer does not take it for whole.
  virtual void Close();

 protected:
  FileStream() = default;  // no file: a stream of bytes held in memory
  host::FileHandle handle_ = host::kNoFile;
  int64_t pos_ = 0;
  bool readFailed_ = false;
};

// The buffered file stream.
class BufStream : public FileStream {
 public:
  BufStream(std::string_view fileName, uint16_t mode, size_t bufferSize);
  BufStream(const host::HostPath& path, uint16_t mode, size_t bufferSize);
  BufStream(host::FileHandle adopted, size_t bufferSize);
  // A stream of bytes of a file read elsewhere, put in the room Hold gives:
  // it reads them as the file would give them and nothing past them (their
  // end reads as the file's end, and is the size it gives). It has no file
  // of its own and writes nothing.
  struct HeldBytes {};
  explicit BufStream(HeldBytes);
  ~BufStream() override;
  // Room for n bytes that stood in the file from at on, which the stream
  // holds from now on, at their beginning; holding fewer of the same
  // bytes keeps them.
  char* Hold(int64_t at, size_t n);
  void Close() override;

  void Flush() override;
  int32_t GetPos() override {
    return status == kStOk ? static_cast<int32_t>(bufStart_ + static_cast<int64_t>(bufPos_)) : -1;
  }
  int32_t GetSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

  // Behind the buffer, room of this many bytes that may be read (their values
  // are none in particular): a scan of buffered bytes may take 16 at a step.
  static constexpr size_t kReadRoom = 16;
  // For line readers: the bytes buffered from the current position on (the
  // buffer is filled first when it holds none); empty at the end of the file
  // or when the status is not 0. Skip moves the position over n of them.
  std::string_view Ahead() {
    if (status == kStOk && bufPos_ < bufLen_) return {buf_.get() + bufPos_, bufLen_ - bufPos_};
    return Refill();
  }
  void Skip(size_t n) { bufPos_ += n; }
  // The bytes Ahead would give, without filling the buffer.
  std::string_view Buffered() const {
    return {buf_.get() + bufPos_, bufLen_ > bufPos_ ? bufLen_ - bufPos_ : 0};
  }

 private:
  std::string_view Refill();
  bool WritePending();
  void WriteThrough(const char* bytes, size_t count);
  void DropBuffer();

  bool SeekHandle(int64_t pos);

  std::unique_ptr<char[]> buf_;
  size_t bufSize_;
  int64_t handlePos_ = 0;  // where the file's own position stands
  int64_t bufStart_ = 0;   // file offset of buf_[0]
  size_t bufLen_ = 0;      // valid bytes in the buffer
  size_t bufPos_ = 0;      // current position inside the buffer
  bool dirty_ = false;     // the buffer holds bytes not yet written
  bool held_ = false;      // the bytes are all there is: nothing is read
};

constexpr uint16_t kDefaultBufferSize = 2048;

// Writes or reads count bytes of any size, in as many calls of at most 65535
// bytes as it takes; the stream's status tells how it went.
void WriteBytes(Stream& stream, const void* buffer, size_t count);
void ReadBytes(Stream& stream, void* buffer, size_t count);
