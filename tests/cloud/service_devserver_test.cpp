// tarnwick-devserver as a process: it listens on loopback only, answers only
// its own Host, refuses changing requests from other origins, logs what the
// shell would do, and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_service.h"

// Runs the real binary as a child process with both output streams on pipes. The fixture prepares
// the environment first, since the child takes it over when it is spawned. A test then reads the
// port and the key from the first line of output, which has to happen before it can connect,
// because port 0 leaves the choice to the system. It sends requests over HTTP and finally searches
// standard error for the actions that were logged.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// The build puts the devserver's path in, and builds it before this test.
std::string devserverPath() { return TARNWICK_DEVSERVER_PATH; }

// Owns one child and the read ends of its two pipes. exited_ is set once Wait has collected the
// child; after that its pid may belong to another process, so the destructor must not signal it.
class Devserver {
 public:
  explicit Devserver(std::vector<std::string> args) {
    int out[2], err[2];
    // With O_CLOEXEC the child keeps only the copies that dup2 puts on 1 and 2, not the original
    // pipe ends as well.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::string path = devserverPath();
    // The pointers lead into path and args, so both must stay alive and unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Without closing these write ends the parent would hold the pipes open itself, and a read
    // would never see end of file after the child has gone.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Devserver() {
    if (pid_ > 0 && !exited_) {
      // SIGKILL can't be caught or ignored, so the blocking waitpid that follows does return, and
      // no zombie is left behind.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads standard output until its first line (or the limit).
  std::string FirstLine(std::chrono::milliseconds limit = 10s) { return readUntil(out_, outBuf_, "\n", limit); }
  // Reads standard error until it holds `text` (or the limit); all of it so far.
  std::string StderrUntil(const std::string& text, std::chrono::milliseconds limit = 3s) {
    return readUntil(err_, errBuf_, text, limit);
  }
  // Sends SIGTERM (unless it already ended) and returns the exit status, or -1.
  int Wait(bool terminate, std::chrono::milliseconds limit = 5s) {
    if (terminate) kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      // WNOHANG returns 0 while the child is still running, hence the polling every 10 ms. Death
      // by a signal and running out of time both give -1, but only the first sets exited_, so a
      // child that timed out is still killed by the destructor.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  // buf belongs to the stream and grows over several calls, so text that was read earlier is found
  // at once. It is returned on time-out and end of file too, so the caller has to check what it
  // holds.
  static std::string readUntil(int fd, std::string& buf, const std::string& text, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // Searches the whole buffer each time, which also finds a text split over two reads.
    while (buf.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return buf;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string outBuf_, errBuf_;
};

class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(devserverPath())) << devserverPath() << " is missing";
    // Must be set before a Devserver is built. The address comes back in the state's "site" and in
    // the logged "open:" line.
    setenv("TARNWICK_URL", "http://127.0.0.1:9", 1);
  }
  support::TempHome home;
};

TEST_F(DevserverTest, GuardsItsHostAndOriginAndLogsTheShellsActions) {
  Devserver dev({"--listen", "127.0.0.1:0"});
  std::string line = dev.FirstLine();
  const std::string prefix = "tarnwick-devserver listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // stoi stops at the first character that isn't a digit, so "40123/?key=..." gives 40123.
  int port = std::stoi(line.substr(prefix.size()));
  const std::string self = "127.0.0.1:" + std::to_string(port), origin = "http://" + self;
  const std::string keyAt = "/?key=";
  ASSERT_NE(line.find(keyAt), std::string::npos) << line;
  std::string secret = line.substr(line.find(keyAt) + keyAt.size());
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  EXPECT_EQ(secret.size(), 64u);

  httplib::Client c("127.0.0.1", port);
  // Without the secret the API answers nothing, not even to a process that sends no Origin.
  for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"Cookie", "tarnwick_dev=guess"}},
                                    httplib::Headers{{"Cookie", "tarnwick_dev=" + secret.substr(1)}}}) {
    // The three tries are no cookie, a wrong value and the secret without its first character. A
    // read and a change are both refused for each.
    auto state = c.Get("/api/state", h);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 401);
    EXPECT_EQ(state->body.find("\"site\""), std::string::npos);
    auto del = c.Delete("/api/v1/monitors/m1", h);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 401);
  }
  // The page load with the key hands out the cookie.
  auto page = c.Get("/?key=" + secret);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Set-Cookie"), "tarnwick_dev=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_FALSE(c.Get("/?key=guess")->has_header("Set-Cookie"));
  // Default headers go out with every later request, so this has to wait until the tries without
  // the secret are done. The other cookie in front makes the server pick out its own.
  c.set_default_headers({{"Cookie", "theme=dark; tarnwick_dev=" + secret}});

  auto state = c.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_NE(state->body.find(R"("site":"http://127.0.0.1:9")"), std::string::npos);

  // Another name for this address, as a rebinding page would use.
  auto foreignHost = c.Get("/api/state", {{"Host", "attacker.example:" + std::to_string(port)}});
  ASSERT_TRUE(foreignHost);
  // The valid cookie was sent along, so the refusal is due to the Host alone.
  EXPECT_EQ(foreignHost->status, 421);

  auto foreignOrigin = c.Post("/api/show", {{"Origin", "https://attacker.example"}}, "", "text/plain");
  ASSERT_TRUE(foreignOrigin);
  EXPECT_EQ(foreignOrigin->status, 403);
  // Browsers send "null" for pages without a usable origin, such as sandboxed frames; it counts as
  // foreign.
  auto nullOrigin = c.Post("/api/open", {{"Origin", "null"}}, R"({"path":"/pricing"})", "application/json");
  ASSERT_TRUE(nullOrigin);
  EXPECT_EQ(nullOrigin->status, 403);

  auto own = c.Post("/api/show", {{"Origin", origin}}, "", "text/plain");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 204);
  // No Origin at all is accepted, as long as the cookie is right.
  auto open = c.Post("/api/open", R"({"path":"/pricing"})", "application/json");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, 204);
  auto autostart = c.Put("/api/settings", R"({"start_with_windows":false,"notify":true})", "application/json");
  ASSERT_TRUE(autostart);
  EXPECT_EQ(autostart->status, 200);
  auto test = c.Post("/api/test-notification", "", "text/plain");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->status, 204);

  // The notification was requested last, so once its line is there the earlier ones have been read
  // too.
  std::string err = dev.StderrUntil("test notification");
  EXPECT_NE(err.find("show dashboard"), std::string::npos) << err;
  // The first and the last match being the same means exactly one line: the accepted call was
  // logged and the foreign one was not.
  EXPECT_EQ(err.find("show dashboard"), err.rfind("show dashboard")) << "the refused request was acted on:\n" << err;
  EXPECT_NE(err.find("open: http://127.0.0.1:9/pricing"), std::string::npos) << err;
  EXPECT_EQ(err.find("open: http://127.0.0.1:9/pricing"), err.rfind("open: http://127.0.0.1:9/pricing")) << err;
  EXPECT_NE(err.find("autostart: off"), std::string::npos) << err;

  // Zero needs a regular exit; a child simply killed by SIGTERM would give -1.
  EXPECT_EQ(dev.Wait(true), 0);
}

TEST_F(DevserverTest, RefusesToListenBeyondLoopback) {
  // Even "localhost" is refused: it is a name, and only the literal address is accepted.
  for (std::string addr : {"0.0.0.0:0", "192.168.1.10:8080", "[::]:0", "localhost:0"}) {
    SCOPED_TRACE(addr);
    Devserver dev({"--listen", addr});
    // No signal is sent, as the refusal happens at start-up. What the child wrote stays in the
    // pipe after it ends, so the message can still be read.
    EXPECT_NE(dev.Wait(false), 0);
    EXPECT_NE(dev.StderrUntil("loopback").find("only the loopback address 127.0.0.1"), std::string::npos);
  }
}

}  // namespace
