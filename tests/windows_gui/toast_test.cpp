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

#include <cstring>
#include <string>

#include "icon/icon.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/toast.h"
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
  n.interruptionLevel = "timeSensitive";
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
  EXPECT_NE(x.find("<header id=\"m1\" title=\"m1\""), std::string::npos) << x;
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
    dir_ = std::wstring(tmp) + L"tarnwick-shortcut-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    self_ = self;
    RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str());
  }
  void TearDown() override {
    for (const std::wstring& f : made_) DeleteFileW(f.c_str());
    RemoveDirectoryW(dir_.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str());
    CoUninitialize();
  }

  static std::wstring key() { return L"Software\\Classes\\AppUserModelId\\" + platform::win::Widen(kID); }

  // A plain shortcut to `target`.
  std::wstring makeLink(const std::wstring& name, const std::wstring& target) {
    const std::wstring path = dir_ + L"\\" + name;
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))));
    EXPECT_TRUE(SUCCEEDED(link->SetPath(target.c_str())));
    EXPECT_TRUE(SUCCEEDED(link.As(&file)));
    EXPECT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
    made_.push_back(path);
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

  std::wstring dir_, self_;
  std::vector<std::wstring> made_;
};

TEST_F(ToastShortcut, TheShortcutGetsTheIdAndTheRegisteredActivatorAndKeepsThemOnASecondRun) {
  const std::wstring lnk = makeLink(L"Tarnwick.lnk", self_);
  ASSERT_FALSE(platform::RegisterToastShortcut(platform::win::Narrow(lnk), kID));
  const std::wstring activator = registeredActivator();
  ASSERT_FALSE(activator.empty());
  // Again (the agent's repair at each start does the same): the same activator.
  ASSERT_FALSE(platform::RegisterToastShortcut(platform::win::Narrow(lnk), kID));
  EXPECT_EQ(registeredActivator(), activator);

  if (!propertiesKept()) GTEST_SKIP() << "this system's shell links keep no properties (Wine's are stubs)";
  EXPECT_EQ(readProps(lnk), std::make_pair(platform::win::Widen(kID), activator));
}

TEST_F(ToastShortcut, AShortcutToAnotherProgramOrNoShortcutIsAnErrorAndLeftAsItWas) {
  wchar_t sys[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  const std::wstring other = makeLink(L"Other.lnk", std::wstring(sys) + L"\\notepad.exe");
  EXPECT_TRUE(platform::RegisterToastShortcut(platform::win::Narrow(other), kID));
  EXPECT_EQ(readProps(other).first, L"");
  EXPECT_TRUE(platform::RegisterToastShortcut(platform::win::Narrow(dir_ + L"\\missing.lnk"), kID));
}

}  // namespace
