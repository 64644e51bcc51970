// Toasts through the WinRT notification platform, declared here at the ABI
// level (only the few interfaces used; their IIDs are those of the Windows
// SDK), and their activator: a per-user COM class that the AppUserModelID's
// registration names, so that a click reaches the running agent (or starts
// it, when it is not running).
#include "platform/windows/gui/toast.h"

#include <windows.h>

#include <inspectable.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winstring.h>
#include <wrl/client.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/file.h"
#include "core/log.h"
#include "platform/windows/wide.h"

namespace platform::win {

namespace abi {

struct IXmlDocument : IInspectable {};
struct IToastNotification : IInspectable {};

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file, IInspectable** op) = 0;
};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* n) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* n) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** result) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IXmlDocument** result) = 0;
};

struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

struct NOTIFICATION_USER_INPUT_DATA {
  LPCWSTR Key;
  LPCWSTR Value;
};

struct INotificationActivationCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appUserModelId, LPCWSTR invokedArgs,
                                             const NOTIFICATION_USER_INPUT_DATA* data, ULONG count) = 0;
};

}  // namespace abi
}  // namespace platform::win

__CRT_UUID_DECL(platform::win::abi::IXmlDocument, 0xf7f3a506, 0x1e87, 0x42d6, 0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54,
                0x94)
__CRT_UUID_DECL(platform::win::abi::IXmlDocumentIO, 0x6cd0e74e, 0xee65, 0x4489, 0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b,
                0xa6, 0x37)
__CRT_UUID_DECL(platform::win::abi::IToastNotifier, 0x75927b93, 0x03f3, 0x41ec, 0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b,
                0x38, 0xe7)
__CRT_UUID_DECL(platform::win::abi::IToastNotificationManagerStatics, 0x50ac103f, 0xd235, 0x4598, 0xbb, 0xef, 0x98,
                0xfe, 0x4d, 0x1a, 0x3a, 0xd4)
__CRT_UUID_DECL(platform::win::abi::IToastNotificationFactory, 0x04124b20, 0x82c6, 0x4229, 0xb1, 0x09, 0xfd, 0x9e, 0xd4,
                0x66, 0x2b, 0x53)
__CRT_UUID_DECL(platform::win::abi::INotificationActivationCallback, 0x53e31837, 0x6600, 0x4a81, 0x93, 0x95, 0x75, 0xcf,
                0xfe, 0x74, 0x6f, 0x94)

namespace platform::win {

namespace {

using Microsoft::WRL::ComPtr;

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string activation(const std::string& action, const nlohmann::json& data) {
  return nlohmann::json{{"action", action}, {"data", data}}.dump();
}

// combase's WinRT entry points, looked up: absent before Windows 8.
struct WinRT {
  using GetFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using ActivateFn = HRESULT(WINAPI*)(HSTRING, IInspectable**);
  using CreateStringFn = HRESULT(WINAPI*)(PCNZWCH, UINT32, HSTRING*);
  using DeleteStringFn = HRESULT(WINAPI*)(HSTRING);
  GetFactoryFn getFactory = nullptr;
  ActivateFn activate = nullptr;
  CreateStringFn createString = nullptr;
  DeleteStringFn deleteString = nullptr;

  bool load() {
    HMODULE m = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return false;
    auto get = [m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); };
    getFactory = reinterpret_cast<GetFactoryFn>(get("RoGetActivationFactory"));
    activate = reinterpret_cast<ActivateFn>(get("RoActivateInstance"));
    createString = reinterpret_cast<CreateStringFn>(get("WindowsCreateString"));
    deleteString = reinterpret_cast<DeleteStringFn>(get("WindowsDeleteString"));
    return getFactory && activate && createString && deleteString;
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

std::mutex sinkMu;  // guards sink
std::function<void(const NotificationResponse&)> sink;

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
    return S_OK;  // lives as long as the process: no counting
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  // An RPC thread of the process's multithreaded apartment.
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR args, const abi::NOTIFICATION_USER_INPUT_DATA*, ULONG) override {
    std::function<void(const NotificationResponse&)> fn;
    {
      std::lock_guard<std::mutex> lk(sinkMu);
      fn = sink;
    }
    if (fn) fn(DecodeToastArguments(Narrow(args ? args : L"")));
    return S_OK;
  }
};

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

class WinRTToasts final : public ToastSender {
 public:
  WinRTToasts(const ToastOptions& opts, WinRT rt) : opts_(opts), rt_(rt), aumid_(Widen(opts.appID)) {}

  // Registers the AppUserModelID with its name, icon and activator, and
  // offers the activator to COM. Each start, so a moved executable is found.
  core::Error registerApp() {
    const std::wstring key = L"AppUserModelId\\" + aumid_;
    CLSID clsid{};
    if (auto err = activatorID(aumid_, &clsid)) return err;
    wchar_t clsidText[64];
    StringFromGUID2(clsid, clsidText, 64);
    const std::wstring exe = ExePath();
    std::wstring icon;
    if (!opts_.iconPNG.empty()) {
      PWSTR base = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
        const std::wstring dir = std::wstring(base) + L"\\" + Widen(opts_.appName);
        CreateDirectoryW(dir.c_str(), nullptr);
        icon = dir + L"\\toast-icon.png";
        const std::string bytes(opts_.iconPNG.begin(), opts_.iconPNG.end());
        if (auto err = core::WriteFileAtomic(Narrow(icon), bytes)) {
          core::Logf("toast: icon: %s", err.Message().c_str());
          icon.clear();
        }
      }
      CoTaskMemFree(base);
    }
    bool ok = setString(key, L"DisplayName", Widen(opts_.appName));
    if (!icon.empty()) ok = setString(key, L"IconUri", icon) && ok;
    ok = setString(std::wstring(L"CLSID\\") + clsidText, nullptr, Widen(opts_.appName) + L" notifications") && ok;
    ok = setString(std::wstring(L"CLSID\\") + clsidText + L"\\LocalServer32", nullptr, L"\"" + exe + L"\"") && ok;
    if (!ok) return core::Error::New("toast: cannot register the application");
    clsid_ = clsid;
    // The installer stamps the shortcut it makes; this repairs one the user
    // made again (or an older installer made), when it starts this executable.
    const std::wstring lnk = startMenuShortcut(Widen(opts_.appName));
    if (!lnk.empty() && GetFileAttributesW(lnk.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (auto err = stampShortcut(lnk, aumid_, clsid, exe)) core::Logf("toast: %s", err.Message().c_str());
    }
    serveActivator();
    return {};
  }

  core::Error Send(const Notification& n, const std::vector<NotificationAction>& actions) override {
    // Any thread: join (or make) the multithreaded apartment for the calls.
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto err = show(n, actions);
    if (SUCCEEDED(co)) CoUninitialize();
    return err;
  }

  core::Error Start(std::function<void(const NotificationResponse&)> handler) override {
    {
      std::lock_guard<std::mutex> lk(sinkMu);
      sink = std::move(handler);
    }
    return registerApp();
  }

 private:
  core::Error show(const Notification& n, const std::vector<NotificationAction>& actions) {
    HString managerName(rt_, L"Windows.UI.Notifications.ToastNotificationManager");
    ComPtr<abi::IToastNotificationManagerStatics> manager;
    HRESULT hr = rt_.getFactory(managerName.get(), __uuidof(abi::IToastNotificationManagerStatics), &manager);
    if (FAILED(hr)) return hresultError("toast manager", hr);
    HString id(rt_, aumid_);
    ComPtr<abi::IToastNotifier> notifier;
    hr = manager->CreateToastNotifierWithId(id.get(), &notifier);
    if (FAILED(hr)) return hresultError("toast notifier", hr);

    HString docName(rt_, L"Windows.Data.Xml.Dom.XmlDocument");
    ComPtr<IInspectable> inspectable;
    hr = rt_.activate(docName.get(), &inspectable);
    if (FAILED(hr)) return hresultError("toast xml", hr);
    ComPtr<abi::IXmlDocumentIO> io;
    ComPtr<abi::IXmlDocument> doc;
    if (FAILED(hr = inspectable.As(&io)) || FAILED(hr = inspectable.As(&doc))) return hresultError("toast xml", hr);
    HString xml(rt_, Widen(ToastXML(n, actions)));
    if (FAILED(hr = io->LoadXml(xml.get()))) return hresultError("toast xml", hr);

    HString toastName(rt_, L"Windows.UI.Notifications.ToastNotification");
    ComPtr<abi::IToastNotificationFactory> factory;
    hr = rt_.getFactory(toastName.get(), __uuidof(abi::IToastNotificationFactory), &factory);
    if (FAILED(hr)) return hresultError("toast factory", hr);
    ComPtr<abi::IToastNotification> toast;
    if (FAILED(hr = factory->CreateToastNotification(doc.Get(), &toast))) return hresultError("toast", hr);
    if (FAILED(hr = notifier->Show(toast.Get()))) return hresultError("toast show", hr);
    return {};
  }

  void serveActivator() {
    // The class lives in the multithreaded apartment of a thread that only
    // keeps it registered; activations arrive on COM's own threads.
    const CLSID clsid = clsid_;
    std::thread([clsid] {
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
      static Activator activator;
      DWORD cookie = 0;
      const HRESULT hr = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(&activator), CLSCTX_LOCAL_SERVER,
                                               REGCLS_MULTIPLEUSE, &cookie);
      if (FAILED(hr)) {
        core::Logf("toast: cannot offer the activator: 0x%08lx", static_cast<unsigned long>(hr));
        CoUninitialize();
        return;
      }
      Sleep(INFINITE);
    }).detach();
  }

  ToastOptions opts_;
  WinRT rt_;
  std::wstring aumid_;
  CLSID clsid_{};
};

}  // namespace

std::string ToastXML(const Notification& n, const std::vector<NotificationAction>& actions) {
  const std::string launch = xmlEscape(activation(kDefaultAction, n.data));
  std::string x = "<toast launch=\"" + launch + "\"";
  if (n.interruptionLevel == "timeSensitive") x += " scenario=\"reminder\"";
  x += "><visual><binding template=\"ToastGeneric\"><text>" + xmlEscape(n.title) + "</text><text>" + xmlEscape(n.body) +
       "</text></binding></visual>";
  if (!actions.empty()) {
    x += "<actions>";
    for (const NotificationAction& a : actions) {
      x += "<action content=\"" + xmlEscape(a.title) + "\" arguments=\"" + xmlEscape(activation(a.id, n.data)) +
           "\" activationType=\"foreground\"/>";
    }
    x += "</actions>";
  }
  x +=
      "<audio src=\"ms-winsoundevent:Notification." + xmlEscape(n.soundName.empty() ? "Default" : n.soundName) + "\"/>";
  if (!n.group.empty()) {
    x +=
        "<header id=\"" + xmlEscape(n.group) + "\" title=\"" + xmlEscape(n.group) + "\" arguments=\"" + launch + "\"/>";
  }
  x += "</toast>";
  return x;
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
  return r;
}

std::unique_ptr<ToastSender> NewToastSender(const ToastOptions& opts) {
  WinRT rt;
  if (opts.appID.empty() || !rt.load()) return nullptr;
  return std::make_unique<WinRTToasts>(opts, rt);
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
