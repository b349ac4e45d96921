/*
 * Hands PhracMain to host::RunMain, whose result is the exit code.
 */
#include "host/host.h"
#include "langc/phrac.h"

int main(int argc, char** argv) { return host::RunMain(argc, argv, PhracMain); }
