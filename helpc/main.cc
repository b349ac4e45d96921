/*
 * Starts the compiler by handing QuillMain to the host's run wrapper.
 */
#include "helpc/help_compiler.h"
#include "host/host.h"

int main(int argc, char** argv) { return host::RunMain(argc, argv, QuillMain); }
