/*
 * Hands SighexMain to host::RunMain, whose result is the exit code.
 */
#include "host/host.h"
#include "sigtool/sig_value.h"

int main(int argc, char** argv) { return host::RunMain(argc, argv, SighexMain); }
