/*
 * Reads PNG files into pixels and writes indexed pictures as PNG, leaving compression and pixel
 * decoding to the stb libraries. Reading first cuts the file into chunks that are views into the
 * caller's bytes, then fills the picture from the head and the other chunks; each step relies on
 * the earlier ones having succeeded. A plain PNG holding just what the decoder needs is then
 * rebuilt and decoded. Indexed pictures come out as one index a pixel, the others as RGBA with the
 * file's gamma applied. A reading step that fails returns false and leaves its reason in why.
 */
#include "imgconv/png_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

// The decoder and the deflate, compiled here alone and kept to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// The decoder refuses a width or height above 16777216, so a long, thin picture can pass ReadHead
// and still fail in Decode.
#define STBI_MAX_DIMENSIONS (1 << 24)
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// PNG numbers are stored most significant byte first. Each byte is widened to unsigned before the
// shift, as a top byte of 80 hex or more would not fit a signed int.
uint32_t GetBig32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBig32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

// The CRC a PNG chunk carries: the standard CRC-32 of its type and data,
// as the encoder's own code computes it.
uint32_t ChunkCrc(std::string_view typeAndData) {
  // The cast is there because the stb function takes a non-const pointer; it only reads. It also
  // takes an int length, which the size limit in DecodePng keeps in range for chunks read from a
  // file.
  return stbiw__crc32(reinterpret_cast<unsigned char*>(const_cast<char*>(typeAndData.data())),
                      static_cast<int>(typeAndData.size()));
}

// The length field counts the data alone, while the CRC covers type and data. An IEND without data
// is thus 12 bytes: length 0, four letters of type and the CRC.
void AppendChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  PutBig32(out, ChunkCrc(body));
}

// Both views point into the bytes given to WalkChunks and are valid only as long as those stay
// alive and unchanged.
struct Chunk {
  std::string_view type, data;
};

// The chunks after the signature, each checked: false, with why, for a
// chunk cut short or whose CRC does not match, and for a file that ends
// before its IEND.
bool WalkChunks(std::string_view bytes, std::vector<Chunk>& chunks, std::string& why) {
  size_t at = kPngSignatureSize;
  for (;;) {
    // 12 bytes are the least a chunk takes: length, type and CRC. at never passes the end of the
    // file, so the subtraction cannot wrap.
    if (bytes.size() - at < 12) {
      why = "cut short at byte " + std::to_string(at) + " (no IEND chunk)";
      return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    uint32_t length = GetBig32(p);
    // The length comes from the file and may be as large as 4294967295. Comparing it with what is
    // left, rather than adding to it, keeps the test free of overflow.
    if (length > bytes.size() - at - 12) {
      why = "the chunk at byte " + std::to_string(at) + " runs past the end of the file";
      return false;
    }
    std::string_view body = bytes.substr(at + 4, 4 + size_t{length});
    if (ChunkCrc(body) != GetBig32(p + 8 + length)) {
      why = "the CRC of the " + std::string(body.substr(0, 4)) + " chunk at byte " +
            std::to_string(at) + " does not match";
      return false;
    }
    chunks.push_back({body.substr(0, 4), body.substr(4)});
    at += 12 + size_t{length};
    // Bytes after IEND are ignored. Success is returned only here, so the list then holds at least
    // one chunk, which ReadHead needs for its front().
    if (chunks.back().type == "IEND") return true;
  }
}

// Bit depths allowed for grey (0), palette (3), and RGB, grey with alpha and RGBA (2, 4, 6).
// Refusing 16 bits for a palette keeps the shifts by bitDepth at 256 entries or fewer.
bool ValidDepth(int colourType, int depth) {
  switch (colourType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Must run before ReadChunks, which needs the colour type and bit depth set here.
bool ReadHead(const std::vector<Chunk>& chunks, PngPicture& pic, std::string& why) {
  if (chunks.front().type != "IHDR" || chunks.front().data.size() != 13) {
    why = "no IHDR chunk first";
    return false;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(chunks.front().data.data());
  pic.width = GetBig32(h);
  pic.height = GetBig32(h + 4);
  pic.bitDepth = h[8];
  pic.colourType = h[9];
  pic.interlaced = h[12] == 1;
  if (pic.width == 0 || pic.height == 0 || pic.width > INT32_MAX || pic.height > INT32_MAX) {
    why = "a size of " + std::to_string(pic.width) + " x " + std::to_string(pic.height);
    return false;
  }
  if (!ValidDepth(pic.colourType, pic.bitDepth) || h[10] != 0 || h[11] != 0 || h[12] > 1) {
    why = "a head no PNG has (colour type " + std::to_string(pic.colourType) + ", bit depth " +
          std::to_string(pic.bitDepth) + ")";
    return false;
  }
  // The product is taken in 64 bits: 65536 x 65536 would be 0 in 32 bits and pass.
  if (uint64_t{pic.width} * pic.height > kMaxPngPixels) {
    why = std::to_string(pic.width) + " x " + std::to_string(pic.height) +
          " pixels, more than a picture of the kit holds";
    return false;
  }
  return true;
}

// The ancillary chunks read, and the critical ones checked: false for one
// this reader does not know, which a decoder must not pass over.
bool ReadChunks(const std::vector<Chunk>& chunks, PngPicture& pic, std::string& why) {
  bool idat = false;
  for (const Chunk& c : chunks) {
    if (c.type == "PLTE") {
      if (c.data.empty() || c.data.size() % 3 || c.data.size() > 3 * 256) {
        why = "a palette of " + std::to_string(c.data.size()) + " bytes";
        return false;
      }
      for (size_t i = 0; i < c.data.size(); i += 3)
        pic.palette.push_back({static_cast<uint8_t>(c.data[i]), static_cast<uint8_t>(c.data[i + 1]),
                               static_cast<uint8_t>(c.data[i + 2])});
    } else if (c.type == "tRNS") {
      // Kept as raw bytes, whose meaning depends on the colour type. For a picture without a
      // palette the decoder gets the chunk as well and turns it into the alpha channel.
      pic.alpha.assign(c.data.begin(), c.data.end());
    } else if (c.type == "gAMA" && c.data.size() == 4) {
      pic.gamma = GetBig32(reinterpret_cast<const unsigned char*>(c.data.data()));
    } else if (c.type == "sRGB") {
      pic.srgb = true;
    } else if (c.type == "IDAT") {
      idat = true;
    } else if (c.type != "IHDR" && c.type != "IEND" && (c.type[0] & 0x20) == 0) {
      why = "a critical chunk " + std::string(c.type) + " this reader does not know";
      return false;
    }
  }
  if (!idat) {
    why = "no IDAT chunk";
    return false;
  }
  // Checked after the loop, once the whole palette is known. At 2 bits, for example, at most 4
  // colours are accepted.
  if (pic.Indexed() && (pic.palette.empty() || pic.palette.size() > (1u << pic.bitDepth))) {
    why = pic.palette.empty() ? "an indexed picture without a palette"
                              : "a palette of " + std::to_string(pic.palette.size()) +
                                    " colours for " + std::to_string(pic.bitDepth) + "-bit indices";
    return false;
  }
  return true;
}

// The picture as the decoder is given it: the head, the palette (for an
// indexed picture one whose entry i is (i, 0, 0) for every index the depth
// can hold, so that the red channel decoded is the index), the
// transparency of a picture without a palette, and the image data in one
// chunk; every other chunk is read here or passed over. False, with why,
// when there is no image data.
bool ForDecoder(std::string_view bytes, const std::vector<Chunk>& chunks, const PngPicture& pic,
                std::string& out, std::string& why) {
  std::string data;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") data += c.data;
  if (data.empty()) {
    why = "no image data (its IDAT chunks are empty)";
    return false;
  }
  out.assign(bytes.substr(0, kPngSignatureSize));
  AppendChunk(out, "IHDR", chunks.front().data);
  if (pic.Indexed()) {
    std::string palette;
    // At 2 bits the entries are (0,0,0), (1,0,0), (2,0,0) and (3,0,0). The file's own tRNS is left
    // out for indexed pictures, since alpha is not wanted from the decoder there.
    for (unsigned i = 0; i < (1u << pic.bitDepth); ++i) palette += {static_cast<char>(i), 0, 0};
    AppendChunk(out, "PLTE", palette);
  } else {
    for (const Chunk& c : chunks)
      if (c.type == "tRNS") AppendChunk(out, "tRNS", c.data);
  }
  AppendChunk(out, "IDAT", data);
  AppendChunk(out, "IEND", {});
  return true;
}

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// channels is the number of bytes a pixel asked of the decoder, whatever the file holds; 16-bit
// samples come back as 8. The size must agree with the head, because callers index the result by
// pic.width.
bool Decode(std::string_view bytes, int channels, PngPicture& pic, std::vector<uint8_t>& out,
            std::string& why) {
  int w = 0, h = 0, n = 0;
  std::unique_ptr<unsigned char, StbFree> data(
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &n, channels));
  if (!data || static_cast<uint32_t>(w) != pic.width || static_cast<uint32_t>(h) != pic.height) {
    why = std::string("the pixels do not decode (") + stbi_failure_reason() + ")";
    return false;
  }
  out.assign(data.get(), data.get() + size_t{pic.width} * pic.height * channels);
  return true;
}

// A gamma the file gives other than the display's (1 / 2.2) is applied,
// so that the colours are those a display shows.
void ApplyGamma(PngPicture& pic) {
  if (pic.srgb || pic.gamma == 0 || (pic.gamma >= 45000 && pic.gamma <= 46000)) return;
  // gAMA holds the gamma times 100000, so 45455 gives an exponent of about 1 and is skipped above.
  // A linear file, 100000, gives 0.4545, which lifts a value of 128 to 186.
  double exponent = 100000.0 / (2.2 * pic.gamma);
  uint8_t table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>(std::lround(255.0 * std::pow(v / 255.0, exponent)));
  // Every fourth byte is alpha, which gamma does not touch.
  for (size_t i = 0; i < pic.pixels.size(); ++i)
    if (i % 4 != 3) pic.pixels[i] = table[pic.pixels[i]];
}

}  // namespace

bool DecodePng(std::string_view bytes, PngPicture& pic, std::string& why) {
  pic = PngPicture{};
  if (!IsPng(bytes)) {
    why = "no PNG signature";
    return false;
  }
  // stb takes lengths as int.
  if (bytes.size() > INT32_MAX) {
    why = "larger than 2 GiB";
    return false;
  }
  std::vector<Chunk> chunks;
  if (!WalkChunks(bytes, chunks, why) || !ReadHead(chunks, pic, why) ||
      !ReadChunks(chunks, pic, why))
    return false;
  std::string stream;
  if (!ForDecoder(bytes, chunks, pic, stream, why)) return false;
  // Gamma is applied to RGBA pixels only; an indexed picture keeps its palette, alpha and gamma as
  // read.
  if (!pic.Indexed()) {
    if (!Decode(stream, 4, pic, pic.pixels, why)) return false;
    ApplyGamma(pic);
    return true;
  }
  std::vector<uint8_t> rgb;
  if (!Decode(stream, 3, pic, rgb, why)) return false;
  pic.pixels.resize(rgb.size() / 3);
  for (size_t i = 0; i < pic.pixels.size(); ++i) {
    pic.pixels[i] = rgb[3 * i];
    // The decoder was given a full palette, so an index the file's own palette lacks is caught
    // only here: with 10 colours at 4 bits, 12 decodes without complaint.
    if (pic.pixels[i] >= pic.palette.size()) {
      why = "the pixel at (" + std::to_string(i % pic.width) + ", " +
            std::to_string(i / pic.width) + ") has the index " + std::to_string(pic.pixels[i]) +
            ", past the palette's " + std::to_string(pic.palette.size()) + " colours";
      return false;
    }
  }
  return true;
}

// pixels must hold width * height indices, one a byte, top row first, each below the palette's
// size; nothing here checks this.
std::string EncodeIndexedPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                             const std::vector<Rgb>& palette) {
  int depth = palette.size() <= 16 ? 4 : 8;
  std::string out(kPngSignature, kPngSignatureSize);
  std::string head;
  PutBig32(head, width);
  PutBig32(head, height);
  head += {static_cast<char>(depth), 3, 0, 0, 0};
  AppendChunk(out, "IHDR", head);
  std::string colours;
  for (const Rgb& c : palette)
    colours += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  AppendChunk(out, "PLTE", colours);
  // Each row: filter type 0, then the indices, two a byte at 4 bits.
  size_t rowBytes = depth == 8 ? width : (width + 1) / 2;
  std::string rows;
  rows.reserve((rowBytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = pixels.data() + size_t{y} * width;
    rows += '\0';
    if (depth == 8) {
      rows.append(reinterpret_cast<const char*>(p), width);
      continue;
    }
    // The left pixel goes in the high four bits: 5 and 10 give 5A hex. With an odd width the last
    // low half is 0, so 5 pixels take 3 bytes.
    for (uint32_t x = 0; x < width; x += 2)
      rows += static_cast<char>(p[x] << 4 | (x + 1 < width ? p[x + 1] & 15 : 0));
  }
  int packedSize = 0;
  unsigned char* packed = stbi_zlib_compress(reinterpret_cast<unsigned char*>(rows.data()),
                                             static_cast<int>(rows.size()), &packedSize, 8);
  AppendChunk(out, "IDAT", std::string_view(reinterpret_cast<char*>(packed), packedSize));
  // The buffer was allocated by stb and is freed here, after AppendChunk has copied it.
  STBIW_FREE(packed);
  AppendChunk(out, "IEND", {});
  return out;
}
