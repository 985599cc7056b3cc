// Draws the program's icon for the desktop: the full sight glass with its
// bolts lit, as a PNG of the size asked for.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "internal/menubar/bar.h"
#include "internal/menubar/glass.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarnbrook-icon SIZE FILE\n");
    return 2;
  }
  using namespace tb::menubar;
  const int size = std::atoi(argv[1]);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "tarnbrook-icon: size %s is not from 16 to 1024\n", argv[1]);
    return 2;
  }
  Bolts bolts;
  bolts.fill(1.0);
  const double surface = LevelOf(Fill::kFull);
  auto pixels = Render(size, [&](double x, double y) { return GlassAt(x, y, surface, bolts); });
  std::ofstream out(argv[2], std::ios::binary);
  out << EncodePng(pixels);
  out.close();
  if (!out) {
    std::fprintf(stderr, "tarnbrook-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
