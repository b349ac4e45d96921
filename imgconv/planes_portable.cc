// Processors without fast bit extraction: the table form packs every row.
#include "imgconv/bmp_reader.h"

bool PackPlaneRowExtracting(const uint8_t*, size_t, uint8_t* const[4]) { return false; }
