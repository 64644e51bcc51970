#include "core/serve.h"

#include <fstream>
#include <sstream>

#include "core/content_type.h"
#include "core/http.h"

namespace core {

bool IsAPIPath(std::string_view path) { return path.substr(0, 5) == "/api/"; }

HandlerFunc RouteAPI(HandlerFunc api, HandlerFunc files) {
  return [api = std::move(api), files = std::move(files)](const Request& r) {
    return IsAPIPath(r.path) ? api(r) : files(r);
  };
}

FileSource EmbeddedFiles(std::function<const Asset*(std::string_view)> find) {
  return [find = std::move(find)](std::string_view path) -> std::optional<File> {
    const Asset* a = find(path);
    if (!a) return std::nullopt;
    return File{std::string(a->contentType), std::string(a->data)};
  };
}

FileSource FolderFiles(std::filesystem::path dir) {
  return [dir = std::move(dir)](std::string_view path) -> std::optional<File> {
    std::string p = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);
    // No segment may climb out of the folder, and only regular files are served.
    std::filesystem::path rel = std::filesystem::path(p).relative_path().lexically_normal();
    if (p.find('\0') != std::string::npos || rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::filesystem::path full = dir / rel;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
    std::ifstream in(full, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (!in) return std::nullopt;
    return File{std::string(ContentTypeFor(full.string())), buf.str()};
  };
}

HandlerFunc ServeFiles(FileSource source) {
  return [source = std::move(source)](const Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
      Response resp = PlainText(405, "405 Method Not Allowed");
      resp.headers.Set("Allow", "GET, HEAD");
      return resp;
    }
    std::optional<File> f = source(r.path);
    if (!f) return PlainText(404, "404 Not Found");
    Response resp;
    resp.headers.Set("Content-Type", f->contentType);
    const bool hashed = r.path.rfind("/assets/", 0) == 0;
    resp.headers.Set("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
    if (r.method == "GET") resp.body = std::move(f->data);
    return resp;
  };
}

}  // namespace core
