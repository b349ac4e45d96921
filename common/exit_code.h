// The exit codes of the kit's programs, the one list of them.
#pragma once

enum ExitCode : int {
  kExitSuccess = 0,
  kExitFailure = 1,       // the usage line, any error that ends a run; kmt: damage found
  kExitCompileError = 2,  // QUILL: an error in the help source or its outputs
  kExitUsage = 2,         // kmt: a usage error (as its command line's parser gives)
};
