// The Windows pieces that need no window, run under Wine: the session's
// protection, the Run key, the restart registration and the WinHTTP transport
// against the fake service.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud/client.h"
#include "cloud/http_transport.h"
#include "cloud/protect.h"
#include "cloud/store.h"
#include "cloud/sys/windows/protect.h"
#include "core/file.h"
#include "platform/windows/autostart.h"
#include "platform/windows/restart.h"
#include "platform/windows/wide.h"
#include "support/fake_service.h"

namespace {

using namespace std::chrono_literals;
using platform::win::Narrow;
using platform::win::Widen;

TEST(Files, PathsOfTheSystem) {
  struct Case {
    std::string path, parent;
  };
  for (const Case& c : std::vector<Case>{{R"(C:\a\b.json)", R"(C:\a)"},
                                         {R"(C:\a)", R"(C:\)"},
                                         {"C:/x/y", "C:/x"},
                                         {"name", "."},
                                         {R"(\\server\share\f)", R"(\\server\share)"}}) {
    EXPECT_EQ(core::ParentDir(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(core::JoinPath(R"(C:\a)", "f"), R"(C:\a\f)");
  EXPECT_EQ(core::JoinPath(R"(C:\a\)", "f"), R"(C:\a\f)");
}

TEST(Files, DurableWritesUnderWidePaths) {
  support::TempHome home;
  auto dir = cloud::Dir();
  ASSERT_TRUE(dir.Ok()) << dir.err.Message();
  EXPECT_EQ(dir.value, core::JoinPath(core::JoinPath(home.Root(), "config"), "Tarnwick"));

  // A user name outside ASCII is common in profile paths.
  const std::string folder = core::JoinPath(core::JoinPath(dir.value, "d\xc3\xa5ta \xe6\x97\xa5"), "deep");
  const std::string file = core::JoinPath(folder, "settings.json");
  EXPECT_TRUE(cloud::ReadFile(file).err.Is(cloud::errNotExist));
  ASSERT_FALSE(cloud::WriteJson(file, {{"notify", true}}));
  ASSERT_FALSE(cloud::WriteJson(file, {{"notify", false}}));
  auto text = cloud::ReadFile(file);
  ASSERT_TRUE(text.Ok()) << text.err.Message();
  EXPECT_EQ(text.value, "{\n  \"notify\": false\n}");
  EXPECT_EQ(::GetFileAttributesW(Widen(file + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);

  // A rename that fails keeps what was there and leaves the copy beside it.
  const std::string blocked = core::JoinPath(folder, "blocked");
  ASSERT_FALSE(core::MkdirAll(blocked));
  EXPECT_TRUE(core::WriteFileAtomic(blocked, "new"));
  EXPECT_NE(::GetFileAttributesW(Widen(blocked).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(cloud::ReadFile(blocked + ".tmp").value, "new");
}

TEST(DataProtection, RoundTripEmptyAndTampered) {
  cloud::Protection prot;
  auto empty = prot.Protect("");
  ASSERT_TRUE(empty.Ok());
  EXPECT_TRUE(empty.value.empty());

  const std::string secret = "refresh-token-\xc3\xa9-" + std::string(300, 'x');
  auto sealed = prot.Protect(secret);
  ASSERT_TRUE(sealed.Ok()) << sealed.err.Message();
  EXPECT_EQ(sealed.value.find("refresh-token"), std::string::npos);
  auto opened = prot.Unprotect(sealed.value);
  ASSERT_TRUE(opened.Ok()) << opened.err.Message();
  EXPECT_EQ(opened.value, secret);

  std::string altered = sealed.value;
  altered[altered.size() / 2] ^= 0x55;
  EXPECT_FALSE(prot.Unprotect(altered).Ok());
  auto garbage = prot.Unprotect("not protected at all");
  EXPECT_FALSE(garbage.Ok());
}

// The failure that the stand-in of CryptUnprotectData answers with.
std::atomic<unsigned long> injectedFailure{0};

unsigned long failingUnprotect(std::string_view, std::string*) { return injectedFailure.load(); }

// Only data that this user can never open here ends the session (and the
// shell then shows the sign-in page); a failure that may pass keeps the stored
// session, which opens again once the system answers. Each code goes through
// the client's refresh as a stored session met at start would.
TEST(DataProtection, OnlyDataThisUserCanNeverOpenEndsTheSession) {
  struct Case {
    unsigned long code;
    bool final;
  };
  for (const Case& c : std::vector<Case>{{static_cast<unsigned long>(NTE_BAD_KEY_STATE), true},
                                         {ERROR_INVALID_DATA, true},
                                         {static_cast<unsigned long>(NTE_BAD_DATA), true},
                                         {static_cast<unsigned long>(CRYPT_E_BAD_ENCODE), true},
                                         {static_cast<unsigned long>(CRYPT_E_ASN1_BADTAG), true},
                                         {ERROR_FILE_NOT_FOUND, false},
                                         {RPC_S_SERVER_UNAVAILABLE, false},
                                         {ERROR_NOT_ENOUGH_MEMORY, false},
                                         {ERROR_BUSY, false}}) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.code);
    EXPECT_EQ(cloud::UnprotectFailureIsFinal(c.code), c.final);

    support::TempHome home;
    support::FakeService svc;
    svc.ServeTokens();
    svc.On("GET", "/api/v1/workspaces/ws_1/monitors", {200, "[]"});
    auto protection = std::make_shared<cloud::Protection>();
    std::atomic<int> ended{0};
    auto client = support::MakeClient(svc, home, {.protection = protection}, {.ended = [&] { ++ended; }});
    const std::string stored = cloud::ReadFile(home.SessionPath()).value;
    ASSERT_NE(stored.find("refresh_token"), std::string::npos);

    injectedFailure = c.code;
    const cloud::UnprotectCall system = cloud::SetUnprotectCall(failingUnprotect);
    auto got = client->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
    cloud::SetUnprotectCall(system);

    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(svc.Count("POST", "/api/v1/oauth/token"), 0u);
    if (c.final) {
      EXPECT_TRUE(got.err.Is(cloud::errSignedOut)) << got.err.Message();
      EXPECT_EQ(ended.load(), 1);
      EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value.find("refresh_token"), std::string::npos);
    } else {
      EXPECT_TRUE(got.err.Is(cloud::errKeyUnavailable)) << got.err.Message();
      EXPECT_EQ(ended.load(), 0);
      EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value, stored);
      // The system answers again: the same stored session opens.
      auto again = client->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
      EXPECT_TRUE(again.Ok()) << again.err.Message();
      EXPECT_EQ(svc.Count("POST", "/api/v1/oauth/token"), 1u);
    }
  }
}

TEST(Files, AWriteWaitsForAnotherProgramThatHoldsTheFileAMoment) {
  support::TempHome home;
  const std::string path = core::JoinPath(home.Root(), "settings.json");
  ASSERT_FALSE(core::WriteFileAtomic(path, "old"));
  // An antivirus scanner's way: open without letting anyone replace the file.
  auto hold = [&] {
    return ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE h = hold();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread release([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::CloseHandle(h);
  });
  EXPECT_FALSE(core::WriteFileAtomic(path, "new"));
  release.join();
  EXPECT_EQ(cloud::ReadFile(path).value, "new");

  // Held for good: the write fails and the file keeps what it had.
  h = hold();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(core::WriteFileAtomic(path, "newer"));
  ::CloseHandle(h);
  EXPECT_EQ(cloud::ReadFile(path).value, "new");
}

TEST(RunKey, QuotingAndProgramPart) {
  struct Case {
    std::string in, quoted;
  };
  for (const Case& c : std::vector<Case>{
           {R"(C:\Tarnwick\tarnwick.exe)", R"(C:\Tarnwick\tarnwick.exe)"},
           {R"(C:\Program Files\Tarnwick\tarnwick.exe)", R"("C:\Program Files\Tarnwick\tarnwick.exe")"},
           {"--hidden", "--hidden"},
           {"", R"("")"},
           {R"(a"b)", R"("a\"b")"},
           {R"(a\"b c)", R"("a\\\"b c")"},
           {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
       }) {
    EXPECT_EQ(platform::QuoteCommandArg(c.in), c.quoted) << c.in;
  }
  EXPECT_EQ(platform::CommandProgram(R"(  "C:\Program Files\T\t.exe" --hidden)"), R"(C:\Program Files\T\t.exe)");
  EXPECT_EQ(platform::CommandProgram("C:\\T\\t.exe\t--hidden"), R"(C:\T\t.exe)");
  EXPECT_EQ(platform::AutostartName("Tarnwick"), "tarnwick");
  EXPECT_EQ(platform::AutostartName(" My App.\t2 "), "my-app.-2");
  EXPECT_EQ(platform::AutostartName("***"), "app");
}

// A Run key of its own under HKEY_CURRENT_USER, removed after each case.
class RunKeyTest : public ::testing::Test {
 protected:
  const std::string key = "Software\\Tarnwick-test\\Run";
  const std::string exe = R"(C:\Program Files\Tarnwick\tarnwick.exe)";

  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarnwick-test"); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarnwick-test"); }

  std::unique_ptr<platform::Autostart> autostart(const std::string& path) {
    return platform::NewRunKeyAutostart({.appName = "Tarnwick", .executable = path, .key = key});
  }
  void put(const std::string& name, const std::string& data) {
    std::wstring w = Widen(data);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, Widen(key).c_str(), Widen(name).c_str(), REG_SZ, w.c_str(),
                                DWORD((w.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // name -> data of every value in the key.
  std::map<std::string, std::string> values() {
    std::map<std::string, std::string> out;
    HKEY h;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, Widen(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      wchar_t data[1024];
      DWORD nameLen = 256, dataLen = sizeof data, type = 0;
      if (::RegEnumValueW(h, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
          ERROR_SUCCESS)
        break;
      out[Narrow(std::wstring(name, nameLen))] = Narrow(std::wstring(data, dataLen / sizeof(wchar_t) - 1));
    }
    ::RegCloseKey(h);
    return out;
  }
};

TEST_F(RunKeyTest, EnableWritesQuotedPathDisableRemoves) {
  auto a = autostart(exe);
  ASSERT_FALSE(a->Disable()) << "no key is no entry";
  ASSERT_FALSE(a->Enable({"--hidden"}));
  EXPECT_EQ(values(), (std::map<std::string, std::string>{{"tarnwick", "\"" + exe + "\" --hidden"}}));
  ASSERT_FALSE(a->Enable({"--hidden"}));
  EXPECT_EQ(values().size(), 1u);
  ASSERT_FALSE(a->Disable());
  EXPECT_TRUE(values().empty());
  EXPECT_FALSE(a->Disable()) << "no entry left is no error";

  auto bare = autostart(R"(C:\Tarnwick\tarnwick.exe)");
  ASSERT_FALSE(bare->Enable({"--hidden"}));
  EXPECT_EQ(values()["tarnwick"], R"(C:\Tarnwick\tarnwick.exe --hidden)");
}

TEST_F(RunKeyTest, ReplacesOtherCopiesAndOldNames) {
  put("Other App", R"("C:\Other\other.exe" /start)");
  put("tarnwick", R"("D:\old place\tarnwick.exe" --hidden)");
  put("Tarnwick Old", "\"" + std::string(R"(c:\program files\tarnwick\TARNWICK.EXE)") + "\" --hidden");
  ASSERT_FALSE(autostart(exe)->Enable({"--hidden"}));
  EXPECT_EQ(values(), (std::map<std::string, std::string>{{"Other App", R"("C:\Other\other.exe" /start)"},
                                                          {"tarnwick", "\"" + exe + "\" --hidden"}}));
  // Disabling takes only this executable's entry.
  ASSERT_FALSE(autostart(exe)->Disable());
  EXPECT_EQ(values().size(), 1u);
  EXPECT_EQ(values().count("Other App"), 1u);
}

TEST_F(RunKeyTest, AnEntryTurnedOffInTaskManagerReadsOffUntilTurnedOnHere) {
  const std::string approved = "Software\\Tarnwick-test\\Approved";
  auto a =
      platform::NewRunKeyAutostart({.appName = "Tarnwick", .executable = exe, .key = key, .approvedKey = approved});
  auto mark = [&](BYTE first) {
    const BYTE state[12] = {first};
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, Widen(approved).c_str(), L"tarnwick", REG_BINARY, state, 12),
              ERROR_SUCCESS);
  };
  EXPECT_FALSE(a->TurnedOffByUser()) << "no entry";
  ASSERT_FALSE(a->Enable({"--hidden"}));
  EXPECT_FALSE(a->TurnedOffByUser()) << "no mark";
  mark(0x02);
  EXPECT_FALSE(a->TurnedOffByUser()) << "marked on";
  mark(0x03);
  EXPECT_TRUE(a->TurnedOffByUser()) << "marked off";
  EXPECT_EQ(values().size(), 1u) << "reading leaves the entry alone";
  // The user turns it on in the agent's settings: Windows must run it again.
  ASSERT_FALSE(a->Enable({"--hidden"}));
  EXPECT_FALSE(a->TurnedOffByUser());
}

TEST(Restart, RegistersWithWindows) {
  auto guard = platform::NewAppRestartGuard();
  EXPECT_FALSE(guard->Register({"--hidden"}));
  guard->Disarm();
}

cloud::HTTPRequest get(const support::FakeService& svc, const std::string& path) {
  cloud::HTTPRequest r;
  r.url = svc.URL() + path;
  return r;
}

TEST(WinHTTP, SendsAndReadsTheAnswer) {
  support::FakeService svc;
  svc.On("POST", "/api/v1/things",
         support::Answer{.status = 201, .body = R"({"ok":true})", .headers = {{"X-Thing", "  spaced  "}}});
  cloud::HTTPRequest req;
  req.method = "POST";
  req.url = svc.URL() + "/api/v1/things?a=%2F&b=1";
  req.headers.Set("Authorization", "Bearer t1");
  req.headers.Set("Content-Type", "application/json");
  req.body = R"({"name":"x"})";
  auto res = cloud::Send(nullptr, req, 1 << 20, 5s, nullptr);
  ASSERT_TRUE(res.Ok()) << res.err.Message();
  EXPECT_EQ(res.value.status, 201);
  EXPECT_EQ(res.value.body, R"({"ok":true})");
  EXPECT_EQ(res.value.headers.GetOr("X-Thing"), "spaced");
  EXPECT_FALSE(res.value.truncated);

  auto seen = svc.Requests("POST", "/api/v1/things");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rawQuery, "a=%2F&b=1");
  EXPECT_EQ(seen[0].headers.GetOr("Authorization"), "Bearer t1");
  EXPECT_EQ(seen[0].body, R"({"name":"x"})");
}

TEST(WinHTTP, CapsTheBodyAndFollowsNoRedirect) {
  support::FakeService svc;
  svc.On("GET", "/big", support::Answer{.status = 200, .body = std::string(100000, 'a')});
  svc.On("GET", "/moved", support::Answer{.status = 302, .headers = {{"Location", "/big"}}});
  auto big = cloud::Send(nullptr, get(svc, "/big"), 1000, 5s, nullptr);
  ASSERT_TRUE(big.Ok()) << big.err.Message();
  EXPECT_EQ(big.value.body, std::string(1000, 'a'));
  EXPECT_TRUE(big.value.truncated);

  auto moved = cloud::Send(nullptr, get(svc, "/moved"), 1000, 5s, nullptr);
  ASSERT_TRUE(moved.Ok()) << moved.err.Message();
  EXPECT_EQ(moved.value.status, 302);
  EXPECT_EQ(svc.Count("GET", "/big"), 1u);
}

TEST(WinHTTP, CancelTimeoutAndRefusedConnection) {
  support::FakeService svc;
  svc.On("GET", "/hang", support::Answer::Hang());

  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = cloud::Send(ctx, get(svc, "/hang"), 1000, 20s, nullptr);
  canceller.join();
  ASSERT_FALSE(res.Ok());
  EXPECT_TRUE(res.err.Is(core::ErrCanceled)) << res.err.Message();
  EXPECT_NE(res.err.As<cloud::URLError>(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  start = std::chrono::steady_clock::now();
  res = cloud::Send(nullptr, get(svc, "/hang"), 1000, 500ms, nullptr);
  ASSERT_FALSE(res.Ok());
  EXPECT_FALSE(res.err.Is(core::ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  const std::string url = svc.URL();
  svc.Stop();
  cloud::HTTPRequest req;
  req.url = url + "/x";
  res = cloud::Send(nullptr, req, 1000, 5s, nullptr);
  ASSERT_FALSE(res.Ok());
  EXPECT_EQ(res.err.Message().rfind("Get \"" + url + "/x\": ", 0), 0u) << res.err.Message();
}

}  // namespace
