// The help file format (little-endian throughout), as its readers see it
// once every byte has passed back through the scrambler (stream_util.h):
//
//   header   "aa1" 1A, offset of the record index (32 bits)      8 bytes
//   records  back to back, each:
//     kind        1  1 topic, 2 note
//     id          2  the object's identifier, signed
//     length      2  body bytes
//     body           length bytes, at most 65,535
//   index    the 32-bit offset of every record, in record order, to the
//            end of the file
//
// A topic body is a run of lines, each one of:
//   0A                      an empty source line (a paragraph)
//   1B characters 0D        a preformatted line, kept as it stands
//   characters 20           a line of flowing text and its closing blank
// A note body is its title as a length byte and characters, then its lines,
// each trimmed and closed by one blank (a line of 255 characters takes none).
// A hyperlink in either stands where the source's {...} stood:
//   00 kind id(2) length shown-text
// kind and id name the target object; images, sounds and fonts are shown
// with no text.
#pragma once

#include <cstdint>

#include "common/little_endian.h"

// The kinds of object a source defines; topics and notes are records, the
// resources are only linked to.
enum ObjectKind : uint8_t { kTopic = 1, kNote = 2, kImage = 3, kSound = 4, kFont = 5 };

constexpr char kHelpSignature[] = "aa1\x1a";
constexpr int kHelpHeaderSize = 8;
constexpr int kHelpIndexEntrySize = 4;
constexpr int kRecordHeaderSize = 5;  // kind, identifier, body length
constexpr uint32_t kMaxBodyLength = 65535;

// Body codes.
constexpr char kParagraph = 0x0A;
constexpr char kPreformatStart = 0x1B;
constexpr char kPreformatEnd = 0x0D;
constexpr char kLinkMarker = 0x00;
constexpr int kLinkHeadSize = 5;  // marker, kind, identifier, shown text's length

struct RecordHead {
  uint8_t kind = 0;
  int16_t id = 0;
  uint16_t length = 0;

  void Decode(const unsigned char* p) {
    kind = p[0];
    id = static_cast<int16_t>(GetWord(p + 1));
    length = GetWord(p + 3);
  }
  void Encode(unsigned char* p) const {
    p[0] = kind;
    PutWord(p + 1, static_cast<uint16_t>(id));
    PutWord(p + 3, length);
  }
};

// The five bytes in front of a link's shown text, marker included.
struct LinkHead {
  uint8_t kind = 0;
  int16_t id = 0;
  uint8_t shownLength = 0;

  void Decode(const unsigned char* p) {
    kind = p[1];
    id = static_cast<int16_t>(GetWord(p + 2));
    shownLength = p[4];
  }
  void Encode(unsigned char* p) const {
    p[0] = static_cast<unsigned char>(kLinkMarker);
    p[1] = kind;
    PutWord(p + 2, static_cast<uint16_t>(id));
    p[4] = shownLength;
  }
};
