#include "imgconv/picvert.h"

#include <map>
#include <string>
#include <string_view>

#include "common/kit_version.h"
#include "common/little_endian.h"
#include "common/short_string.h"
#include "common/staged_output.h"
#include "common/stream.h"
#include "host/host.h"
#include "imgconv/bmp_reader.h"

namespace {

constexpr char kBanner[] = "PICVERT / BMP to VIF converter Version 1.00 (c) 1997 KMT";
constexpr const char* kUsage[] = {
    "Usage: PICVERT filespec version",
    "PICVERT can convert BMPs to following VIF Versions:",
    "  1.0 - Raster",
    "  2.0 - Bitplaned",
};
constexpr uint8_t kSearchAttributes = 0x25;  // read-only, system, archive
constexpr int kExitError = 1;

[[noreturn]] void Stop(std::string_view message) {
  host::ConsoleWriteLine(message);
  host::Exit(kExitError);
}

// The output name: the found name up to its first dot (8 characters at
// most, as on DOS) with ".VIF".
std::string VifName(std::string_view found) {
  return std::string(found.substr(0, std::min<size_t>(found.find('.'), 8))) + ".VIF";
}

// Diagnostics on standard error ("name: warning: text"); they change neither
// the console text nor the exit code.
void Warn(std::string_view where, std::string_view text) {
  host::Diagnostic(std::string(where) + ": warning: " + std::string(text));
}

// What the VIF will hold when a file is not what the version converts: the
// file is still converted as the readers always have.
void WarnAboutInput(const host::DirEntry& entry, int version) {
  unsigned char head[30] = {};
  {
    FileStream probe(entry.path, host::kOpenRead);
    probe.Read(head, sizeof head);
    if (probe.status != kStOk) return;  // too short: the reader refuses it
  }
  if (head[0] != 'B' || head[1] != 'M') {
    Warn(entry.name, "not a BMP file (no \"BM\" signature); its bytes are read as one");
    return;
  }
  unsigned depth = GetWord(head + 28);
  if (version == 1 && depth != 8)
    Warn(entry.name, std::to_string(depth) +
                         "-bit bitmap: VIF 1.0 takes 8-bit bitmaps; its pixel bytes are "
                         "stored as 8-bit colour indexes");
  if (version == 2 && depth != 4)
    Warn(entry.name, std::to_string(depth) +
                         "-bit bitmap: VIF 2.0 takes 4-bit bitmaps; its planes will be blank");
}

// DOS names are the same whatever the case of a to z.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A picture is written under a temporary name and replaces the VIF file
// only once it is complete; a picture that fails leaves the old file as it
// was.
class VifWriter {
 public:
  explicit VifWriter(const std::string& name) : stage_(name), file_(stage_.Path(), host::kCreate) {
    if (!stage_.Made()) Stop("Unable to write file");
    Check();
  }
  void Write(const void* data, size_t n) {
    WriteBytes(file_, data, n);
    Check();
  }
  void Write(const std::string& s) { Write(s.data(), s.size()); }
  void Commit() {
    file_.Close();
    if (host::Interrupted()) Stop("interrupted");
    if (!stage_.Commit()) Stop("Unable to write file");
  }

 private:
  // A picture that cannot be written stops the run rather than being
  // reported as done.
  void Check() {
    if (file_.status != kStOk) Stop("Unable to write file");
  }
  StagedOutput stage_;
  FileStream file_;
};

void WriteRaster(VifWriter& out, const RasterImage& image) {
  std::string head;
  AppendWord(head, image.width);
  AppendWord(head, image.height);
  head += static_cast<char>(image.kind);
  out.Write(head);
  out.Write(image.pixels.data(), image.pixels.size());
  out.Write(std::string(4, '\0'));  // trailer
}

void WriteBitplaned(VifWriter& out, const BitplanedImage& image) {
  std::string head;
  AppendWord(head, image.width);
  AppendWord(head, image.height);
  head += static_cast<char>(image.kind);
  head += std::string(4, '\0');  // reserved
  out.Write(head);
  for (const auto& plane : image.planes) out.Write(plane.data(), plane.size());
}

}  // namespace

void PicvertMain() {
  // Ctrl-C or a request to terminate is taken before a picture replaces its
  // file; the pictures completed before it stay.
  host::InterruptWatch watch;
  host::ConsoleWriteLine(kBanner);
  bool alone = host::ParamCount() == 1;
  if (alone && host::ParamStr(1) == "--version") {
    host::ConsoleWriteLine(kKitVersionLine);
    host::Exit(0);
  }
  host::ConsoleWriteLine("");
  if (host::ParamCount() != 2) {
    for (const char* line : kUsage) host::ConsoleWriteLine(line);
    host::Exit(alone && host::ParamStr(1) == "--help" ? 0 : kExitError);
  }
  std::string versionArg = host::ParamStr(2);
  char versionChar = versionArg.empty() ? '\0' : versionArg[0];
  int version = versionChar - '0';
  std::string versionText = std::string(1, versionChar) + ".0";
  host::ConsoleWriteLine("VIF v" + versionText);
  if (version != 1 && version != 2)
    Warn("PICVERT", "version \"" + versionArg +
                        "\": only 1 and 2 are converted; each VIF file will hold its header alone");

  std::string bitmaps = host::ParamStr(1);
  if (bitmaps.find('.') == std::string::npos) bitmaps += ".BMP";
  std::vector<host::DirEntry> found = host::FindFiles(bitmaps, kSearchAttributes);
  if (found.empty()) Stop("No BMP files found");
  std::string header = "VIF" + versionText + "\x1a";
  header += std::string(2, '\0');

  // The VIF names written so far, upper-cased, with the bitmap each came
  // from: a second bitmap whose name makes the same VIF would overwrite it.
  std::map<std::string, std::string> written;
  for (const host::DirEntry& entry : found) {
    host::ConsoleWrite("Converting : " + entry.name + " ... ");
    host::ConsoleFlush();
    std::string vifName = VifName(entry.name);
    if (size_t dot = entry.name.find('.'); std::min(dot, entry.name.size()) > 8)
      Warn(entry.name, "output name cut to 8 characters: " + vifName);
    if (version == 1 || version == 2) WarnAboutInput(entry, version);
    auto [first, isNew] = written.emplace(AsciiUpper(vifName), entry.name);
    if (!isNew) {
      host::ConsoleWriteLine("Unable to write file");
      Stop(entry.name + " and " + first->second + " both make " + vifName);
    }
    // No bitmap of the run, read already or still to come, is written over.
    uint64_t device = 0, inode = 0;
    if (host::FileIdentity(vifName, device, inode)) {
      for (const host::DirEntry& input : found) {
        if (input.device != device || input.inode != inode) continue;
        host::ConsoleWriteLine("Unable to write file");
        Stop(vifName + ": same file as the bitmap " + input.name);
      }
    }
    VifWriter out(vifName);
    out.Write(header);
    const host::HostPath& path = entry.path;
    if (version == 1) {
      std::unique_ptr<RasterImage> image = LoadRasterBmp(path);
      if (!image) Stop("Unable to open file");
      WriteRaster(out, *image);
    } else if (version == 2) {
      std::unique_ptr<BitplanedImage> image = LoadBitplanedBmp(path);
      if (!image) Stop("Unable to open file");
      WriteBitplaned(out, *image);
    }
    out.Commit();
    host::ConsoleWriteLine("Done.");
  }
  host::ConsoleWriteLine("KMT Operation complete...");
}
