// Toasts through the WinRT notification platform (the interfaces in
// toast_abi.h) and their activator: a per-user COM class that the
// AppUserModelID's registration names, so that a click reaches the running
// agent (or starts it, when it is not running).
#include "platform/windows/gui/toast.h"

#include <windows.h>

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>

#include "core/file.h"
#include "core/log.h"
#include "core/markup.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/toast_abi.h"
#include "platform/windows/wide.h"

namespace platform::win {

namespace {

using Microsoft::WRL::ComPtr;

// The answer's own id and category travel with it, so that a second click on
// the same toast is known as such.
std::string activation(const std::string& action, const Notification& n) {
  return nlohmann::json{{"action", action}, {"id", n.id}, {"category", n.categoryID}, {"data", n.data}}.dump();
}

// combase's string functions, looked up: absent before Windows 8.
struct WinRT {
  using GetFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using CreateStringFn = HRESULT(WINAPI*)(PCNZWCH, UINT32, HSTRING*);
  using DeleteStringFn = HRESULT(WINAPI*)(HSTRING);
  GetFactoryFn getFactory = nullptr;
  CreateStringFn createString = nullptr;
  DeleteStringFn deleteString = nullptr;

  bool Load() {
    HMODULE m = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return false;
    auto get = [m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); };
    getFactory = reinterpret_cast<GetFactoryFn>(get("RoGetActivationFactory"));
    createString = reinterpret_cast<CreateStringFn>(get("WindowsCreateString"));
    deleteString = reinterpret_cast<DeleteStringFn>(get("WindowsDeleteString"));
    return getFactory && createString && deleteString;
  }
};

class HString {
 public:
  HString(const WinRT& rt, const std::wstring& s) : rt_(rt) {
    if (FAILED(rt.createString(s.c_str(), static_cast<UINT32>(s.size()), &h_))) h_ = nullptr;
  }
  ~HString() {
    if (h_) rt_.deleteString(h_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return h_; }

 private:
  const WinRT& rt_;
  HSTRING h_ = nullptr;
};

core::Error hresultError(const char* what, HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return core::Error::New(std::string(what) + ": " + buf);
}

// Where toast answers go: the handler of the running agent once it is set;
// clicks that come before it (a start by COM) wait for it.
std::mutex sinkMu;  // guards sink, early
std::function<void(const NotificationResponse&)> sink;
std::deque<NotificationResponse> early;

void deliver(const NotificationResponse& r) {
  std::function<void(const NotificationResponse&)> fn;
  {
    std::lock_guard<std::mutex> lk(sinkMu);
    if (!sink) {
      early.push_back(r);
      return;
    }
    fn = sink;
  }
  fn(r);
}

void setSink(std::function<void(const NotificationResponse&)> handler) {
  std::deque<NotificationResponse> waiting;
  {
    std::lock_guard<std::mutex> lk(sinkMu);
    sink = handler;
    waiting.swap(early);
  }
  for (const auto& r : waiting) handler(r);
}

// Lives as long as the process; offered to COM from the UI thread's
// single-threaded apartment, so clicks arrive through that thread's loop.
class Activator final : public abi::INotificationActivationCallback, public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(abi::INotificationActivationCallback)) {
      *out = static_cast<abi::INotificationActivationCallback*>(this);
    } else if (riid == __uuidof(IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;  // no counting
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR args, const abi::NOTIFICATION_USER_INPUT_DATA*, ULONG) override {
    const std::string text = Narrow(args ? args : L"");
    if (onActivate) {
      onActivate(text);
    } else {
      deliver(DecodeToastArguments(text));
    }
    return S_OK;
  }

  // Set while a start by COM only waits for the click to hand it over.
  std::function<void(const std::string&)> onActivate;
};

Activator activator;

// Offers the activator to COM on this thread (initialised for COM) until
// CoRevokeClassObject(*cookie) on the same thread.
core::Error offerActivator(const CLSID& clsid, DWORD* cookie) {
  const HRESULT hr = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(&activator), CLSCTX_LOCAL_SERVER,
                                           REGCLS_MULTIPLEUSE, cookie);
  if (FAILED(hr)) return hresultError("toast: cannot offer the activator", hr);
  return {};
}

// HKCU\Software\Classes\<sub>: a string value.
bool setString(const std::wstring& sub, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + sub).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &k, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG r = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

std::wstring getString(const std::wstring& sub, const wchar_t* name) {
  wchar_t buf[256];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + sub).c_str(), name, RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  return buf;
}

// The per-user id of the toast activator, kept in the AppUserModelID's
// registration; made (and kept there) on first use, by the installer's
// shortcut registration or the agent's first start, whichever comes first.
core::Error activatorID(const std::wstring& aumid, CLSID* clsid) {
  const std::wstring key = L"AppUserModelId\\" + aumid;
  const std::wstring text = getString(key, L"CustomActivator");
  if (!text.empty() && SUCCEEDED(CLSIDFromString(text.c_str(), clsid))) return {};
  if (FAILED(CoCreateGuid(clsid))) return core::Error::New("toast: cannot make the activator's id");
  wchar_t buf[64];
  StringFromGUID2(*clsid, buf, 64);
  if (!setString(key, L"CustomActivator", buf)) return core::Error::New("toast: cannot register the activator");
  return {};
}

std::wstring startMenuShortcut(const std::wstring& appName) {
  PWSTR programs = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) {
    path = std::wstring(programs) + L"\\" + appName + L".lnk";
  }
  CoTaskMemFree(programs);
  return path;
}

// The shortcut's properties that tie toasts to it: the AppUserModelID and the
// activator. Only a shortcut that starts `exe`. COM must be initialised on the
// calling thread.
core::Error stampShortcut(const std::wstring& path, const std::wstring& aumid, const CLSID& activator,
                          const std::wstring& exe) {
  static const PROPERTYKEY kToastActivator = {
      {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 26};
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  ComPtr<IPropertyStore> props;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
  if (SUCCEEDED(hr)) hr = link.As(&file);
  if (SUCCEEDED(hr)) hr = file->Load(path.c_str(), STGM_READWRITE);
  if (FAILED(hr)) return hresultError("shortcut: cannot open it", hr);
  if (FAILED(hr = link.As(&props))) return hresultError("shortcut: no properties", hr);
  wchar_t target[MAX_PATH] = L"";
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) || lstrcmpiW(target, exe.c_str()) != 0) {
    return core::Error::New("shortcut: it does not start " + Narrow(exe));
  }
  PROPVARIANT id, clsid, old;
  if (FAILED(hr = InitPropVariantFromString(aumid.c_str(), &id))) return hresultError("shortcut", hr);
  InitPropVariantFromCLSID(activator, &clsid);
  // Written only when they differ, so an unchanged shortcut keeps its time.
  bool changed = false;
  for (const auto& [key, value] : {std::pair{&PKEY_AppUserModel_ID, &id}, std::pair{&kToastActivator, &clsid}}) {
    PropVariantInit(&old);
    if (FAILED(props->GetValue(*key, &old)) || PropVariantCompareEx(old, *value, PVCU_DEFAULT, PVCF_DEFAULT) != 0) {
      if (FAILED(hr = props->SetValue(*key, *value))) break;
      changed = true;
    }
    PropVariantClear(&old);
  }
  PropVariantClear(&old);
  PropVariantClear(&id);
  PropVariantClear(&clsid);
  if (FAILED(hr)) return hresultError("shortcut: cannot set its properties", hr);
  if (!changed) return {};
  if (FAILED(hr = props->Commit()) || FAILED(hr = file->Save(path.c_str(), TRUE))) {
    return hresultError("shortcut: cannot save it", hr);
  }
  return {};
}

// An image written where the toast platform can read it; empty when it
// couldn't be.
std::wstring writeImage(const std::wstring& dir, const std::wstring& name, const Bytes& png) {
  if (png.empty() || dir.empty()) return {};
  const std::wstring path = dir + L"\\" + name;
  if (auto err = core::WriteFileAtomic(Narrow(path), std::string(png.begin(), png.end()))) {
    core::Logf("toast: image: %s", err.Message().c_str());
    return {};
  }
  return path;
}

class WinRTToasts final : public ToastSender {
 public:
  WinRTToasts(const ToastOptions& opts, WinRT rt, WinRTFactory factory)
      : opts_(opts), rt_(rt), factory_(std::move(factory)), aumid_(Widen(opts.appID)) {
    if (!factory_) {
      factory_ = [rt](const std::wstring& name, REFIID iid, void** out) {
        HString h(rt, name);
        return rt.getFactory(h.get(), iid, out);
      };
    }
  }

  // The UI thread, which started it.
  ~WinRTToasts() override {
    {
      std::lock_guard<std::mutex> lk(sinkMu);
      sink = nullptr;
    }
    if (cookie_) CoRevokeClassObject(cookie_);
  }

  core::Error Send(const Notification& n, const std::vector<NotificationAction>& actions) override {
    // Any thread: one that has not chosen an apartment joins the process's
    // multithreaded one, once.
    EnterCOM();
    return show(n, actions, imageFile(n.image));
  }

  core::Error Start(std::function<void(const NotificationResponse&)> handler) override {
    setSink(std::move(handler));
    return registerApp();
  }

 private:
  // Registers the AppUserModelID with its name, icon and activator, and
  // offers the activator to COM. Each start, so a moved executable is found.
  core::Error registerApp() {
    const std::wstring key = L"AppUserModelId\\" + aumid_;
    CLSID clsid{};
    if (auto err = activatorID(aumid_, &clsid)) return err;
    wchar_t clsidText[64];
    StringFromGUID2(clsid, clsidText, 64);
    const std::wstring exe = ExePath();
    std::wstring dir;
    PWSTR base = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
      dir = std::wstring(base) + L"\\" + Widen(opts_.appName);
      CreateDirectoryW(dir.c_str(), nullptr);
    }
    CoTaskMemFree(base);
    const std::wstring icon = writeImage(dir, L"toast-icon.png", opts_.iconPNG);
    {
      std::lock_guard<std::mutex> lk(mu_);
      dir_ = dir;
    }
    bool ok = setString(key, L"DisplayName", Widen(opts_.appName));
    if (!icon.empty()) ok = setString(key, L"IconUri", icon) && ok;
    ok = setString(std::wstring(L"CLSID\\") + clsidText, nullptr, Widen(opts_.appName) + L" notifications") && ok;
    ok = setString(std::wstring(L"CLSID\\") + clsidText + L"\\LocalServer32", nullptr, L"\"" + exe + L"\"") && ok;
    if (!ok) return core::Error::New("toast: cannot register the application");
    // The installer stamps the shortcut it makes; this repairs one the user
    // made again (or an older installer made), when it starts this executable.
    const std::wstring lnk = startMenuShortcut(Widen(opts_.appName));
    if (!lnk.empty() && GetFileAttributesW(lnk.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (auto err = stampShortcut(lnk, aumid_, clsid, exe)) core::Logf("toast: %s", err.Message().c_str());
    }
    if (cookie_) CoRevokeClassObject(cookie_);
    cookie_ = 0;
    return offerActivator(clsid, &cookie_);
  }

  // The file of a notification's image (a monitor's status), written on its
  // first use under a name taken from its contents; empty for none. There
  // are a few such images (red, green), each written once a run.
  std::wstring imageFile(const Bytes& png) {
    if (png.empty()) return {};
    std::lock_guard<std::mutex> lk(mu_);
    if (auto it = images_.find(png); it != images_.end()) return it->second;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (uint8_t b : png) hash = (hash ^ b) * 1099511628211ull;
    wchar_t name[40];
    std::swprintf(name, 40, L"toast-image-%016llx.png", static_cast<unsigned long long>(hash));
    std::wstring path = writeImage(dir_, name, png);
    if (!path.empty()) images_[png] = path;
    return path;
  }

  core::Error show(const Notification& n, const std::vector<NotificationAction>& actions, const std::wstring& logo) {
    ComPtr<abi::IToastNotificationManagerStatics> manager;
    HRESULT hr = factory_(L"Windows.UI.Notifications.ToastNotificationManager",
                          __uuidof(abi::IToastNotificationManagerStatics), &manager);
    if (FAILED(hr)) return hresultError("toast manager", hr);
    HString id(rt_, aumid_);
    ComPtr<abi::IToastNotifier> notifier;
    if (FAILED(hr = manager->CreateToastNotifierWithId(id.get(), &notifier))) return hresultError("toast notifier", hr);

    ComPtr<abi::IActivationFactory> docFactory;
    ComPtr<IInspectable> inspectable;
    hr = factory_(L"Windows.Data.Xml.Dom.XmlDocument", __uuidof(abi::IActivationFactory), &docFactory);
    if (SUCCEEDED(hr)) hr = docFactory->ActivateInstance(&inspectable);
    if (FAILED(hr)) return hresultError("toast xml", hr);
    ComPtr<abi::IXmlDocumentIO> io;
    ComPtr<abi::IXmlDocument> doc;
    if (FAILED(hr = inspectable.As(&io)) || FAILED(hr = inspectable.As(&doc))) return hresultError("toast xml", hr);
    HString xml(rt_, Widen(ToastXML(n, actions, logo)));
    if (FAILED(hr = io->LoadXml(xml.get()))) return hresultError("toast xml", hr);

    ComPtr<abi::IToastNotificationFactory> toasts;
    hr = factory_(L"Windows.UI.Notifications.ToastNotification", __uuidof(abi::IToastNotificationFactory), &toasts);
    if (FAILED(hr)) return hresultError("toast factory", hr);
    ComPtr<abi::IToastNotification> toast;
    if (FAILED(hr = toasts->CreateToastNotification(doc.Get(), &toast))) return hresultError("toast", hr);
    if (!n.group.empty()) {
      // A monitor's toasts share a tag in one group: the newer one (back up
      // after down) takes the older one's place in the notification center.
      ComPtr<abi::IToastNotification2> tagged;
      HString tag(rt_, ToastTag(n.group)), group(rt_, L"monitors");
      if (FAILED(hr = toast.As(&tagged)) || FAILED(hr = tagged->put_Tag(tag.get())) ||
          FAILED(hr = tagged->put_Group(group.get()))) {
        return hresultError("toast tag", hr);
      }
    }
    if (FAILED(hr = notifier->Show(toast.Get()))) return hresultError("toast show", hr);
    return {};
  }

  ToastOptions opts_;
  WinRT rt_;
  WinRTFactory factory_;
  std::wstring aumid_;
  std::mutex mu_;     // guards dir_, images_
  std::wstring dir_;  // where the images go: the application's folder in LocalAppData
  std::map<Bytes, std::wstring> images_;
  DWORD cookie_ = 0;  // the activator's registration with COM
};

}  // namespace

std::string ToastXML(const Notification& n, const std::vector<NotificationAction>& actions, const std::wstring& logo) {
  const std::string launch = core::MarkupEscape(activation(kDefaultAction, n));
  std::string x = "<toast launch=\"" + launch + "\"";
  if (n.interruptionLevel == "timeSensitive") x += " scenario=\"reminder\"";
  x += "><visual><binding template=\"ToastGeneric\"><text>" + core::MarkupEscape(n.title) + "</text><text>" +
       core::MarkupEscape(n.body) + "</text>";
  if (!logo.empty()) x += "<image placement=\"appLogoOverride\" src=\"" + core::MarkupEscape(Narrow(logo)) + "\"/>";
  x += "</binding></visual>";
  if (!actions.empty()) {
    x += "<actions>";
    for (const NotificationAction& a : actions) {
      x += "<action content=\"" + core::MarkupEscape(a.title) + "\" arguments=\"" +
           core::MarkupEscape(activation(a.id, n)) + "\" activationType=\"foreground\"/>";
    }
    x += "</actions>";
  }
  x += "<audio src=\"ms-winsoundevent:Notification." +
       core::MarkupEscape(n.soundName.empty() ? "Default" : n.soundName) + "\"/>";
  if (!n.group.empty()) {
    // The id groups a monitor's toasts; the user reads the monitor's name.
    const std::string title = n.groupTitle.empty() ? n.group : n.groupTitle;
    x += "<header id=\"" + core::MarkupEscape(n.group) + "\" title=\"" + core::MarkupEscape(title) + "\" arguments=\"" +
         launch + "\"/>";
  }
  x += "</toast>";
  return x;
}

std::wstring ToastTag(const std::string& group) {
  std::wstring tag = Widen(group);
  if (tag.size() <= 64) return tag;
  // Too long for a tag: its FNV-1a hash stands for it.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : group) h = (h ^ c) * 1099511628211ull;
  wchar_t buf[17];
  std::swprintf(buf, 17, L"%016llx", static_cast<unsigned long long>(h));
  return buf;
}

NotificationResponse DecodeToastArguments(const std::string& args) {
  NotificationResponse r;
  auto j = nlohmann::json::parse(args, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("action") || !j["action"].is_string()) {
    r.error = core::Error::New("cannot decode the toast's arguments: " + args);
    return r;
  }
  r.actionIdentifier = j["action"].get<std::string>();
  if (j.contains("data") && j["data"].is_object()) r.userInfo = j["data"];
  if (j.contains("id") && j["id"].is_string()) r.id = j["id"].get<std::string>();
  if (j.contains("category") && j["category"].is_string()) r.category = j["category"].get<std::string>();
  return r;
}

std::unique_ptr<ToastSender> NewToastSender(const ToastOptions& opts, WinRTFactory factory) {
  WinRT rt;
  if (opts.appID.empty() || !rt.Load()) return nullptr;
  return std::make_unique<WinRTToasts>(opts, rt, std::move(factory));
}

std::optional<std::string> AwaitToastActivation(const std::string& appID, DWORD waitMs) {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CLSID clsid{};
  std::optional<std::string> got;
  if (auto err = activatorID(Widen(appID), &clsid)) {
    core::Logf("%s", err.Message().c_str());
  } else {
    activator.onActivate = [&got](const std::string& args) { got = args; };
    DWORD cookie = 0;
    if (auto err = offerActivator(clsid, &cookie)) {
      core::Logf("%s", err.Message().c_str());
    } else {
      // The click arrives through this thread's messages.
      const ULONGLONG until = GetTickCount64() + waitMs;
      while (!got) {
        const ULONGLONG now = GetTickCount64();
        if (now >= until) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
      CoRevokeClassObject(cookie);
    }
    activator.onActivate = nullptr;
  }
  if (SUCCEEDED(co)) CoUninitialize();
  return got;
}

void DeliverToastActivation(const std::string& args) { deliver(DecodeToastArguments(args)); }

namespace {

// The notifications of this run, by id: a few a day, each a short text, so
// they are kept for the run (a toast stays in the notification center).
struct Raised {
  std::string category;
  nlohmann::json data;
};
std::mutex raisedMu;  // guards raised
std::map<std::string, Raised> raised;

}  // namespace

void RememberRaisedNotification(const Notification& n) {
  std::lock_guard<std::mutex> lk(raisedMu);
  raised[n.id] = Raised{n.categoryID, n.data};
}

std::optional<NotificationResponse> HandedOverToastAnswer(const std::string& args) {
  NotificationResponse r = DecodeToastArguments(args);
  if (r.error) {
    core::Log("handed-over notification answer ignored: its arguments can't be read");
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lk(raisedMu);
  auto it = raised.find(r.id);
  if (r.id.empty() || it == raised.end()) {
    core::Log("handed-over notification answer ignored: no notification of this run has its id");
    return std::nullopt;
  }
  r.category = it->second.category;
  r.userInfo = it->second.data.is_object() ? it->second.data : nlohmann::json::object();
  return r;
}

bool DeliverHandedOverToastActivation(const std::string& args) {
  auto r = HandedOverToastAnswer(args);
  if (r) deliver(*r);
  return r.has_value();
}

}  // namespace platform::win

namespace platform {

core::Error RegisterToastShortcut(const std::string& path, const std::string& appID) {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring aumid = win::Widen(appID);
  CLSID clsid{};
  core::Error err = win::activatorID(aumid, &clsid);
  if (!err) err = win::stampShortcut(win::Widen(path), aumid, clsid, win::ExePath());
  if (SUCCEEDED(co)) CoUninitialize();
  return err;
}

}  // namespace platform
