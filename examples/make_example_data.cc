// Makes the generated inputs of the example project: the resource container
// that supplies the identifiers of the help text's images, sounds and fonts
// (the kit itself only creates empty containers), and a few 4-bit and 8-bit
// bitmaps.
//
//   make_example_data OUTDIR
//     OUTDIR/game.rif, OUTDIR/art4/*.bmp, OUTDIR/art8/*.bmp
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/bmp_writer.h"
#include "tests/support/rif_writer.h"

namespace fs = std::filesystem;

namespace {

// The container of the help text's images, sounds and font, all listed.
std::string Container() {
  struct Resource {
    uint8_t type;
    uint16_t id;
    const char* name;
    std::string data;
  };
  const std::vector<Resource> resources = {
      {1, 10, "LOGO", std::string(64, 'L')},      {1, 11, "MAPPIC", std::string(96, 'M')},
      {2, 20, "BEEP", std::string(32, 'B')},      {2, 21, "THEME", std::string(128, 'T')},
      {3, 30, "TitleFont", std::string(48, 'F')},
  };
  std::string c = rif::Header();
  for (const auto& r : resources) c += rif::Entry(r.type, r.id, 0, r.name, r.data);
  return c;
}

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_example_data OUTDIR\n", stdout);
    return 1;
  }
  fs::path out = argv[1];
  Write(out / "game.rif", Container());
  Write(out / "art4" / "logo.bmp",
        bmp::Bitmap(64, 32, 4, [](int x, int y) { return (x / 8 + y / 8) % 16; }));
  Write(out / "art4" / "icons.bmp",
        bmp::Bitmap(30, 20, 4, [](int x, int y) { return (x * y) % 16; }));
  Write(out / "art8" / "title.bmp",
        bmp::Bitmap(80, 50, 8, [](int x, int y) { return (x + 2 * y) % 256; }));
  Write(out / "art8" / "tiles.bmp",
        bmp::Bitmap(33, 33, 8, [](int x, int y) { return ((x / 11) ^ (y / 11)) * 40; }));
  return 0;
}
