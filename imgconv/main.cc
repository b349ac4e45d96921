/*
 * Starts the converter through the host layer.
 */
#include "host/host.h"
#include "imgconv/picvert.h"

// PicvertMain takes no parameters; it reads arguments through host::ParamStr.
int main(int argc, char** argv) { return host::RunMain(argc, argv, PicvertMain); }
