#include "platform/linux/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace platform {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kGetWorkspaces = 1;
constexpr uint32_t kGetOutputs = 3;
// Answers are small; a larger one is not sway's.
constexpr uint32_t kMaxAnswer = 4u << 20;

bool sendAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool recvAll(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One request on a connection; the answer's payload, or none.
std::optional<std::string> ask(int fd, uint32_t type) {
  char head[14];
  std::memcpy(head, kMagic, 6);
  const uint32_t len = 0;
  std::memcpy(head + 6, &len, 4);
  std::memcpy(head + 10, &type, 4);
  if (!sendAll(fd, head, sizeof head) || !recvAll(fd, head, sizeof head)) return std::nullopt;
  if (std::memcmp(head, kMagic, 6) != 0) return std::nullopt;
  uint32_t n = 0, got = 0;
  std::memcpy(&n, head + 6, 4);
  std::memcpy(&got, head + 10, 4);
  if (got != type || n > kMaxAnswer) return std::nullopt;
  std::string body(n, '\0');
  if (!recvAll(fd, body.data(), n)) return std::nullopt;
  return body;
}

std::optional<Rect> rectOf(const nlohmann::json& j) {
  const auto it = j.find("rect");
  if (it == j.end() || !it->is_object()) return std::nullopt;
  Rect r;
  r.x = it->value("x", 0);
  r.y = it->value("y", 0);
  r.width = it->value("width", 0);
  r.height = it->value("height", 0);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

}  // namespace

std::optional<Rect> SwayWorkAreaFrom(const Rect& output, const std::string& outputsJSON,
                                     const std::string& workspacesJSON) {
  const auto outputs = nlohmann::json::parse(outputsJSON, nullptr, false);
  const auto workspaces = nlohmann::json::parse(workspacesJSON, nullptr, false);
  if (!outputs.is_array() || !workspaces.is_array()) return std::nullopt;
  std::string name, current;
  for (const auto& o : outputs) {
    if (!o.is_object() || rectOf(o) != output) continue;
    name = o.value("name", "");
    current = o.value("current_workspace", "");
    break;
  }
  if (name.empty()) return std::nullopt;
  for (const auto& w : workspaces) {
    if (!w.is_object() || w.value("output", "") != name) continue;
    if (!current.empty() ? w.value("name", "") != current : !w.value("visible", false)) continue;
    const auto r = rectOf(w);
    // Inside the output, or it is not the free part of it.
    if (r && r->x >= output.x && r->y >= output.y && r->Right() <= output.Right() && r->Bottom() <= output.Bottom()) {
      return r;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Rect> SwayWorkArea(const Rect& output, const std::string& socketPath) {
  std::string path = socketPath;
  if (path.empty()) {
    const char* env = std::getenv("SWAYSOCK");
    if (!env || !*env) return std::nullopt;
    path = env;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Asked on a click: a compositor that does not answer at once is not waited for.
  timeval limit{0, 300 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::optional<Rect> area;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    const auto outputs = ask(fd, kGetOutputs);
    const auto workspaces = outputs ? ask(fd, kGetWorkspaces) : std::nullopt;
    if (workspaces) area = SwayWorkAreaFrom(output, *outputs, *workspaces);
  }
  ::close(fd);
  return area;
}

}  // namespace platform
