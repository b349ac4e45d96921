// The language file format (little-endian), as its readers see it once every
// byte has passed back through the scrambler (stream_util.h). It has no
// header and no index: messages lie back to back to the end of the
// file, each:
//
//   id       4  the message's number, signed
//   length   1  text bytes
//   text        length bytes, the source's text with its ^ codes expanded
//
// A reader knows the file by its records running exactly to its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"
#include "common/stream_util.h"

constexpr int kMessageHeadSize = 5;
constexpr int kMaxMessageText = 255;

// The message source, as the compiler and every checker of it read it:
// characters past a line's 255th passed over, the byte 1A ending the text,
// and a name field of 79 characters at most, as a DOS file name holds.
constexpr LineRules kMessageSourceRules{true, true};
constexpr size_t kMessageNameLimit = 79;

struct MessageHead {
  int32_t id = 0;
  uint8_t length = 0;

  void Decode(const unsigned char* p) {
    id = static_cast<int32_t>(GetLong(p));
    length = p[4];
  }
  void Encode(unsigned char* p) const {
    PutLong(p, static_cast<uint32_t>(id));
    p[4] = length;
  }
};
