// Helper of the desktop smoke test: signs a data directory in to the
// simulator the way a user's browser would, talks to the simulator's test
// controls, looks for listening sockets of a process, and finds a colour in
// a screenshot (the tray icon in a panel, a pop-up over the background),
// and takes one on KWin.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <httplib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/client.h"
#include "cloud/signin.h"

namespace {

struct URL {
  std::string origin;  // scheme://host:port
  std::string target;  // path and query
};

URL split(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {url, "/"};
  return {url.substr(0, slash), url.substr(slash)};
}

std::string formEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// What a user does in the browser: open the consent page, allow read and
// write for the first workspace, follow the redirect back to the app.
void consent(const std::string& authorizeURL) {
  const URL u = split(authorizeURL);
  httplib::Client sim(u.origin);
  sim.set_url_encode(false);  // the URL is already encoded
  auto page = sim.Get(u.target);
  if (!page || page->status != 200) {
    std::cerr << "helper: consent page " << authorizeURL << ": "
              << (page ? std::to_string(page->status) + " " + page->body.substr(0, 300) : "no answer") << "\n";
    return;
  }
  std::smatch m1, m2;
  std::regex consentRe("name=\"consent\" value=\"([^\"]+)\"");
  std::regex workspaceRe("<option value=\"([^\"]+)\"");
  if (!std::regex_search(page->body, m1, consentRe) || !std::regex_search(page->body, m2, workspaceRe)) {
    std::cerr << "helper: no consent form\n";
    return;
  }
  const std::string form =
      "consent=" + formEscape(m1[1]) + "&workspace_id=" + formEscape(m2[1]) + "&access=write&decision=allow";
  auto answer = sim.Post("/oauth/authorize", form, "application/x-www-form-urlencoded");
  if (!answer || answer->status / 100 != 3) {
    std::cerr << "helper: consent refused\n";
    return;
  }
  const URL back = split(answer->get_header_value("Location"));
  httplib::Client app(back.origin);
  app.set_url_encode(false);
  app.Get(back.target);
}

int signin(const std::string& site, const std::string& dir) {
  auto client = cloud::NewClient(site, dir);
  auto signIn = std::make_shared<cloud::BrowserSignIn>(client, [](const std::string& url) {
    std::thread(consent, url).detach();
    return core::Error();
  });
  signIn->StartLogin(false);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (client->Account().signedIn) return 0;
    if (signIn->Login().status == "error") break;
  }
  std::cerr << "helper: sign-in failed: " << signIn->Login().error << "\n";
  return 1;
}

int request(const std::string& method, const std::string& url, const std::string& body) {
  const URL u = split(url);
  httplib::Client c(u.origin);
  auto r = method == "GET" ? c.Get(u.target) : c.Post(u.target, body, "application/json");
  if (!r) {
    std::cerr << "helper: " << method << " " << url << ": no answer\n";
    return 1;
  }
  std::cout << r->body << std::endl;
  return r->status < 300 ? 0 : 1;
}

// Socket inodes of the process that are listening TCP sockets.
int listening(const std::string& pid) {
  std::set<std::string> inodes;
  const std::string fdDir = "/proc/" + pid + "/fd";
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(fdDir, ec)) {
    std::error_code ec2;
    const std::string target = std::filesystem::read_symlink(e.path(), ec2).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  if (ec) {
    std::cerr << "helper: " << fdDir << ": " << ec.message() << "\n";
    return 2;
  }
  int found = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) {
        std::cout << "listening on " << local << "\n";
        ++found;
      }
    }
  }
  return found ? 0 : 1;
}

// Pixels of `hex` (RRGGBB, each channel within `tol`) inside the rectangle:
// prints how many, their centre and their bounds (left top right bottom),
// exits 0 when there are any.
int pixels(const char* file, int x0, int y0, int w, int h, const std::string& hex, int tol) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file)) {
    std::cerr << "helper: " << file << ": " << img.message << "\n";
    return 2;
  }
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    std::cerr << "helper: " << file << ": " << img.message << "\n";
    return 2;
  }
  // "!RRGGBB" counts the pixels of any other colour (what covers a plain background).
  const bool other = !hex.empty() && hex[0] == '!';
  const long want = std::strtol(hex.c_str() + (other ? 1 : 0), nullptr, 16);
  const int r = (want >> 16) & 255, g = (want >> 8) & 255, b = want & 255;
  long count = 0, sx = 0, sy = 0;
  int minX = x0 + w, minY = y0 + h, maxX = x0, maxY = y0;
  for (int y = std::max(0, y0); y < std::min<int>(img.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min<int>(img.width, x0 + w); ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * img.width + x) * 3];
      const bool near = std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
      if (near != other) {
        ++count;
        sx += x;
        sy += y;
        minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
      }
    }
  }
  std::cout << count;
  if (count)
    std::cout << " " << sx / count << " " << sy / count << " " << minX << " " << minY << " " << maxX << " " << maxY;
  std::cout << "\n";
  return count ? 0 : 1;
}

// The whole screen through KWin's ScreenShot2 interface, written as a PNG.
// KWin writes the raw image into a pipe that comes with the call.
int kwinShot(const char* file) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  int fds[2];
  if (!bus || pipe(fds) != 0) {
    std::cerr << "helper: no session bus or pipe\n";
    return 2;
  }
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveScreen",
      g_variant_new("(a{sv}h)", &opts, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, list, nullptr,
      nullptr, &err);
  g_object_unref(list);  // closes our copy of the write end: the read below ends when KWin's does
  if (!reply) {
    std::cerr << "helper: KWin's screenshot: " << err->message << "\n";
    close(fds[0]);
    return 2;
  }
  GVariant* info = g_variant_get_child_value(reply, 0);
  guint32 width = 0, height = 0, stride = 0, format = 0;
  g_variant_lookup(info, "width", "u", &width);
  g_variant_lookup(info, "height", "u", &height);
  g_variant_lookup(info, "stride", "u", &stride);
  g_variant_lookup(info, "format", "u", &format);
  g_variant_unref(info);
  g_variant_unref(reply);
  std::vector<unsigned char> raw;
  unsigned char buf[1 << 16];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) raw.insert(raw.end(), buf, buf + n);
  close(fds[0]);
  if (width == 0 || raw.size() < static_cast<size_t>(stride) * height) {
    std::cerr << "helper: KWin's screenshot is short: " << raw.size() << " bytes\n";
    return 2;
  }
  // QImage's 32-bit formats: 4 to 6 hold ARGB words (B G R A in memory), 17 to 19 R G B A bytes.
  const bool words = format >= 4 && format <= 6;
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (guint32 y = 0; y < height; ++y) {
    for (guint32 x = 0; x < width; ++x) {
      const unsigned char* p = &raw[static_cast<size_t>(y) * stride + x * 4];
      unsigned char* d = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      d[0] = words ? p[2] : p[0];
      d[1] = p[1];
      d[2] = words ? p[0] : p[2];
    }
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, file, 0, rgb.data(), 0, nullptr)) {
    std::cerr << "helper: " << file << ": " << img.message << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "signin" && argc == 4) return signin(argv[2], argv[3]);
  if (cmd == "get" && argc == 3) return request("GET", argv[2], "");
  if (cmd == "post" && argc == 4) return request("POST", argv[2], argv[3]);
  if (cmd == "listening" && argc == 3) return listening(argv[2]);
  if (cmd == "kwin-shot" && argc == 3) return kwinShot(argv[2]);
  if (cmd == "pixels" && argc >= 8) {
    return pixels(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), argv[7],
                  argc > 8 ? std::atoi(argv[8]) : 24);
  }
  std::cerr << "usage: helper signin SITE DIR | get URL | post URL JSON | listening PID |\n"
               "              pixels PNG X Y W H [!]RRGGBB [TOLERANCE] | kwin-shot PNG\n";
  return 2;
}
