/*
 * Runs the archive lister through host::RunMain, whose result becomes the exit status.
 */
#include "host/host.h"
#include "vfs/vfs_tools.h"

int main(int argc, char** argv) { return host::RunMain(argc, argv, VfsdumpMain); }
