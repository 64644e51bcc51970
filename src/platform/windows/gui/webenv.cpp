#include "platform/windows/gui/webenv.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/http.h"
#include "core/log.h"
#include "core/url.h"
#include "platform/windows/wide.h"

namespace platform::win {

namespace {

constexpr size_t kMaxBody = (256u << 10) + 1;  // one byte over the API's cap, so it can refuse
constexpr size_t kWorkers = 4;

const char* const kNoRuntime =
    "The dashboard needs the WebView2 Runtime, which is not installed on this PC. Install the WebView2 Runtime "
    "and start Tarnwick again.";

// The environment options: the pages' scheme, secure and with an authority
// ("tarnwick://app"), reachable by fetch() from its own origin only.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  SchemeRegistration(std::wstring scheme, std::wstring origin)
      : scheme_(std::move(scheme)), origins_{std::move(origin)} {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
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
  ~SchemeRegistration() = default;
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
  std::atomic<ULONG> refs_{1};
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit EnvironmentOptions(ComPtr<ICoreWebView2CustomSchemeRegistration> scheme) : scheme_(std::move(scheme)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (riid == __uuidof(ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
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
  ~EnvironmentOptions() = default;
  static HRESULT text(const std::wstring& s, LPWSTR* v) { return (*v = CoTaskString(s)) ? S_OK : E_OUTOFMEMORY; }
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
  std::atomic<ULONG> refs_{1};
};

std::wstring exeDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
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

core::Response plainError(int status, const std::string& text) {
  core::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = text + "\n";
  return r;
}

}  // namespace

class WorkerPool {
 public:
  explicit WorkerPool(size_t n) : q_(std::make_shared<Queue>()) {
    for (size_t i = 0; i < n; ++i) {
      std::thread([q = q_] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lk(q->mu);
            q->cv.wait(lk, [&] { return q->stop || !q->jobs.empty(); });
            if (q->jobs.empty()) return;
            job = std::move(q->jobs.front());
            q->jobs.pop_front();
          }
          job();
        }
      }).detach();
    }
  }
  ~WorkerPool() {
    {
      std::lock_guard lk(q_->mu);
      q_->stop = true;
    }
    q_->cv.notify_all();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard lk(q_->mu);
      q_->jobs.push_back(std::move(job));
    }
    q_->cv.notify_one();
  }

 private:
  struct Queue {
    std::mutex mu;  // guards jobs and stop
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  std::shared_ptr<Queue> q_;
};

WebEnvironment::WebEnvironment(const WinAppOptions& opts)
    : opts_(opts), workers_(std::make_unique<WorkerPool>(kWorkers)) {}

WebEnvironment::~WebEnvironment() {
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
  while (out.size() < kMaxBody) {
    ULONG got = 0;
    const ULONG want = static_cast<ULONG>(std::min<size_t>(sizeof buf, kMaxBody - out.size()));
    const HRESULT hr = in->Read(buf, want, &got);
    if (FAILED(hr) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

}  // namespace

void WebEnvironment::Serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> req;
  if (FAILED(args->get_Request(&req)) || !req) return;
  auto p = std::make_unique<Pending>();
  p->args = args;
  LPWSTR s = nullptr;
  std::string uri = SUCCEEDED(req->get_Uri(&s)) ? Narrow(TakeCoTaskString(s)) : "";
  s = nullptr;
  if (SUCCEEDED(req->get_Method(&s)) && s) p->request.method = Narrow(TakeCoTaskString(s));
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(req->get_Headers(&headers)) && headers && SUCCEEDED(headers->GetIterator(&it)) && it) {
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr, value = nullptr;
      if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
        p->request.headers.Add(Narrow(TakeCoTaskString(name)), Narrow(TakeCoTaskString(value)));
      }
      BOOL more = FALSE;
      if (FAILED(it->MoveNext(&more)) || !more) break;
    }
  }
  ComPtr<IStream> body;
  if (SUCCEEDED(req->get_Content(&body))) p->request.body = readStream(body.Get());

  // "tarnwick://app/path?query#fragment"
  bool ok = false;
  const std::string prefix = Origin();
  if (uri.rfind(prefix, 0) == 0) {
    std::string rest = uri.substr(prefix.size());
    if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    std::string path = rest;
    if (size_t q = rest.find('?'); q != std::string::npos) {
      path = rest.substr(0, q);
      p->request.rawQuery = rest.substr(q + 1);
    }
    if (auto decoded = core::Unescape(path, false)) {
      p->request.path = decoded->empty() ? "/" : *decoded;
      ok = true;
    }
  }
  if (FAILED(args->GetDeferral(&p->deferral))) return;
  if (!ok) p->response = plainError(400, "Bad Request");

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
    if (ok) raw->response = plainError(404, "Not Found");
    answer(raw);
    return;
  }
  // The handler may wait on the network: off the UI thread. The COM objects
  // are touched (and released) on the UI thread only.
  workers_->Post([this, raw, answer] {
    raw->response = opts_.pages(raw->request);
    post_([raw, answer] { answer(raw); });
  });
}

}  // namespace platform::win
