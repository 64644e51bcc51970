// The single-instance lock across real processes: this executable starts
// copies of itself as the running agent and as later launches.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/gui/instance.h"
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

// Child "primary ID READY OUT COUNT": takes the lock, signals READY (an
// event), writes each hand-over's arguments to OUT (one per line, "|" between
// hand-overs) and ends after COUNT of them.
int runPrimary(const std::string& id, const std::string& ready, const std::string& out, int count) {
  auto lock = InstanceLock::Acquire(id);
  if (!lock.Ok() || !lock.value->Primary()) return 3;
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  int seen = 0;
  auto err = lock.value->Listen([&](const std::vector<std::string>& args) {
    for (const std::string& a : args) f << a << "\n";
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
  auto lock = InstanceLock::Acquire(id);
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
    auto first = InstanceLock::Acquire(id);
    ASSERT_TRUE(first.Ok());
    EXPECT_TRUE(first.value->Primary());
    auto again = InstanceLock::Acquire(id);
    ASSERT_TRUE(again.Ok());
    EXPECT_FALSE(again.value->Primary());
    auto other = InstanceLock::Acquire(id + "-other");
    ASSERT_TRUE(other.Ok());
    EXPECT_TRUE(other.value->Primary());
  }
  auto after = InstanceLock::Acquire(id);
  ASSERT_TRUE(after.Ok());
  EXPECT_TRUE(after.value->Primary());
}

// One agent per Windows user across all of the user's sessions: the lock lives
// in the global namespace (a Local\ name would be per logon session, and a
// second session's agent would renew the same refresh token).
TEST(InstanceLock, TheLockCoversEverySessionOfTheUser) {
  const std::string id = uniqueID("global");
  auto lock = InstanceLock::Acquire(id);
  ASSERT_TRUE(lock.Ok());
  ASSERT_TRUE(lock.value->Primary());
  EXPECT_EQ(platform::win::MutexName(lock.value->Key()).rfind(L"Global\\", 0), 0u);
  HANDLE global = OpenMutexW(SYNCHRONIZE, FALSE, (L"Global\\" + lock.value->Key()).c_str());
  EXPECT_NE(global, nullptr) << "not in the global namespace";
  if (global) CloseHandle(global);
  HANDLE local = OpenMutexW(SYNCHRONIZE, FALSE, (L"Local\\" + lock.value->Key()).c_str());
  EXPECT_EQ(local, nullptr) << "still in the session's namespace";
  if (local) CloseHandle(local);
}

TEST(InstanceLock, AHandOverWithNobodyListeningFailsAfterItsWait) {
  const std::string id = uniqueID("silent");
  auto holder = InstanceLock::Acquire(id);  // holds the lock but never listens
  ASSERT_TRUE(holder.Ok());
  auto second = InstanceLock::Acquire(id);
  ASSERT_TRUE(second.Ok());
  ASSERT_FALSE(second.value->Primary());
  EXPECT_TRUE(second.value->HandOver({"x"}, 200));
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
  if (a.size() >= 3 && a[1] == "second") return runSecond(a[2], std::vector<std::string>(a.begin() + 3, a.end()));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
