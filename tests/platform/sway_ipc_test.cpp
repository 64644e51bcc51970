// The free area of an output as sway tells it: the answers' reading, and the
// IPC exchange against a stand-in socket.
#include "platform/linux/sway_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using platform::Rect;

// Two outputs; a bar at the top of the first.
constexpr const char* kOutputs = R"([
  {"name": "HEADLESS-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1600, "height": 1000},
   "current_workspace": "1"},
  {"name": "HEADLESS-2", "active": true, "rect": {"x": 1600, "y": 0, "width": 1920, "height": 1080},
   "current_workspace": "3"}])";
constexpr const char* kWorkspaces = R"([
  {"name": "1", "output": "HEADLESS-1", "visible": true, "rect": {"x": 0, "y": 32, "width": 1600, "height": 968}},
  {"name": "2", "output": "HEADLESS-2", "visible": false, "rect": {"x": 1600, "y": 0, "width": 1920, "height": 1000}},
  {"name": "3", "output": "HEADLESS-2", "visible": true, "rect": {"x": 1600, "y": 0, "width": 1920, "height": 1040}}])";

TEST(SwayWorkArea, FromTheWorkspaceShownOnTheOutput) {
  struct Case {
    const char* name;
    Rect output;
    const char* outputs;
    const char* workspaces;
    std::optional<Rect> want;
  };
  const std::vector<Case> cases = {
      {"bar at the top", {0, 0, 1600, 1000}, kOutputs, kWorkspaces, Rect{0, 32, 1600, 968}},
      {"second output, its shown workspace", {1600, 0, 1920, 1080}, kOutputs, kWorkspaces, Rect{1600, 0, 1920, 1040}},
      {"no such output", {0, 0, 1280, 800}, kOutputs, kWorkspaces, std::nullopt},
      {"not JSON", {0, 0, 1600, 1000}, "{", kWorkspaces, std::nullopt},
      {"a workspace larger than its output",
       {0, 0, 1600, 1000},
       kOutputs,
       R"([{"name": "1", "output": "HEADLESS-1", "rect": {"x": 0, "y": 0, "width": 1600, "height": 1200}}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::SwayWorkAreaFrom(c.output, c.outputs, c.workspaces), c.want);
  }
}

// A stand-in for sway's socket: answers each request with its payload.
TEST(SwayWorkArea, AsksOverTheSocket) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("sway-ipc-test-" + std::to_string(::getpid()))).string();
  ::unlink(path.c_str());
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::vector<uint32_t> asked;
  std::thread t([&] {
    const int c = ::accept(server, nullptr, nullptr);
    char head[14];
    while (::recv(c, head, sizeof head, MSG_WAITALL) == sizeof head) {
      uint32_t type = 0;
      std::memcpy(&type, head + 10, 4);
      asked.push_back(type);
      const std::string body = type == 3 ? kOutputs : kWorkspaces;
      const auto n = static_cast<uint32_t>(body.size());
      std::memcpy(head + 6, &n, 4);
      (void)!::send(c, head, sizeof head, 0);
      (void)!::send(c, body.data(), body.size(), 0);
    }
    ::close(c);
  });
  EXPECT_EQ(platform::SwayWorkArea({0, 0, 1600, 1000}, path), (Rect{0, 32, 1600, 968}));
  t.join();
  EXPECT_EQ(asked, (std::vector<uint32_t>{3, 1}));  // outputs, then workspaces
  ::close(server);
  ::unlink(path.c_str());

  // Nobody there.
  EXPECT_EQ(platform::SwayWorkArea({0, 0, 1600, 1000}, path), std::nullopt);
}

}  // namespace
