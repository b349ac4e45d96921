// An output replaced only by a complete run: the bytes go to a temporary
// file beside the output (host::CreateStaged), which Commit renames over it.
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
    made_ = host::CreateStaged(target_, temp_);
  }
  // An output the host named (a name made from a search result).
  explicit StagedOutput(const host::HostPath& target) : target_(target.path), hostNamed_(true) {
    made_ = host::CreateStaged(target, temp_);
  }
  ~StagedOutput() {
    if (made_ && !committed_) host::DiscardStaged(temp_);
  }
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  bool Made() const { return made_; }
  const host::HostPath& Path() const { return temp_; }
  const std::string& Target() const { return target_; }

  // Renames the complete file over the output; false when that failed (the
  // temporary file is then removed with the object).
  bool Commit() {
    committed_ = made_ && (hostNamed_ ? host::CommitStaged(temp_, host::HostPath{target_})
                                      : host::CommitStaged(temp_, target_));
    return committed_;
  }

 private:
  std::string target_;
  bool hostNamed_ = false;
  host::HostPath temp_;
  bool made_ = false;
  bool committed_ = false;
};
