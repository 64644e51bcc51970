// Packs PNG images into a Windows .ico file (each entry stored as PNG, as
// Windows reads them since Vista): icogen OUT.ico A.png B.png ...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icogen OUT.ico IMAGE.png...\n");
    return 2;
  }
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature, then IHDR with the width and height.
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0) {
      std::fprintf(stderr, "icogen: %s is not a PNG image\n", argv[i]);
      return 1;
    }
    const uint32_t w = be32(data, 16), h = be32(data, 20);
    if (w == 0 || h == 0 || w > 256 || h > 256) {
      std::fprintf(stderr, "icogen: %s: an icon image is 1 to 256 pixels wide and high\n", argv[i]);
      return 1;
    }
    images.push_back(std::move(data));
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const std::string& img : images) {
    const uint32_t w = be32(img, 16), h = be32(img, 20);
    out.push_back(static_cast<char>(w == 256 ? 0 : w));  // 0 stands for 256
    out.push_back(static_cast<char>(h == 256 ? 0 : h));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<uint32_t>(img.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(img.size());
  }
  for (const std::string& img : images) out += img;
  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!f) {
      std::fprintf(stderr, "icogen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "icogen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
