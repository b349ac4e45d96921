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

#include <cstdint>

#include "common/little_endian.h"

constexpr int kMessageHeadSize = 5;
constexpr int kMaxMessageText = 255;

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
