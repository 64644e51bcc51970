// The single-instance lock and the hand-over across real processes: this
// executable starts copies of itself as the running agent and as later
// launches, and writes to the hand-over pipe itself as another program would.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/gui/instance.h"
#include "platform/windows/gui/toast.h"
#include "platform/windows/wide.h"

namespace {

using platform::win::InstanceLock;
using platform::win::Narrow;
using platform::win::Widen;

std::wstring selfPath() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

// Starts this executable with `args` (quoted simply: the tests pass no quotes).
HANDLE spawn(const std::vector<std::string>& args) {
  std::wstring cmd = L"\"" + selfPath() + L"\"";
  for (const std::string& a : args) cmd += L" \"" + Widen(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Generous: the first process in a cold Wine prefix takes many seconds to start.
DWORD waitExit(HANDLE p, DWORD ms = 120000) {
  if (WaitForSingleObject(p, ms) != WAIT_OBJECT_0) {
    TerminateProcess(p, 99);
    CloseHandle(p);
    return 98;
  }
  DWORD code = 1;
  GetExitCodeProcess(p, &code);
  CloseHandle(p);
  return code;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string uniqueID(const char* what) {
  return std::string("com.tarnwick.test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

std::string tempFile(const char* what) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return Narrow(dir) + "tarnwick-" + what + "-" + std::to_string(GetCurrentProcessId()) + ".txt";
}

// The tests' lock files: a folder of their own in the temporary folder.
std::string lockFolder() {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return Narrow(dir) + "tarnwick-locks";
}

// The notification that the running agent of the tests raised.
constexpr const char* kRaisedID = "incident-7-1700000000";

// Child "primary ID READY OUT COUNT": takes the lock, raises one notification
// (kRaisedID, incident 7), signals READY (an event), writes each hand-over's
// arguments to OUT (one per line, "|" between hand-overs; a notification
// answer as the agent would take it, or "ignored") and ends after COUNT of them.
int runPrimary(const std::string& id, const std::string& ready, const std::string& out, int count) {
  auto lock = InstanceLock::Acquire(id, lockFolder());
  if (!lock.Ok() || !lock.value->Primary()) return 3;
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  int seen = 0;
  platform::Notification raised;
  raised.id = kRaisedID;
  raised.categoryID = "incident";
  raised.data = {{"incident_id", 7}};
  platform::win::RememberRaisedNotification(raised);
  auto err = lock.value->Listen([&](const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "--toast-activation") {
      auto r = platform::win::HandedOverToastAnswer(args[1]);
      f << (r ? "answer " + r->actionIdentifier + " " + r->id + " " + r->category + " " + r->userInfo.dump()
              : std::string("ignored"))
        << "\n";
    } else {
      for (const std::string& a : args) f << a << "\n";
    }
    f << "|\n";
    f.flush();
    if (++seen == count) PostQuitMessage(0);
  });
  if (err) return 4;
  HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, Widen(ready).c_str());
  if (!ev) return 5;
  SetEvent(ev);
  CloseHandle(ev);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

// Child "second ID ARGS...": a later launch; hands over and ends with 0, as the agent does.
int runSecond(const std::string& id, const std::vector<std::string>& args) {
  auto lock = InstanceLock::Acquire(id, lockFolder());
  if (!lock.Ok()) return 3;
  if (lock.value->Primary()) return 6;  // it should have found the running one
  return lock.value->HandOver(args, 10000) ? 7 : 0;
}

struct Primary {
  HANDLE process = nullptr;
  std::string out;
};

Primary startPrimary(const std::string& id, int count) {
  const std::string ready = "Local\\" + id + "-ready";
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, Widen(ready).c_str());
  Primary p;
  p.out = tempFile("handover");
  p.process = spawn({"primary", id, ready, p.out, std::to_string(count)});
  if (p.process && WaitForSingleObject(ev, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(p.process, 99);
    CloseHandle(p.process);
    p.process = nullptr;
  }
  CloseHandle(ev);
  return p;
}

TEST(InstanceLock, ALaterLaunchHandsItsArgumentsToTheRunningOneAndEndsWithZero) {
  const std::string id = uniqueID("handover");
  Primary p = startPrimary(id, 2);
  ASSERT_NE(p.process, nullptr);

  // With and without "--hidden"; a text with a blank and one beyond ASCII travel whole.
  EXPECT_EQ(waitExit(spawn({"second", id, "--hidden"})), 0u);
  EXPECT_EQ(waitExit(spawn({"second", id, "a b", "caf\xc3\xa9"})), 0u);
  EXPECT_EQ(waitExit(p.process), 0u);
  EXPECT_EQ(readFile(p.out), "--hidden\n|\na b\ncaf\xc3\xa9\n|\n");
  DeleteFileW(Widen(p.out).c_str());
}

TEST(InstanceLock, TheLockIsPerIdAndFreedWhenItsHolderEnds) {
  const std::string id = uniqueID("free");
  {
    auto first = InstanceLock::Acquire(id, lockFolder());
    ASSERT_TRUE(first.Ok()) << first.err.Message();
    EXPECT_TRUE(first.value->Primary());
    auto again = InstanceLock::Acquire(id, lockFolder());
    ASSERT_TRUE(again.Ok()) << again.err.Message();
    EXPECT_FALSE(again.value->Primary());
    auto other = InstanceLock::Acquire(id + "-other", lockFolder());
    ASSERT_TRUE(other.Ok()) << other.err.Message();
    EXPECT_TRUE(other.value->Primary());
  }
  auto after = InstanceLock::Acquire(id, lockFolder());
  ASSERT_TRUE(after.Ok()) << after.err.Message();
  EXPECT_TRUE(after.value->Primary());
}

// One agent per Windows user across all of the user's sessions: the lock is a
// file in the user's own local application data (no other user can make it
// first), held without sharing, and the hand-over pipe is named after the user.
TEST(InstanceLock, TheLockIsAFileOfTheUserHeldWithoutSharing) {
  const std::string id = uniqueID("user");
  auto lock = InstanceLock::Acquire(id);
  ASSERT_TRUE(lock.Ok()) << lock.err.Message();
  ASSERT_TRUE(lock.value->Primary());
  PWSTR base = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)));
  const std::wstring local = base;
  CoTaskMemFree(base);
  EXPECT_EQ(lock.value->Path(), local + L"\\" + Widen(id) + L"\\" + Widen(id) + L".lock");
  HANDLE h = CreateFileW(lock.value->Path().c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_NE(platform::win::PipeName(lock.value->Key()).find(lock.value->Key()), std::wstring::npos);
  EXPECT_NE(lock.value->Key().find(L"-S-1-"), std::wstring::npos) << "no user SID in the key";
}

// A lock file this user can't open is not "already running": the start fails
// with words the user can act on, and nothing is handed over. (A folder in its
// place stands for a file of another user: Wine, run as root here, grants
// every file's rights.)
TEST(InstanceLock, ALockThatCannotBeOpenedIsAnErrorNotAnotherInstance) {
  const std::string id = uniqueID("blocked");
  const std::string folder = lockFolder() + "\\" + id;
  CreateDirectoryW(Widen(lockFolder()).c_str(), nullptr);
  CreateDirectoryW(Widen(folder).c_str(), nullptr);
  const std::wstring path = Widen(folder + "\\" + id + ".lock");
  // What an earlier run (of the same process id) may have left.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  RemoveDirectoryW(path.c_str());
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  auto lock = InstanceLock::Acquire(id, folder);
  ASSERT_FALSE(lock.Ok()) << "taken as " << (lock.value->Primary() ? "the first instance" : "already running");
  EXPECT_TRUE(lock.err.Is(platform::win::errHeldByOther)) << lock.err.Message();
  EXPECT_NE(lock.err.Message().find(Narrow(path)), std::string::npos) << lock.err.Message();
  EXPECT_NE(lock.err.Message().find("another user or program"), std::string::npos) << lock.err.Message();
  RemoveDirectoryW(path.c_str());
}

TEST(InstanceLock, AHandOverWithNobodyListeningFailsAfterItsWait) {
  const std::string id = uniqueID("silent");
  auto holder = InstanceLock::Acquire(id, lockFolder());  // holds the lock but never listens
  ASSERT_TRUE(holder.Ok());
  auto second = InstanceLock::Acquire(id, lockFolder());
  ASSERT_TRUE(second.Ok());
  ASSERT_FALSE(second.value->Primary());
  EXPECT_TRUE(second.value->HandOver({"x"}, 200));
}

// Writes `data` to the running agent's pipe as any program could, without
// the lock's hand-over; true when the agent took it.
bool forge(const std::wstring& key, const std::string& data) {
  const std::wstring name = platform::win::PipeName(key);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 200 && pipe == INVALID_HANDLE_VALUE; ++i) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeW(name.c_str(), 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) return false;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  DWORD n = 0;
  char taken = 0;
  const bool ok = WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) &&
                  ReadFile(pipe, &taken, 1, &n, nullptr) && n == 1 && taken == 1;
  CloseHandle(pipe);
  return ok;
}

// A notification answer handed over acts only on a notification this run
// raised, and with that notification's own data: a forged message naming
// another id, or carrying other data, steers nothing.
TEST(InstanceLock, AHandedOverNotificationAnswerActsOnlyOnANotificationOfThisRun) {
  const std::string id = uniqueID("answer");
  Primary p = startPrimary(id, 4);
  ASSERT_NE(p.process, nullptr);
  auto second = InstanceLock::Acquire(id, lockFolder());
  ASSERT_TRUE(second.Ok());
  ASSERT_FALSE(second.value->Primary());
  const std::string known = std::string(R"({"action":"acknowledge","id":")") + kRaisedID +
                            R"(","category":"other","data":{"incident_id":99}})";
  const std::string unknown = R"({"action":"acknowledge","id":"incident-99-1700000000","data":{"incident_id":99}})";
  // Through a later launch, and written straight to the pipe as a forger would.
  EXPECT_FALSE(second.value->HandOver({"--toast-activation", known}));
  EXPECT_TRUE(forge(second.value->Key(), platform::win::PackArgs({"--toast-activation", unknown})));
  EXPECT_TRUE(forge(second.value->Key(), platform::win::PackArgs({"--toast-activation", "not json"})));
  EXPECT_TRUE(forge(second.value->Key(), platform::win::PackArgs({"--hidden"})));
  EXPECT_EQ(waitExit(p.process), 0u);
  EXPECT_EQ(readFile(p.out), std::string("answer acknowledge ") + kRaisedID +
                                 " incident {\"incident_id\":7}\n|\nignored\n|\nignored\n|\n--hidden\n|\n");
  DeleteFileW(Widen(p.out).c_str());
}

// The sender's account decides: this user's processes pass, anything that
// can't be told to be this user's is refused.
TEST(InstanceLock, OnlyProcessesOfThisUserCountAsSenders) {
  EXPECT_TRUE(platform::win::ProcessRunsAsThisUser(GetCurrentProcessId()));
  HANDLE child = spawn({"idle"});
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(platform::win::ProcessRunsAsThisUser(GetProcessId(child)));
  TerminateProcess(child, 0);
  CloseHandle(child);
  EXPECT_FALSE(platform::win::ProcessRunsAsThisUser(0));
  EXPECT_FALSE(platform::win::ProcessRunsAsThisUser(0x7ffffff1));  // no process has it
}

TEST(InstanceArgs, PackAndUnpackKeepEveryArgument) {
  const std::vector<std::vector<std::string>> cases = {{}, {""}, {"--hidden"}, {"a", "", "b c"}};
  for (const auto& c : cases) EXPECT_EQ(platform::win::UnpackArgs(platform::win::PackArgs(c)), c);
  // Data from elsewhere without the last terminator still reads.
  EXPECT_EQ(platform::win::UnpackArgs(std::string_view("a\0b", 3)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

int main(int argc, char** argv) {
  // The children read their arguments as UTF-16, as the agent does.
  std::vector<std::string> a;
  int n = 0;
  if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) a.push_back(Narrow(w[i]));
    LocalFree(w);
  }
  if (a.size() >= 6 && a[1] == "primary") return runPrimary(a[2], a[3], a[4], std::atoi(a[5].c_str()));
  if (a.size() >= 2 && a[1] == "idle") {
    Sleep(INFINITE);
    return 0;
  }
  if (a.size() >= 3 && a[1] == "second") return runSecond(a[2], std::vector<std::string>(a.begin() + 3, a.end()));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
