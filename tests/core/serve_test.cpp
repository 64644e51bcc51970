// The dashboard's pages: API routing and file serving, shared by the agent
// and the development server.
#include "core/serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(RouteAPI, DispatchesOnThePathAlone) {
  struct Case {
    std::string path, query;
    bool api;
  };
  const std::vector<Case> cases = {
      {"/api/state", "", true},
      {"/api/", "", true},
      {"/api/v1/monitors", "page=2", true},
      {"/api", "", false},
      {"/apix", "", false},
      {"/api.json", "", false},
      {"/API/state", "", false},
      {"/index.html", "", false},
      {"/", "view=tray", false},
      {"/assets/index.js", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    core::Request seen;
    std::string who;
    auto h = core::RouteAPI(
        [&](const core::Request& r) {
          who = "api";
          seen = r;
          return core::Response{};
        },
        [&](const core::Request& r) {
          who = "files";
          seen = r;
          return core::Response{};
        });
    core::Request r;
    r.method = "PUT";
    r.path = c.path;
    r.rawQuery = c.query;
    r.headers.Set("Content-Type", "application/json");
    r.body = R"({"notify":false})";
    h(r);
    EXPECT_EQ(who, c.api ? "api" : "files");
    // The request goes on whole.
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.rawQuery, c.query);
    EXPECT_EQ(seen.body, r.body);
    EXPECT_EQ(seen.headers.GetOr("content-type"), "application/json");
  }
}

TEST(ServeFiles, EmbeddedFilesByMethodAndPath) {
  static const core::Asset index{"/index.html", "text/html; charset=utf-8", "<html></html>"};
  static const core::Asset script{"/assets/app-1a2b.js", "text/javascript", "x()"};
  auto h = core::ServeFiles(core::EmbeddedFiles([](std::string_view p) -> const core::Asset* {
    if (p == "/" || p == "/index.html") return &index;
    if (p == script.path) return &script;
    return nullptr;
  }));
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/", 200, "<html></html>"},
      {"GET", "/index.html", 200, "<html></html>"},
      {"HEAD", "/index.html", 200, ""},
      {"GET", "/assets/app-1a2b.js", 200, "x()"},
      {"GET", "/nope.css", 404, "404 Not Found\n"},
      {"POST", "/index.html", 405, "405 Method Not Allowed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    core::Request r;
    r.method = c.method;
    r.path = c.path;
    auto resp = h(r);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.body);
  }
  core::Request r;
  r.path = "/index.html";
  EXPECT_EQ(h(r).headers.GetOr("Content-Type"), "text/html; charset=utf-8");
}

TEST(ServeFiles, FolderFilesStayInsideTheFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("serve-test-" + std::to_string(::getpid()));
  fs::create_directories(root / "dist" / "assets");
  std::ofstream(root / "dist" / "index.html") << "<p>index</p>";
  std::ofstream(root / "dist" / "assets" / "a.css") << "p{}";
  std::ofstream(root / "secret.txt") << "secret";
  auto h = core::ServeFiles(core::FolderFiles(root / "dist"));
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/", 200, "<p>index</p>"},
      {"/assets/a.css", 200, "p{}"},
      {"/../secret.txt", 404, "404 Not Found\n"},
      {"/assets/../../secret.txt", 404, "404 Not Found\n"},
      {"/assets", 404, "404 Not Found\n"},  // a folder is not a file
      {std::string("/index.html\0x", 13), 404, "404 Not Found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    core::Request r;
    r.method = "GET";
    r.path = c.path;
    auto resp = h(r);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.body);
  }
  fs::remove_all(root);
}

}  // namespace
