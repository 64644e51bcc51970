// Writes the application icon, drawn by the icon module, as the hicolor theme
// files <out>/hicolor/NxN/apps/tarnwick.png for each size given.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "icon/icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <out-dir> <size>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || n < 1 || n > 1024) {
      std::fprintf(stderr, "icongen: bad size %s\n", argv[i]);
      return 2;
    }
    const std::string dim = std::to_string(n) + "x" + std::to_string(n);
    const std::filesystem::path dir = out / "hicolor" / dim / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "icongen: %s: %s\n", dir.c_str(), ec.message().c_str());
      return 1;
    }
    const auto png = icon::PNG(static_cast<int>(n), false);
    const std::filesystem::path file = dir / "tarnwick.png";
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    f.close();
    if (png.empty() || !f) {
      std::fprintf(stderr, "icongen: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
