#pragma once
// The dashboard's pages as both the agent's web views and the development
// server see them: requests under "/api/" go to the local API, every other
// request to the dashboard's files, embedded in the executable or read from a
// folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/assets.h"
#include "core/router.h"

namespace core {

// True for "/api/" and every path below it; "/api" and "/apix" are pages.
bool IsAPIPath(std::string_view path);

// Requests under "/api/" to `api`, all others to `files`.
HandlerFunc RouteAPI(HandlerFunc api, HandlerFunc files);

// One file of the dashboard.
struct File {
  std::string contentType;
  std::string data;
};
// Finds the file for a decoded request path ("/" is the index page); none
// when there is no such file.
using FileSource = std::function<std::optional<File>(std::string_view path)>;

// The files embedded in the executable (core::FindAsset in the agent).
FileSource EmbeddedFiles(std::function<const Asset*(std::string_view)> find);
// The regular files below `dir`; no path climbs out of it.
FileSource FolderFiles(std::filesystem::path dir);

// Serves the files of `source`: GET and HEAD only. The built script and style
// files carry a content hash in their names and may be cached for good.
HandlerFunc ServeFiles(FileSource source);

}  // namespace core
