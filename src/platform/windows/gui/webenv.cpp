#include "platform/windows/gui/webenv.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <optional>
#include <tuple>

#include "core/bridge.h"
#include "core/http.h"
#include "core/log.h"
#include "platform/windows/wide.h"

namespace platform::win {

namespace {

const char* const kNoRuntime =
    "The dashboard needs the WebView2 Runtime, which is not installed on this PC. Install the WebView2 Runtime "
    "and start Tarnwick again.";

// The environment options: the pages' scheme, secure and with an authority
// ("tarnwick://app"), reachable by fetch() from its own origin only.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring scheme, std::wstring origin)
      : scheme_(std::move(scheme)), origins_{std::move(origin)} {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* v) override {
    return (*v = CoTaskString(scheme_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* v) override { return *v = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *count = 0;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    for (const std::wstring& o : origins_) (*origins)[(*count)++] = CoTaskString(o);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    origins_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* v) override { return *v = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  ~SchemeRegistration() override = default;
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
};

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(ComPtr<ICoreWebView2CustomSchemeRegistration> scheme) : scheme_(std::move(scheme)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return text(L"", v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return text(L"", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return text(TARNWICK_WEBVIEW2_TARGET_VERSION, v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override { return *v = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** regs) override {
    *regs = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
    if (!*regs) return E_OUTOFMEMORY;
    scheme_.CopyTo(&(*regs)[0]);
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  ~EnvironmentOptions() override = default;
  static HRESULT text(const std::wstring& s, LPWSTR* v) { return (*v = CoTaskString(s)) ? S_OK : E_OUTOFMEMORY; }
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
};

std::wstring exeDir() {
  const std::wstring path = ExePath();
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring defaultDataDir(const std::string& name) {
  PWSTR base = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) {
    out = std::wstring(base) + L"\\" + Widen(name) + L"\\WebView2";
  }
  CoTaskMemFree(base);
  return out;
}

}  // namespace

WebEnvironment::WebEnvironment(const WinAppOptions& opts)
    : opts_(opts), workers_(std::make_unique<core::BridgeWorkers>()) {}

WebEnvironment::~WebEnvironment() {
  for (auto& [page, p] : pages_) p.cancel();
  env_.Reset();
  // The loader stays: the runtime may still call into it while it shuts down.
}

std::wstring WebEnvironment::PageURL(const std::string& pathAndQuery) const {
  return Widen(Origin() + (pathAndQuery.empty() || pathAndQuery[0] != '/' ? "/" : "") + pathAndQuery);
}

std::string WebEnvironment::Origin() const { return opts_.scheme + "://app"; }

void WebEnvironment::WhenReady(Ready fn) {
  if (done_) {
    fn(env_.Get(), error_);
    return;
  }
  waiting_.push_back(std::move(fn));
  if (!started_) {
    started_ = true;
    start();
  }
}

void WebEnvironment::finish(const std::string& error) {
  done_ = true;
  error_ = error;
  if (!error.empty()) core::Logf("web view: %s", error.c_str());
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& fn : waiting) fn(env_.Get(), error_);
}

void WebEnvironment::start() {
  using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  // Beside the executable only, never from the search path.
  const std::wstring dll = exeDir() + L"\\WebView2Loader.dll";
  loader_ = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader_) {
    finish("WebView2Loader.dll is missing beside the executable; install Tarnwick again.");
    return;
  }
  auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!create || !version) {
    finish("WebView2Loader.dll is not the expected loader; install Tarnwick again.");
    return;
  }
  LPWSTR v = nullptr;
  const HRESULT hv = version(nullptr, &v);
  if (FAILED(hv) || !v) {
    if (v) CoTaskMemFree(v);
    finish(kNoRuntime);
    return;
  }
  CoTaskMemFree(v);

  const std::wstring scheme = Widen(opts_.scheme);
  ComPtr<ICoreWebView2CustomSchemeRegistration> reg;
  reg.Attach(new SchemeRegistration(scheme, Widen(Origin())));
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions(reg));
  const std::wstring dataDir = opts_.webDataDir.empty() ? defaultDataDir(opts_.name) : Widen(opts_.webDataDir);
  auto done =
      MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          [this](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
            if (FAILED(hr) || !env) {
              finish("cannot start the WebView2 Runtime: error 0x" + [hr] {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(hr));
                return std::string(buf);
              }());
              return S_OK;
            }
            env_ = env;
            finish("");
            return S_OK;
          });
  const HRESULT hr = create(nullptr, dataDir.empty() ? nullptr : dataDir.c_str(), options.Get(), done.Get());
  if (FAILED(hr)) {
    finish(hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
               ? std::string(kNoRuntime)
               : "cannot start the WebView2 Runtime: error " + std::to_string(static_cast<unsigned long>(hr)));
  }
}

namespace {

struct Pending {
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;
  core::Request request;
  core::Response response;
};

std::string readStream(IStream* in) {
  std::string out;
  if (!in) return out;
  char buf[16384];
  while (out.size() < core::kMaxBridgeBody) {
    ULONG got = 0;
    const ULONG want = static_cast<ULONG>(std::min<size_t>(sizeof buf, core::kMaxBridgeBody - out.size()));
    const HRESULT hr = in->Read(buf, want, &got);
    if (FAILED(hr) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

}  // namespace

core::ContextPtr WebEnvironment::pageContext(const void* page) {
  if (!page) return nullptr;
  if (auto it = pages_.find(page); it != pages_.end()) return it->second.ctx;
  Page p;
  std::tie(p.ctx, p.cancel) = core::WithCancel(core::Context::Background());
  auto ctx = p.ctx;
  pages_.emplace(page, std::move(p));
  return ctx;
}

void WebEnvironment::PageEnded(const void* page) {
  auto it = pages_.find(page);
  if (it == pages_.end()) return;
  Page p = std::move(it->second);
  pages_.erase(it);
  p.cancel();
}

void WebEnvironment::Serve(ICoreWebView2WebResourceRequestedEventArgs* args, const void* page) {
  ComPtr<ICoreWebView2WebResourceRequest> req;
  if (FAILED(args->get_Request(&req)) || !req) return;
  auto p = std::make_unique<Pending>();
  p->args = args;
  LPWSTR s = nullptr;
  const std::string uri = SUCCEEDED(req->get_Uri(&s)) ? Narrow(TakeCoTaskString(s)) : "";
  s = nullptr;
  const std::string method = SUCCEEDED(req->get_Method(&s)) && s ? Narrow(TakeCoTaskString(s)) : "";
  core::Headers headers;
  ComPtr<ICoreWebView2HttpRequestHeaders> hs;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(req->get_Headers(&hs)) && hs && SUCCEEDED(hs->GetIterator(&it)) && it) {
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr, value = nullptr;
      if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
        headers.Add(Narrow(TakeCoTaskString(name)), Narrow(TakeCoTaskString(value)));
      }
      BOOL more = FALSE;
      if (FAILED(it->MoveNext(&more)) || !more) break;
    }
  }
  ComPtr<IStream> body;
  std::string content;
  if (SUCCEEDED(req->get_Content(&body))) content = readStream(body.Get());

  // Only the pages' origin: "tarnwick://app/path?query#fragment".
  std::optional<core::Request> request;
  if (uri.rfind(Origin(), 0) == 0) request = core::BridgeRequest(method, uri, std::move(headers), std::move(content));
  const bool ok = request.has_value();
  if (ok) {
    p->request = std::move(*request);
    // A call whose page went away ends then, rather than at the service's time limit.
    p->request.ctx = pageContext(page);
  }
  if (FAILED(args->GetDeferral(&p->deferral))) return;
  if (!ok) p->response = core::BridgeError(400);

  auto answer = [this](Pending* pending) {
    std::unique_ptr<Pending> q(pending);
    const core::Response& r = q->response;
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
    std::string hs;
    for (const auto& [k, v] : r.headers.All()) hs += k + ": " + v + "\r\n";
    const std::string reason(core::ReasonPhrase(r.status));
    ComPtr<ICoreWebView2WebResourceResponse> resp;
    if (env_ && SUCCEEDED(env_->CreateWebResourceResponse(stream.Get(), r.status, Widen(reason).c_str(),
                                                          Widen(hs).c_str(), &resp))) {
      q->args->put_Response(resp.Get());
    }
    q->deferral->Complete();
  };
  Pending* raw = p.release();
  if (!ok || !opts_.pages) {
    if (ok) raw->response = core::BridgeError(404);
    answer(raw);
    return;
  }
  // The handler may wait on the network: off the UI thread, calls to the
  // service on threads of their own. The COM objects are touched (and
  // released) on the UI thread only.
  const bool queued = workers_->Post(raw->request, [this, raw, answer] {
    raw->response = opts_.pages(raw->request);
    post_([raw, answer] { answer(raw); });
  });
  if (!queued) {
    // Too many reads of the service wait already: refused now, not after all of them.
    raw->response = core::BridgeError(503);
    answer(raw);
  }
}

}  // namespace platform::win
