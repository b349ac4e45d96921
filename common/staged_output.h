// An output replaced only by a complete run: the bytes go to a temporary
// file beside the output (host::CreateStaged), made new and held open: the
// stream that writes it takes the file with TakeFile, and nothing opens it
// again by its name. Commit renames it over the output.
// A StagedOutput destroyed uncommitted (an error, an interrupt, any way out
// of the run) removes its temporary file, so the output stays exactly as it
// was before the run.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"

class StagedOutput {
 public:
  explicit StagedOutput(std::string_view target) : target_(target) {
    file_ = host::CreateStaged(target_, temp_);
    made_ = file_ != host::kNoFile;
  }
  // An output the host named (a name made from a search result), with the
  // look taken at it when there is one (host::NameLook).
  explicit StagedOutput(const host::HostPath& target, const host::NameLook* look = nullptr)
      : target_(target.path), hostNamed_(true) {
    file_ = host::CreateStaged(target, temp_, look);
    made_ = file_ != host::kNoFile;
  }
  ~StagedOutput() {
    host::CloseFile(file_);
    if (made_ && !committed_) host::DiscardStaged(temp_);
  }
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  bool Made() const { return made_; }
  // The open temporary file, handed to the stream that writes it (which
  // closes it); kNoFile once taken or when it could not be made.
  host::FileHandle TakeFile() {
    host::FileHandle f = file_;
    file_ = host::kNoFile;
    return f;
  }
  const host::HostPath& Path() const { return temp_; }
  const std::string& Target() const { return target_; }

  // Renames the complete file over the output; false when that failed (the
  // temporary file is then removed with the object).
  bool Commit() {
    committed_ = made_ && (hostNamed_ ? host::CommitStaged(temp_, host::HostPath{target_})
                                      : host::CommitStaged(temp_, target_));
    return committed_;
  }
  // Commits this output and second as a pair (host::CommitStagedPair): both
  // replace their outputs, or neither does; secondFailed tells which failed.
  // Both are typed names.
  bool CommitWith(StagedOutput& second, bool& secondFailed) {
    secondFailed = false;
    bool ok = made_ && second.made_ &&
              host::CommitStagedPair(temp_, target_, second.temp_, second.target_, secondFailed);
    committed_ = second.committed_ = ok;
    return ok;
  }

 private:
  std::string target_;
  bool hostNamed_ = false;
  host::HostPath temp_;
  host::FileHandle file_ = host::kNoFile;
  bool made_ = false;
  bool committed_ = false;
};
