#pragma once
// One local API service for a fuzz target's whole run: signed out (so nothing
// reaches the network), its folder a fresh temporary one, and a browser that
// only remembers the last address it was asked to open.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cloud/local_api.h"

namespace fuzz {

struct Fixture {
  std::shared_ptr<cloud::Session> svc;
  core::HandlerFunc handler;
  std::string opened;  // the last address given to the browser

  static Fixture& Get() {
    static Fixture* f = [] {
      auto* f = new Fixture;
      char tmpl[] = "/tmp/tarnwick-fuzz-XXXXXX";
      const char* dir = mkdtemp(tmpl);
      if (!dir) std::abort();
      auto made = cloud::NewSession(
          "http://127.0.0.1:9", dir,
          [f](const std::string& url) -> core::Error {
            f->opened = url;
            return {};
          },
          nullptr);
      if (!made.Ok()) std::abort();
      f->svc = made.value;
      f->handler = f->svc->MakeHandler(app::Actions{});
      return f;
    }();
    return *f;
  }
};

[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

}  // namespace fuzz
