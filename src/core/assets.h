#pragma once
// The dashboard's files, carried inside the executable. The table is generated
// at build time from frontend/dist (see cmake/Embed.cmake) and linked into the
// programs that serve it.
#include <span>
#include <string_view>

namespace core {

struct Asset {
  std::string_view path;         // "/index.html", "/assets/index-3f2a.js"
  std::string_view contentType;  // "text/html; charset=utf-8"
  std::string_view data;
};

std::span<const Asset> Assets();
// The file for a request path; "/" means "/index.html". Null when absent.
const Asset* FindAsset(std::string_view path);

}  // namespace core
