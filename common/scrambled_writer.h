// The buffered writer of the scrambled files (the help file and the language
// file): plain bytes are collected in memory, scrambled there and handed to
// the file in large writes, so the file holds exactly the bytes an
// unbuffered scrambled stream would have written.
//
// One rule for failures: a write that fails is reported where the unbuffered
// writer would have met it. The compilers flush before every console line
// and before reporting any other error (host::BeforeSpeaking), and a failed
// flush is reported instead, naming this file; nothing is printed after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/stream_util.h"

class ScrambledWriter {
 public:
  // Writes the open file it is handed (a staged output's temporary file,
  // StagedOutput::TakeFile); name is the output's name as messages give it.
  ScrambledWriter(host::FileHandle file, std::string name) : file_(file), name_(std::move(name)) {}

  bool Opened() { return file_.status == kStOk; }
  bool Failed() const { return file_.status != kStOk; }
  const std::string& Name() const { return name_; }

  // The bytes not yet written, to append to; Appended hands them over once
  // there are enough of them, and is false when that write failed.
  std::string& Pending() { return pending_; }
  bool Appended() { return pending_.size() < kFlushAt || Flush(); }
  bool Append(const void* bytes, size_t n) {
    pending_.append(static_cast<const char*>(bytes), n);
    return Appended();
  }
  // The file offset the next pending byte goes to.
  uint32_t Offset() const { return start_ + static_cast<uint32_t>(pending_.size()); }

  // Writes what is pending; false once any write failed.
  bool Flush() {
    if (!pending_.empty() && file_.status == kStOk) {
      ScrambleBytes(pending_.data(), pending_.size());  // the buffer is ours
      if (file_.WriteAt(start_, pending_.data(), pending_.size()))
        start_ += static_cast<uint32_t>(pending_.size());
    }
    pending_.clear();
    return file_.status == kStOk;
  }
  // Writes bytes scrambled already after what is pending; false once any
  // write failed.
  bool AppendScrambled(std::string_view scrambled) {
    if (!Flush()) return false;
    if (!scrambled.empty() && file_.WriteAt(start_, scrambled.data(), scrambled.size()))
      start_ += static_cast<uint32_t>(scrambled.size());
    return file_.status == kStOk;
  }
  // Writes bytes at an offset already written (a header filled in last),
  // after what is pending; false once any write failed.
  bool WriteAt(uint32_t at, std::string_view bytes) {
    if (!Flush()) return false;
    std::string scrambled(bytes);
    ScrambleBytes(scrambled.data(), scrambled.size());
    return file_.WriteAt(at, scrambled.data(), scrambled.size());
  }
  // Flushes and closes the file; false when anything failed.
  bool Close() {
    bool ok = Flush();
    file_.Close();
    return ok && file_.status == kStOk;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  FileStream file_;  // scrambled bytes go straight to it
  std::string name_;
  std::string pending_;
  uint32_t start_ = 0;  // where pending_ begins in the file
};
