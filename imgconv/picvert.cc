#include "imgconv/picvert.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "common/build_step.h"
#include "common/diagnostic.h"
#include "common/exit_code.h"
#include "common/file_name.h"
#include "common/kit_version.h"
#include "common/little_endian.h"
#include "common/short_string.h"
#include "common/staged_output.h"
#include "common/stream.h"
#include "host/dos_case.h"
#include "host/host.h"
#include "imgconv/bmp_reader.h"
#include "imgconv/colour_map.h"
#include "imgconv/palette_file.h"
#include "imgconv/png_file.h"

namespace {

constexpr char kBanner[] = "PICVERT / BMP to VIF converter Version 1.00 (c) 1997 KMT";
constexpr const char* kUsage[] = {
    "Usage: PICVERT filespec version",
    "PICVERT can convert BMPs to following VIF Versions:",
    "  1.0 - Raster",
    "  2.0 - Bitplaned",
};
constexpr uint8_t kSearchAttributes = 0x25;  // read-only, system, archive

[[noreturn]] void Stop(std::string_view message) {
  host::ConsoleWriteLine(ControlsShown(message));
  host::Exit(kExitFailure);
}

// A stop that standard error explains: the console line stays the tool's
// own, the diagnostic names the file as the host spells it.
[[noreturn]] void Stop(std::string_view message, std::string_view diagnostic) {
  ReportDiagnostic(host::InvokedName(), Severity::kError, diagnostic);
  Stop(message);
}

// The output name: the found name up to its first dot (8 characters at
// most, as on DOS) with ".VIF". The found name is the host's: it is made in
// the working directory as one name, and no character of it ('\', ':')
// is read as a separator or a drive.
std::string_view FoundNamePart(std::string_view found) { return found.substr(0, found.find('.')); }
std::string VifName(std::string_view found) {
  return std::string(FoundNamePart(found).substr(0, kDosNamePart)) + ".VIF";
}

// Where a picture goes: the working directory, or --output-directory.
host::HostPath VifPath(const StepOptions& step, const std::string& vifName,
                       host::NameLook* look = nullptr) {
  if (step.outputDirectory.empty()) return host::WorkingDirectoryFile(vifName, look);
  return host::WorkingDirectoryFile(host::HostSpelling(step.outputDirectory) + "/" + vifName, look);
}

void Warn(const host::DirEntry& entry, std::string_view text) {
  ReportDiagnostic(entry.path.path, Severity::kWarning, text);
}

// What the bitmap's head says, read before it is converted.
struct BitmapHead : BmpHead {
  bool read = false;  // the head is there
  bool png = false;   // a PNG picture, not a bitmap
};

// The compression field is read where the file reaches it (0 otherwise).
// The bitmap is read once: the head comes from the reader's buffer, which
// is where the reader starts again.
BitmapHead ReadHead(BufStream& file, int64_t size) {
  BitmapHead h;
  if (file.status != kStOk) return h;  // the reader says why
  unsigned char head[kBmpHeadWithCompression] = {};
  file.Read(head,
            static_cast<uint16_t>(std::min<int64_t>(sizeof head, std::max<int64_t>(size, 0))));
  h.read = file.status == kStOk && size >= kBmpHeaderBytes;
  h.png = h.read && IsPng(std::string_view(reinterpret_cast<char*>(head), sizeof head));
  if (h.read && !h.png) h.Decode(head, true);
  file.Reset();
  file.Seek(0);
  return h;
}

// What the VIF will hold when a file is not what the version converts: the
// file is still converted as the readers always have.
void WarnAboutInput(const host::DirEntry& entry, const BitmapHead& h, int version) {
  if (!h.read) {
    // VIF 1.0's reader refuses such a file; VIF 2.0's makes an empty picture.
    if (version == 2 && entry.size < kBmpHeaderBytes)
      Warn(entry, std::to_string(entry.size) + " bytes, shorter than a bitmap's head (" +
                      std::to_string(kBmpHeaderBytes) + "); the picture will be 0 x 0");
    return;
  }
  if (!h.signature) {
    Warn(entry, "not a BMP file (no \"BM\" signature); its bytes are read as one");
    return;
  }
  if (version == 1 && h.bitsPerPixel != 8)
    Warn(entry, std::to_string(h.bitsPerPixel) +
                    "-bit bitmap: VIF 1.0 takes 8-bit bitmaps; its pixel bytes are "
                    "stored as 8-bit colour indexes");
  if (version == 2 && h.bitsPerPixel != 4)
    Warn(entry, std::to_string(h.bitsPerPixel) +
                    "-bit bitmap: VIF 2.0 takes 4-bit bitmaps; its planes will be blank");
  // Stored rows are padded to four bytes.
  int64_t rows = h.Rows();
  int64_t rowBytes = (static_cast<int64_t>(std::max(h.width, 0)) * h.bitsPerPixel + 31) / 32 * 4;
  // Sizes no file reaches saturate instead of wrapping.
  int64_t room = std::numeric_limits<int64_t>::max() - h.pixelOffset;
  int64_t needed = rows != 0 && rowBytes > room / rows
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(h.pixelOffset) + rowBytes * rows;
  if (entry.size < needed)
    Warn(entry, "the file ends before its pixels (" + std::to_string(entry.size) + " of " +
                    std::to_string(needed) + " bytes); the missing pixels are 0");
}

// The directory the search read, for the dependency file: a bitmap added
// to it or taken away changes it.
std::string SearchedDirectory(const std::string& filespec) {
  size_t sep = filespec.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  std::string dir = host::HostSpelling(filespec.substr(0, sep + 1));
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// A picture is written under a temporary name and replaces the VIF file
// only once it is complete; a picture that fails leaves the old file as it
// was. Its bytes are gathered and written in one piece: before anything else
// the console shows, and before the planes' lines, which are held until the
// write has passed the signature (the part written before the bitmap was
// read), so that a write that fails is met where writing each part at once
// would have met it.
class VifWriter {
 public:
  // pending is the caller's room for the gathered bytes, empty, and kept
  // for the next picture; look is the look taken at the VIF's name.
  VifWriter(const host::HostPath& name, const host::NameLook& look, std::string& pending)
      : stage_(name, &look),
        file_(stage_.TakeFile()),
        pending_(pending),
        flushFirst_([this] { Flush(); }) {
    if (!stage_.Made()) Fail();
    Check();
  }
  void Write(const void* data, size_t n) { pending_.append(static_cast<const char*>(data), n); }
  void Write(const std::string& s) { pending_ += s; }
  // Lines to show once the bytes gathered so far are written.
  void HoldLines(std::string lines) {
    held_ = std::move(lines);
    heldAfter_ = pending_.size();
  }
  void Commit() {
    Flush();
    file_.Close();
    Check();  // a close that fails leaves the picture unsure
    if (host::Interrupted()) Stop("interrupted");
    if (!stage_.Commit()) Fail();
  }

 private:
  void Flush() {
    if (pending_.empty() || file_.status != kStOk) return;
    size_t done = 0;
    file_.WriteAt(written_, pending_.data(), pending_.size(), &done);  // one call
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    std::string lines = std::move(held_);
    held_.clear();
    if (done >= heldAfter_ && !lines.empty()) host::ConsoleWrite(lines);
    Check();
  }
  // A picture that cannot be written stops the run rather than being
  // reported as done.
  void Check() {
    if (file_.status != kStOk) Fail();
  }
  [[noreturn]] void Fail() {
    Stop("Unable to write file", WithReason("cannot write " + stage_.Target()));
  }
  StagedOutput stage_;
  FileStream file_;
  std::string& pending_;
  std::string held_;
  size_t heldAfter_ = 0;
  int64_t written_ = 0;
  host::BeforeSpeaking flushFirst_;
};

void WriteRaster(VifWriter& out, const RasterImage& image) {
  std::string head;
  VifHead{{}, image.width, image.height, image.kind}.EncodePicture(head);
  out.Write(head);
  out.Write(image.pixels.data(), image.pixels.size());
  out.Write(std::string(kVifRasterTrailerSize, '\0'));
}

void WriteBitplaned(VifWriter& out, const BitplanedImage& image) {
  std::string head;
  VifHead{{}, image.width, image.height, image.kind}.EncodePicture(head);
  head.resize(kVifPlanesAt - kVifSignatureSize, '\0');  // the reserved bytes
  out.Write(head);
  for (const auto& plane : image.planes) out.Write(plane.data(), plane.size());
}

// The parameters past the banner: the usage text (and exit) unless there
// are two; the version's character, with a warning for a version other
// than 1 or 2.
char ReadVersion() {
  bool alone = host::ParamCount() == 1;
  if (alone && host::ParamStr(1) == "--version") {
    host::ConsoleWriteLine(kKitVersionLine);
    host::Exit(kExitSuccess);
  }
  host::ConsoleWriteLine("");
  bool help = alone && host::ParamStr(1) == "--help";
  if (!help) WarnAboutLongOptions();  // also before the usage text it may bring
  if (host::ParamCount() != 2) {
    for (const char* line : kUsage) host::ConsoleWriteLine(line);
    if (help) ShowStepOptionHelp();
    host::Exit(help ? kExitSuccess : kExitFailure);
  }
  std::string versionArg = host::ParamStr(2);
  char versionChar = versionArg.empty() ? '\0' : versionArg[0];
  host::ConsoleWriteLine("VIF v" + std::string(1, versionChar) + ".0");
  if (versionChar != '1' && versionChar != '2')
    ReportDiagnostic(
        host::InvokedName(), Severity::kWarning,
        "version \"" + versionArg +
            "\": only 1 and 2 are converted; each VIF file will hold its header alone");
  return versionChar;
}

// The dependency file names every picture the run makes and every bitmap
// it reads (and the directory, when it was searched); it goes in just before
// the first picture.
void PrepareDepfile(Depfile& depfile, const std::string& bitmaps,
                    const std::vector<host::DirEntry>& found, const StepOptions& step) {
  if (!depfile.Asked()) return;
  std::vector<std::string> made, read;
  if (!step.palette.empty()) read.push_back(host::HostSpelling(step.palette));
  size_t sep = bitmaps.find_last_of("/\\");
  std::string_view filePart =
      std::string_view(bitmaps).substr(sep == std::string::npos ? 0 : sep + 1);
  if (filePart.find_first_of("*?") != std::string_view::npos)
    read.push_back(SearchedDirectory(bitmaps));
  for (const host::DirEntry& entry : found) {
    made.push_back(VifPath(step, VifName(entry.name)).path);
    read.push_back(entry.path.path);
  }
  std::string failure;
  if (!depfile.Prepare(made, read, failure)) Stop("Unable to write file", failure);
}

// What a run converts with, from one bitmap to the next.
struct Conversion {
  const StepOptions& step;
  int version;
  std::string header;                        // the VIF signature
  const std::vector<host::DirEntry>& found;  // every bitmap of the run
  Depfile& depfile;
  // The VIF names written so far, upper-cased, with the bitmap each came
  // from: a second bitmap whose name makes the same VIF would overwrite it.
  std::map<std::string, std::string> written;
  const Palette* palette;  // --palette, for PNG pictures of many colours
  Dither dither;
  // The pictures' room, used again from one bitmap to the next.
  RasterImage raster;
  BitplanedImage planes;
  std::string pending;
};

// The VIF a bitmap makes is refused when another bitmap of the run made it
// already or when it is one of the run's bitmaps.
void RefuseOverwrites(Conversion& c, const host::DirEntry& entry, const std::string& vifName,
                      const host::HostPath& vifPath, const host::NameLook& vifLook) {
  auto [first, isNew] = c.written.emplace(UpperAscii(vifName), entry.path.path);
  if (!isNew) {
    host::ConsoleWriteLine("Unable to write file");
    Stop(entry.name + " and " + first->second + " both make " + vifName,
         entry.path.path + " and " + first->second + " both make " + vifPath.path);
  }
  // No bitmap of the run, read already or still to come, is written over.
  uint64_t device = 0, inode = 0;
  if (!host::FileIdentity(vifPath, vifLook, device, inode)) return;
  for (const host::DirEntry& input : c.found) {
    if (input.device != device || input.inode != inode) continue;
    host::ConsoleWriteLine("Unable to write file");
    Stop(vifName + ": same file as the bitmap " + input.name,
         "cannot write " + vifPath.path + ": same file as the bitmap " + input.path.path);
  }
}

// A PNG picture's colour indices: an indexed picture's as they stand, any
// other's mapped to the --palette (refused without one), with a warning of
// how many pixels have a colour the palette lacks.
std::vector<uint8_t> PngIndices(Conversion& c, const host::DirEntry& entry, const PngPicture& pic) {
  if (pic.Indexed()) return pic.pixels;
  if (!c.palette)
    Stop("Unable to open file",
         "cannot convert " + entry.path.path + ": a PNG picture without a palette (colour type " +
             std::to_string(pic.colourType) + "); --palette=FILE gives the colours to map it to");
  MapStats stats;
  std::vector<uint8_t> indices =
      MapToPalette(pic.pixels, pic.width, pic.height, *c.palette, c.dither, stats);
  if (stats.inexact > 0) {
    char largest[32];
    std::snprintf(largest, sizeof largest, "%.1f", stats.largest);
    Warn(entry,
         std::to_string(stats.inexact) + " of " + std::to_string(uint64_t{pic.width} * pic.height) +
             " pixels have a colour the palette lacks (the largest distance " + largest + ")");
  }
  return indices;
}

// The PNG picture into the image the version stores, within the limits a
// bitmap has there: a VIF 2.0 holds 16 colours, and an index past 15 is
// refused at the first pixel that has one.
void ReadPngPicture(Conversion& c, const host::DirEntry& entry, BufStream& file,
                    std::string* planeLines) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(entry.size, 0)), '\0');
  if (entry.size > int64_t{64} << 20 || !file.ReadAt(0, bytes.data(), bytes.size()))
    Stop("Unable to open file", WithReason("cannot read " + entry.path.path));
  PngPicture pic;
  std::string why;
  if (!DecodePng(bytes, pic, why))
    Stop("Unable to open file", "cannot convert " + entry.path.path + ": " + why);
  auto fail = [&](const std::string& reason) {
    Stop("Unable to open file", "cannot convert " + entry.path.path + ": " + reason);
  };
  std::string size = std::to_string(pic.width) + " x " + std::to_string(pic.height);
  if (c.version == 1) {
    if (uint64_t{pic.width} * pic.height > kMaxRasterPixels)
      fail(size + " pixels: VIF 1.0 holds " + std::to_string(kMaxRasterPixels) + " at most");
    std::vector<uint8_t> indices = PngIndices(c, entry, pic);
    c.raster.width = static_cast<uint16_t>(pic.width);
    c.raster.height = static_cast<uint16_t>(pic.height);
    c.raster.pixels = std::move(indices);
    return;
  }
  if (pic.width > kMaxPlaneRowBytes * 8u)
    fail("width " + std::to_string(pic.width) + ": VIF 2.0 holds " +
         std::to_string(kMaxPlaneRowBytes * 8) + " at most");
  if (uint64_t{VifRowBytes(pic.width)} * pic.height > kMaxPlaneSize)
    fail(size + " pixels: VIF 2.0 planes hold " + std::to_string(kMaxPlaneSize) + " bytes");
  std::vector<uint8_t> indices = PngIndices(c, entry, pic);
  for (size_t i = 0; i < indices.size(); ++i)
    if (indices[i] > 15)
      fail("the pixel at (" + std::to_string(i % pic.width) + ", " + std::to_string(i / pic.width) +
           ") has the colour index " + std::to_string(indices[i]) + ": VIF 2.0 holds 16 colours");
  BitplanedImage& image = c.planes;
  image.width = static_cast<uint16_t>(pic.width);
  image.height = static_cast<uint16_t>(pic.height);
  for (auto& plane : image.planes) plane.assign(image.PlaneSize(), 0);
  for (uint32_t y = 0; y < pic.height; ++y)
    for (uint32_t x = 0; x < pic.width; ++x)
      SetPlanePixel(image, static_cast<uint16_t>(y), static_cast<uint16_t>(x),
                    indices[size_t{y} * pic.width + x]);
  // The lines a bitmap of these pixels prints: its stored row of 4-bit
  // pixels is padded to four bytes.
  *planeLines = "sy=" + std::to_string(pic.height) +
                "\r\nbx=" + std::to_string((pic.width * 4 + 31) / 32 * 4) +
                "\r\nxsize=" + std::to_string(pic.width) +
                "\r\nysize=" + std::to_string(pic.height) + "\r\n";
}

void Convert(Conversion& c, const host::DirEntry& entry) {
  host::ConsoleWrite("Converting : " + ControlsShown(entry.name) + " ... ");
  if (host::ConsoleIsTerminal()) host::ConsoleFlush();
  std::string vifName = VifName(entry.name);
  host::NameLook vifLook;
  host::HostPath vifPath = VifPath(c.step, vifName, &vifLook);
  if (std::string warning = NameCutWarning("output", FoundNamePart(entry.name)); !warning.empty())
    Warn(entry, warning);
  if (size_t bad = vifName.find_first_of("\\:*?\"<>|"); bad != std::string::npos)
    Warn(entry, "the picture's name " + vifName + " holds '" + vifName[bad] +
                    "', which no DOS name holds (an archive refuses it)");
  BufStream bitmap(host::OpenFoundFile(entry), BmpReadBufferFor(entry.size));
  BitmapHead head;
  if (c.version == 1 || c.version == 2) {
    head = ReadHead(bitmap, entry.size);
    if (!head.png) WarnAboutInput(entry, head, c.version);
  }
  RefuseOverwrites(c, entry, vifName, vifPath, vifLook);
  // A compressed bitmap is not read as pixels: it is refused like one that
  // cannot be read.
  if (head.read && !head.png && head.signature && head.compression != 0)
    Stop("Unable to open file",
         "cannot convert " + entry.path.path + ": compressed bitmap (compression " +
             std::to_string(head.compression) + "); only uncompressed bitmaps are converted");
  VifWriter out(vifPath, vifLook, c.pending);
  out.Write(c.header);
  const host::HostPath& path = entry.path;
  std::string why;
  if (head.png) {
    std::string lines;
    ReadPngPicture(c, entry, bitmap, &lines);
    if (c.version == 1) WriteRaster(out, c.raster);
    if (c.version == 2) {
      out.HoldLines(std::move(lines));
      WriteBitplaned(out, c.planes);
    }
  } else if (c.version == 1) {
    if (!ReadRasterBmp(bitmap, c.raster, &why))
      Stop("Unable to open file", "cannot convert " + path.path + ": " + why);
    WriteRaster(out, c.raster);
  } else if (c.version == 2) {
    std::string lines;
    if (!ReadBitplanedBmp(bitmap, c.planes, &why, &lines))
      Stop("Unable to open file", "cannot convert " + path.path + ": " + why);
    out.HoldLines(std::move(lines));
    WriteBitplaned(out, c.planes);
  }
  if (StrictStop(c.step)) Stop("Unable to write file", StrictMessage());
  if (std::string failure; !c.depfile.Commit(failure)) Stop("Unable to write file", failure);
  out.Commit();
  host::ConsoleWriteLine("Done.");
}

// The --palette file, read whole; a file that is no palette stops the run
// before any picture is written.
void ReadPaletteFile(const std::string& typed, Palette& palette) {
  std::string path = host::HostSpelling(typed);
  FileStream file(typed, host::kOpenRead);
  int64_t size = file.status == kStOk ? file.FullSize() : -1;
  std::string bytes(size > 0 && size < (int64_t{64} << 20) ? static_cast<size_t>(size) : 0, '\0');
  if (size < 0 || !file.ReadAt(0, bytes.data(), bytes.size()))
    Stop("Unable to open file", WithReason("cannot read the palette " + path));
  std::string why;
  if (!ReadPalette(bytes, palette, why))
    Stop("Unable to open file", "cannot read the palette " + path + ": " + why);
}

void CheckOutputDirectory(const std::string& typed) {
  uint8_t attr = 0;
  if (!host::GetAttributes(typed, attr) || !(attr & host::kDirectory))
    Stop("Unable to write file",
         "cannot write in " + host::HostSpelling(typed) + ": " +
             (host::LastErrorText().empty() ? "Not a directory" : host::LastErrorText()));
}

}  // namespace

void PicvertMain() {
  // Ctrl-C or a request to terminate is taken before a picture replaces its
  // file; the pictures completed before it stay.
  host::InterruptWatch watch;
  StepOptions step =
      TakeStepOptions(kDepfileOption | kQuietOption | kStrictOption | kPictureOptions);
  host::ConsoleWriteLine(kBanner);
  char versionChar = ReadVersion();
  std::string bitmaps = host::ParamStr(1);
  if (!HasExtension(bitmaps)) bitmaps += ".BMP";
  std::vector<host::DirEntry> found = host::FindFiles(bitmaps, kSearchAttributes);
  if (found.empty()) Stop("No BMP files found", "no file matches " + bitmaps);
  Palette palette;
  if (!step.palette.empty()) ReadPaletteFile(step.palette, palette);
  if (!step.outputDirectory.empty()) CheckOutputDirectory(step.outputDirectory);
  Depfile depfile(step);
  PrepareDepfile(depfile, bitmaps, found, step);
  Dither dither = step.dither == "floyd-steinberg" ? Dither::kFloydSteinberg
                  : step.dither == "ordered"       ? Dither::kOrdered
                                                   : Dither::kNone;
  Conversion conversion{step,
                        versionChar - '0',
                        VifSignature(versionChar),
                        found,
                        depfile,
                        {},
                        step.palette.empty() ? nullptr : &palette,
                        dither,
                        {},
                        {},
                        {}};
  for (const host::DirEntry& entry : found) Convert(conversion, entry);
  host::ConsoleWriteLine("KMT Operation complete...");
}
