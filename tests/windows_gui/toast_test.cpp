// What travels with a toast and comes back from it, the shortcut that toasts
// are sent under, and the tray image's decoding; all of it runs under Wine.
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "icon/icon.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/toast.h"
#include "platform/windows/gui/toast_abi.h"
#include "platform/windows/gui/win_gui.h"
#include "platform/windows/wide.h"

namespace {

using platform::Notification;
using platform::NotificationAction;
using platform::win::DecodeToastArguments;
using platform::win::ToastXML;

Notification downToast() {
  Notification n;
  n.id = "m1-1";
  n.title = "API <prod> is down";
  n.body = "timeout \xc2\xb7 https://x.test/?a=1&b=\"2\"";
  n.categoryID = "monitor-down";
  n.data = {{"monitor_id", "m1"}, {"incident_id", 7}};
  n.soundName = "Reminder";
  n.group = "m1";
  n.groupTitle = "API <prod>";
  n.interruptionLevel = "timeSensitive";
  n.image = icon::PNG(64, true);
  return n;
}

TEST(ToastXML, ADownToastHasItsButtonsInOrderTheReminderScenarioAndSoundAndEscapedTexts) {
  const std::string x = ToastXML(downToast(), {{"open", "Open"}, {"acknowledge", "Acknowledge"}});
  EXPECT_NE(x.find("scenario=\"reminder\""), std::string::npos) << x;
  EXPECT_NE(x.find("<text>API &lt;prod&gt; is down</text>"), std::string::npos) << x;
  EXPECT_NE(x.find("https://x.test/?a=1&amp;b=&quot;2&quot;"), std::string::npos) << x;
  const size_t open = x.find("content=\"Open\""), ack = x.find("content=\"Acknowledge\"");
  ASSERT_NE(open, std::string::npos) << x;
  ASSERT_NE(ack, std::string::npos) << x;
  EXPECT_LT(open, ack);
  EXPECT_NE(x.find("ms-winsoundevent:Notification.Reminder"), std::string::npos) << x;
  // The header groups by the monitor's id and shows its name.
  EXPECT_NE(x.find("<header id=\"m1\" title=\"API &lt;prod&gt;\""), std::string::npos) << x;
  EXPECT_EQ(x.find("appLogoOverride"), std::string::npos) << "no image given";
}

TEST(ToastXML, APlainToastHasNoButtonsNoScenarioNoHeaderAndTheDefaultSound) {
  Notification n;
  n.id = "test-1";
  n.title = "Tarnwick alerts are on";
  n.body = "b";
  const std::string x = ToastXML(n, {});
  EXPECT_EQ(x.find("<actions>"), std::string::npos) << x;
  EXPECT_EQ(x.find("scenario="), std::string::npos) << x;
  EXPECT_EQ(x.find("<header"), std::string::npos) << x;
  EXPECT_NE(x.find("ms-winsoundevent:Notification.Default"), std::string::npos) << x;
}

// The activation arguments as Windows hands them back: the attribute's text, unescaped.
std::string attribute(const std::string& xml, const std::string& before) {
  size_t at = xml.find(before);
  if (at == std::string::npos) return {};
  at = xml.find("arguments=\"", at) + 11;
  std::string raw = xml.substr(at, xml.find('"', at) - at), out;
  for (size_t i = 0; i < raw.size(); ++i) {
    static const std::pair<const char*, char> ents[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto& [e, c] : ents) {
      if (raw.compare(i, std::strlen(e), e) == 0) {
        out.push_back(c);
        i += std::strlen(e) - 1;
        done = true;
        break;
      }
    }
    if (!done) out.push_back(raw[i]);
  }
  return out;
}

TEST(ToastArguments, EachButtonAndTheBodyComeBackWithTheirActionAndTheData) {
  const std::string x = ToastXML(downToast(), {{"open", "Open"}, {"acknowledge", "Acknowledge"}});
  auto ack = DecodeToastArguments(attribute(x, "content=\"Acknowledge\""));
  EXPECT_FALSE(ack.error);
  EXPECT_EQ(ack.actionIdentifier, "acknowledge");
  EXPECT_EQ(ack.userInfo["incident_id"], 7);
  EXPECT_EQ(ack.userInfo["monitor_id"], "m1");
  // The toast's own id, so that a second click on the same toast is known.
  EXPECT_EQ(ack.id, "m1-1");
  EXPECT_EQ(ack.category, "monitor-down");
  EXPECT_EQ(DecodeToastArguments(attribute(x, "content=\"Open\"")).actionIdentifier, "open");

  const size_t launchAt = x.find("launch=\"") + 8;
  std::string launch = x.substr(launchAt, x.find('"', launchAt) - launchAt);
  launch = attribute("<x arguments=\"" + launch + "\"", "<x");
  auto body = DecodeToastArguments(launch);
  EXPECT_EQ(body.actionIdentifier, platform::kDefaultAction);
  EXPECT_EQ(body.userInfo["monitor_id"], "m1");
}

TEST(ToastArguments, ArgumentsThatAreNotOursGiveAnError) {
  for (const char* bad : {"", "open", "{\"data\":{}}", "{\"action\":3}", "[1]"}) {
    EXPECT_TRUE(DecodeToastArguments(bad).error) << bad;
  }
}

TEST(TrayImage, TheDrawnPNGBecomesAnIconAtTheAskedSizeAndGarbageDoesNot) {
  HICON icon = platform::win::IconFromPNG(icon::PNG(64, false), 16);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_EQ(platform::win::IconFromPNG({1, 2, 3}, 16), nullptr);
  EXPECT_EQ(platform::win::IconFromPNG({}, 16), nullptr);
}

// The bytes of the file at `path` (UTF-8); empty when it can't be read.
std::string readAll(const std::string& path) {
  std::string out;
  if (FILE* f = _wfopen(platform::win::Widen(path).c_str(), L"rb")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The installer's shortcut: made here as NSIS makes it (a plain link), then
// given its properties by the agent's registration and read back.
class ToastShortcut : public ::testing::Test {
 protected:
  static constexpr const char* kID = "com.tarnwick.test.shortcut";
  static constexpr PROPERTYKEY kActivator = {
      {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 26};

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir = std::wstring(tmp) + L"tarnwick-shortcut-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    self = exe;
    RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str());
  }
  void TearDown() override {
    for (const std::wstring& f : made) DeleteFileW(f.c_str());
    RemoveDirectoryW(dir.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str());
    CoUninitialize();
  }

  static std::wstring key() { return L"Software\\Classes\\AppUserModelId\\" + platform::win::Widen(kID); }

  // A plain shortcut to `target`.
  std::wstring makeLink(const std::wstring& name, const std::wstring& target) {
    const std::wstring path = dir + L"\\" + name;
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))));
    EXPECT_TRUE(SUCCEEDED(link->SetPath(target.c_str())));
    EXPECT_TRUE(SUCCEEDED(link.As(&file)));
    EXPECT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
    made.push_back(path);
    return path;
  }

  // The shortcut's AppUserModelID and activator as saved, read from a fresh load.
  static std::pair<std::wstring, std::wstring> readProps(const std::wstring& path) {
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    Microsoft::WRL::ComPtr<IPropertyStore> props;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
        FAILED(link.As(&file)) || FAILED(file->Load(path.c_str(), STGM_READ)) || FAILED(link.As(&props))) {
      return {};
    }
    std::pair<std::wstring, std::wstring> out;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (SUCCEEDED(props->GetValue(PKEY_AppUserModel_ID, &v)) && v.vt == VT_LPWSTR) out.first = v.pwszVal;
    PropVariantClear(&v);
    if (SUCCEEDED(props->GetValue(kActivator, &v)) && v.vt == VT_CLSID && v.puuid) {
      wchar_t buf[64];
      StringFromGUID2(*v.puuid, buf, 64);
      out.second = buf;
    }
    PropVariantClear(&v);
    return out;
  }

  // Whether a shell link's property store holds a value at all.
  static bool propertiesKept() {
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPropertyStore> props;
    PROPVARIANT in, out;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
        FAILED(link.As(&props)) || FAILED(InitPropVariantFromString(L"probe", &in))) {
      return false;
    }
    PropVariantInit(&out);
    const bool kept = SUCCEEDED(props->SetValue(PKEY_AppUserModel_ID, in)) &&
                      SUCCEEDED(props->GetValue(PKEY_AppUserModel_ID, &out)) &&
                      PropVariantCompareEx(in, out, PVCU_DEFAULT, PVCF_DEFAULT) == 0;
    PropVariantClear(&in);
    PropVariantClear(&out);
    return kept;
  }

  static std::wstring registeredActivator() {
    wchar_t buf[64] = L"";
    DWORD size = sizeof buf;
    RegGetValueW(HKEY_CURRENT_USER, key().c_str(), L"CustomActivator", RRF_RT_REG_SZ, nullptr, buf, &size);
    return buf;
  }

  // The file's last write, first set to a day long past so that any write shows.
  static FILETIME written(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a);
    return a.ftLastWriteTime;
  }
  static bool backdate(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME st{2001, 2, 0, 3, 4, 5, 6, 0};
    FILETIME ft{};
    const bool ok = SystemTimeToFileTime(&st, &ft) && SetFileTime(f, nullptr, nullptr, &ft);
    CloseHandle(f);
    return ok;
  }
  static bool sameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
  }

  std::wstring dir, self;
  std::vector<std::wstring> made;
};

TEST_F(ToastShortcut, TheAgentsOwnShortcutIsTakenAndTheActivatorRegisteredOnceForEveryRun) {
  const std::wstring lnk = makeLink(L"Tarnwick.lnk", self);
  ASSERT_FALSE(platform::RegisterToastShortcut(platform::win::Narrow(lnk), kID));
  const std::wstring activator = registeredActivator();
  ASSERT_FALSE(activator.empty());
  // Again (the agent's repair at each start does the same): the same activator.
  ASSERT_FALSE(platform::RegisterToastShortcut(platform::win::Narrow(lnk), kID));
  EXPECT_EQ(registeredActivator(), activator);
}

// Its own suite entry, reported as skipped where shell links keep no
// properties (Wine's property store takes values and gives none back).
TEST_F(ToastShortcut, TheShortcutCarriesTheIdAndTheActivatorAndAnUnchangedOneIsNotWrittenAgain) {
  if (!propertiesKept()) GTEST_SKIP() << "this system's shell links keep no properties (Wine's are stubs)";
  const std::wstring lnk = makeLink(L"Tarnwick.lnk", self);
  ASSERT_FALSE(platform::RegisterToastShortcut(platform::win::Narrow(lnk), kID));
  EXPECT_EQ(readProps(lnk), std::make_pair(platform::win::Widen(kID), registeredActivator()));
  ASSERT_TRUE(backdate(lnk));
  const FILETIME before = written(lnk);
  ASSERT_FALSE(platform::RegisterToastShortcut(platform::win::Narrow(lnk), kID));
  EXPECT_TRUE(sameTime(written(lnk), before)) << "a shortcut that had both was written again";
}

TEST_F(ToastShortcut, AShortcutToAnotherProgramOrNoShortcutIsAnErrorAndLeftAsItWas) {
  wchar_t sys[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  const std::wstring other = makeLink(L"Other.lnk", std::wstring(sys) + L"\\notepad.exe");
  ASSERT_TRUE(backdate(other));
  const FILETIME before = written(other);
  const std::string bytes = readAll(platform::win::Narrow(other));
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(platform::RegisterToastShortcut(platform::win::Narrow(other), kID));
  // Not written at all: the same bytes and the same time, which shows under Wine too.
  EXPECT_TRUE(sameTime(written(other), before)) << "the other program's shortcut was written";
  EXPECT_EQ(readAll(platform::win::Narrow(other)), bytes);
  EXPECT_EQ(readProps(other).first, L"");
  EXPECT_TRUE(platform::RegisterToastShortcut(platform::win::Narrow(dir + L"\\missing.lnk"), kID));
  EXPECT_EQ(GetFileAttributesW((dir + L"\\missing.lnk").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ToastXML, TheImageStandsInPlaceOfTheLogoAndTagsAreShort) {
  const std::string x = ToastXML(downToast(), {}, L"C:\\Users\\u\\AppData\\Local\\T\\toast-down.png");
  EXPECT_NE(x.find("<image placement=\"appLogoOverride\" src=\"C:\\Users\\u\\AppData\\Local\\T\\toast-down.png\"/>"),
            std::string::npos)
      << x;
  EXPECT_EQ(platform::win::ToastTag("m1"), L"m1");
  const std::wstring long1 = platform::win::ToastTag(std::string(80, 'a')),
                     long2 = platform::win::ToastTag(std::string(79, 'a') + "b");
  EXPECT_LE(long1.size(), 64u);
  EXPECT_NE(long1, long2);
}

// Fakes of the toast platform, recording what the sender asks of it.
using HStringRawFn = PCWSTR(WINAPI*)(HSTRING, UINT32*);
std::wstring text(HSTRING h) {
  static const auto raw = reinterpret_cast<HStringRawFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"combase.dll"), "WindowsGetStringRawBuffer")));
  UINT32 n = 0;
  PCWSTR p = h ? raw(h, &n) : nullptr;
  return p ? std::wstring(p, n) : std::wstring();
}

template <typename... Is>
class Fake : public Is... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IInspectable)) {
      *out = static_cast<IInspectable*>(static_cast<First*>(this));
    } else {
      static_cast<void>(((riid == __uuidof(Is) && (*out = static_cast<Is*>(this))) || ...));
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  virtual ~Fake() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Is...>>;
  ULONG refs_ = 1;
};

namespace abi = platform::win::abi;

struct Shown {
  std::wstring notifierID, xml, tag, group;
};

struct Platform {
  std::mutex mu;
  std::vector<Shown> shown;
  HRESULT fail = S_OK;  // what every factory answers instead, when set
};

class FakeDoc final : public Fake<abi::IXmlDocumentIO, abi::IXmlDocument> {
 public:
  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING in) override {
    xml = text(in);
    return S_OK;
  }
  std::wstring xml;
};

class FakeDocFactory final : public Fake<abi::IActivationFactory> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** out) override {
    *out = static_cast<abi::IXmlDocumentIO*>(new FakeDoc);
    return S_OK;
  }
};

class FakeToast final : public Fake<abi::IToastNotification, abi::IToastNotification2> {
 public:
  HRESULT STDMETHODCALLTYPE put_Tag(HSTRING v) override {
    shown.tag = text(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Tag(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Group(HSTRING v) override {
    shown.group = text(v);
    return S_OK;
  }
  Shown shown;
};

class FakeToastFactory final : public Fake<abi::IToastNotificationFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateToastNotification(abi::IXmlDocument* doc, abi::IToastNotification** out) override {
    auto* t = new FakeToast;
    t->shown.xml = static_cast<FakeDoc*>(doc)->xml;
    *out = t;
    return S_OK;
  }
};

class FakeNotifier final : public Fake<abi::IToastNotifier> {
 public:
  FakeNotifier(Platform& p, std::wstring id) : p(p), id(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE Show(abi::IToastNotification* n) override {
    Shown s = static_cast<FakeToast*>(n)->shown;
    s.notifierID = id;
    std::lock_guard<std::mutex> lk(p.mu);
    p.shown.push_back(s);
    return S_OK;
  }
  Platform& p;
  std::wstring id;
};

class FakeManager final : public Fake<abi::IToastNotificationManagerStatics> {
 public:
  explicit FakeManager(Platform& p) : p(p) {}
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(abi::IToastNotifier**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, abi::IToastNotifier** out) override {
    *out = new FakeNotifier(p, text(id));
    return S_OK;
  }
  Platform& p;
};

platform::win::WinRTFactory fakeFactory(Platform& p) {
  return [&p](const std::wstring& name, REFIID iid, void** out) -> HRESULT {
    *out = nullptr;
    if (FAILED(p.fail)) return p.fail;
    IInspectable* made = nullptr;
    if (name == L"Windows.UI.Notifications.ToastNotificationManager") {
      made = new FakeManager(p);
    } else if (name == L"Windows.UI.Notifications.ToastNotification") {
      made = new FakeToastFactory;
    } else if (name == L"Windows.Data.Xml.Dom.XmlDocument") {
      made = new FakeDocFactory;
    } else {
      return REGDB_E_CLASSNOTREG;
    }
    const HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
  };
}

// The notifier over the real sender and a fake platform; registered under a
// test id, removed again after each case.
class Toasts : public ::testing::Test {
 protected:
  static constexpr const char* kID = "com.tarnwick.test.toasts";
  static constexpr const char* kName = "TarnwickToastTest";

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    cleanRegistry();
    platform::ToastOptions o;
    o.appName = kName;
    o.appID = kID;
    o.iconPNG = icon::PNG(64, false);
    notifier = platform::win::NewNotifierWith(hub, platform::win::NewToastSender(o, fakeFactory(platform)));
    ASSERT_TRUE(notifier);
    ASSERT_FALSE(notifier->RegisterCategory("monitor-down", {{"open", "Open"}, {"acknowledge", "Acknowledge"}}));
    notifier->OnResponse([this](const platform::NotificationResponse& r) {
      std::lock_guard<std::mutex> lk(platform.mu);
      answers.push_back(r);
    });
  }
  void TearDown() override {
    notifier.reset();
    cleanRegistry();
    CoUninitialize();
  }

  static std::wstring aumidKey() { return L"Software\\Classes\\AppUserModelId\\" + platform::win::Widen(kID); }
  static std::wstring activator() {
    wchar_t buf[64] = L"";
    DWORD size = sizeof buf;
    RegGetValueW(HKEY_CURRENT_USER, aumidKey().c_str(), L"CustomActivator", RRF_RT_REG_SZ, nullptr, buf, &size);
    return buf;
  }
  static void cleanRegistry() {
    const std::wstring clsid = activator();
    if (!clsid.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\CLSID\\" + clsid).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, aumidKey().c_str());
  }

  Platform platform;
  std::shared_ptr<platform::win::NotificationHub> hub = std::make_shared<platform::win::NotificationHub>();
  std::vector<platform::NotificationResponse> answers;
  std::unique_ptr<platform::Notifier> notifier;
};

// The value of attribute `name` in the first element that `after` starts.
std::string attr(const std::string& xml, const std::string& after, const std::string& name) {
  size_t at = xml.find(after);
  if (at == std::string::npos) return {};
  at = xml.find(name + "=\"", at);
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return xml.substr(at, xml.find('"', at) - at);
}

TEST_F(Toasts, ADownToastAndItsBackUpGoOutUnderTheAppsIdAndTheSecondTakesTheFirstsPlace) {
  Notification down = downToast();
  ASSERT_FALSE(notifier->SendWithActions(down));
  Notification up;
  up.id = "m1-2";
  up.title = "API <prod> is back up";
  up.body = "https://x.test";
  up.group = "m1";
  up.groupTitle = "API <prod>";
  up.data = {{"monitor_id", "m1"}};
  up.image = icon::PNG(64, false);
  ASSERT_FALSE(notifier->Send(up));

  std::lock_guard<std::mutex> lk(platform.mu);
  ASSERT_EQ(platform.shown.size(), 2u);
  const Shown& d = platform.shown[0];
  const Shown& u = platform.shown[1];
  EXPECT_EQ(d.notifierID, L"com.tarnwick.test.toasts");
  const std::string dx = platform::win::Narrow(d.xml), ux = platform::win::Narrow(u.xml);
  EXPECT_NE(dx.find("<text>API &lt;prod&gt; is down</text>"), std::string::npos) << dx;
  EXPECT_EQ(attr(dx, "<header", "title"), "API &lt;prod&gt;");
  EXPECT_NE(dx.find("content=\"Open\""), std::string::npos) << dx;
  EXPECT_NE(dx.find("content=\"Acknowledge\""), std::string::npos) << dx;
  EXPECT_NE(attr(dx, "<toast", "launch").find("&quot;id&quot;:&quot;m1-1&quot;"), std::string::npos) << dx;
  // The notification's image in place of the logo: red for down, green once back up.
  const std::string downImage = attr(dx, "appLogoOverride", "src"), upImage = attr(ux, "appLogoOverride", "src");
  EXPECT_NE(downImage, upImage);
  for (const auto& [path, want] : {std::pair{downImage, down.image}, std::pair{upImage, up.image}}) {
    EXPECT_TRUE(readAll(path) == std::string(want.begin(), want.end())) << path;
  }
  // One tag and group for the monitor: the back-up toast replaces the down one.
  EXPECT_EQ(d.tag, L"m1");
  EXPECT_EQ(d.group, L"monitors");
  EXPECT_EQ(u.tag, d.tag);
  EXPECT_EQ(u.group, d.group);
  EXPECT_EQ(ux.find("<actions>"), std::string::npos) << ux;
}

TEST_F(Toasts, AClickOnTheRegisteredActivatorOrAHandedOverOneReachesTheAnswerHandler) {
  const std::string x = ToastXML(downToast(), {{"open", "Open"}, {"acknowledge", "Acknowledge"}});
  const std::wstring args = platform::win::Widen(attribute(x, "content=\"Acknowledge\""));
  CLSID clsid{};
  ASSERT_TRUE(SUCCEEDED(CLSIDFromString(activator().c_str(), &clsid))) << "no activator registered";
  // As Windows calls it: through COM, by the class the registration names.
  Microsoft::WRL::ComPtr<abi::INotificationActivationCallback> cb;
  ASSERT_TRUE(
      SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, __uuidof(abi::INotificationActivationCallback),
                                 reinterpret_cast<void**>(cb.GetAddressOf()))));
  ASSERT_TRUE(SUCCEEDED(cb->Activate(L"com.tarnwick.test.toasts", args.c_str(), nullptr, 0)));
  // Handed over by a start by COM while this agent ran.
  platform::win::DeliverToastActivation(attribute(x, "content=\"Open\""));

  std::lock_guard<std::mutex> lk(platform.mu);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].actionIdentifier, "acknowledge");
  EXPECT_EQ(answers[0].id, "m1-1");
  EXPECT_EQ(answers[0].userInfo["incident_id"], 7);
  EXPECT_EQ(answers[1].actionIdentifier, "open");
}

// A start by COM for a click while the agent runs: this process offers the
// activator, takes the click (here from a timer of the same thread, which
// COM's call into the apartment is like) and returns its arguments for the
// hand-over.
constexpr const char* kEmbeddingID = "com.tarnwick.test.embedding";
std::wstring embeddingKey() { return L"Software\\Classes\\AppUserModelId\\" + platform::win::Widen(kEmbeddingID); }
void CALLBACK clickActivator(HWND, UINT, UINT_PTR timer, DWORD) {
  wchar_t text[64] = L"";
  DWORD size = sizeof text;
  CLSID clsid{};
  Microsoft::WRL::ComPtr<abi::INotificationActivationCallback> cb;
  if (RegGetValueW(HKEY_CURRENT_USER, embeddingKey().c_str(), L"CustomActivator", RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS ||
      FAILED(CLSIDFromString(text, &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, __uuidof(abi::INotificationActivationCallback),
                              reinterpret_cast<void**>(cb.GetAddressOf())))) {
    return;  // not offered yet: the next tick tries again
  }
  KillTimer(nullptr, timer);
  cb->Activate(L"com.tarnwick.test.embedding", L"{\"action\":\"open\",\"id\":\"m1-1\"}", nullptr, 0);
}

TEST(ToastActivation, AStartByCOMTakesTheClickForTheHandOver) {
  RegDeleteTreeW(HKEY_CURRENT_USER, embeddingKey().c_str());
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, clickActivator);
  const auto got = platform::win::AwaitToastActivation(kEmbeddingID, 30000);
  KillTimer(nullptr, timer);
  wchar_t text[64] = L"";
  DWORD size = sizeof text;
  RegGetValueW(HKEY_CURRENT_USER, embeddingKey().c_str(), L"CustomActivator", RRF_RT_REG_SZ, nullptr, text, &size);
  RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\CLSID\\" + std::wstring(text)).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, embeddingKey().c_str());
  ASSERT_TRUE(got.has_value()) << "no click arrived";
  EXPECT_EQ(*got, "{\"action\":\"open\",\"id\":\"m1-1\"}");
  // Nobody clicks: the wait ends empty.
  EXPECT_FALSE(platform::win::AwaitToastActivation(kEmbeddingID, 300).has_value());
  RegDeleteTreeW(HKEY_CURRENT_USER, embeddingKey().c_str());
}

TEST_F(Toasts, APlatformThatRefusesFallsBackToTheBalloonAndSaysWhyWithoutATrayIcon) {
  platform.fail = REGDB_E_CLASSNOTREG;
  const core::Error err = notifier->Send(downToast());
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("no notification area"), std::string::npos) << err.Message();
  EXPECT_TRUE(platform.shown.empty());
}

// The tray icon's side of the hub: it shows what the notifier hands over.
struct Balloons final : platform::win::BalloonHost {
  std::vector<std::string> shown;
  core::Error ShowBalloon(const Notification& n) override {
    shown.push_back(n.id);
    return {};
  }
};

TEST_F(Toasts, ARefusedToastBecomesTheTrayIconsBalloonWhoseClickIsAnswered) {
  Balloons balloons;
  hub->SetBalloonHost(&balloons);
  platform.fail = REGDB_E_CLASSNOTREG;
  EXPECT_FALSE(notifier->Send(downToast()));
  EXPECT_EQ(balloons.shown, std::vector<std::string>{"m1-1"});
  hub->BalloonClicked({{"monitor_id", "m1"}}, "m1-1");
  hub->SetBalloonHost(nullptr);
  EXPECT_TRUE(notifier->Send(downToast()));
  std::lock_guard<std::mutex> lk(platform.mu);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].id, "m1-1");
  EXPECT_EQ(answers[0].actionIdentifier, platform::kDefaultAction);
  EXPECT_EQ(answers[0].userInfo, nlohmann::json({{"monitor_id", "m1"}}));
}

}  // namespace
