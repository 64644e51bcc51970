// Writes the application icon, drawn by the icon module, as the hicolor theme
// files <out>/hicolor/NxN/apps/tarnwick.png for each size given, and the same
// circles as <out>/hicolor/scalable/apps/tarnwick.svg.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "icon/icon.h"

namespace {

bool writeFile(const std::filesystem::path& file, const char* data, size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "icongen: %s: %s\n", file.parent_path().c_str(), ec.message().c_str());
    return false;
  }
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(data, static_cast<std::streamsize>(size));
  f.close();
  if (size == 0 || !f) {
    std::fprintf(stderr, "icongen: cannot write %s\n", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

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
    const auto png = icon::PNG(static_cast<int>(n), false);
    if (!writeFile(out / "hicolor" / dim / "apps" / "tarnwick.png", reinterpret_cast<const char*>(png.data()),
                   png.size())) {
      return 1;
    }
  }
  const std::string svg = icon::SVG(false);
  if (!writeFile(out / "hicolor" / "scalable" / "apps" / "tarnwick.svg", svg.data(), svg.size())) return 1;
  return 0;
}
