// A stand-in for the WebView2 runtime, for tests only: a WebView2Loader.dll
// that makes the environment, controllers and views the agent asks for and
// acts as a scripted browser. It records the custom scheme registration it
// was given, loads the page of one view through the agent's
// WebResourceRequested handler, fetches the page's assets, and then plays a
// script of requests as the dashboard makes them, writing what it saw to a
// log. Never shipped: it is built with the test targets and placed beside a
// test copy of the agent.
//
// Environment:
//   TARNWICK_STANDIN_LOG     the log file (one line a step)
//   TARNWICK_STANDIN_SCRIPT  the script file (one step a line, see runStep)
//   TARNWICK_STANDIN_PAGE    the address of the view that plays the script
//                            (default "tarnwick://app/"; the others only load)
//
// Only the methods the agent calls are served; every other slot answers
// E_NOTIMPL. Each object's vtable is laid out by the SDK's own declarations
// (the slot of a method is read from its member pointer), so an object here
// answers for an interface only at the places the real one has.
#include <windows.h>

#include <shlwapi.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventToken.h"
#include "WebView2.h"
#include "webview2_uuids.h"

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

LPWSTR coString(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return p;
}

std::string env(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void note(const std::string& line) {
  const std::string path = env("TARNWICK_STANDIN_LOG");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// ---- objects with vtables laid out by the SDK's declarations ----

struct Obj;
using Destroy = void (*)(Obj*);

struct Obj {
  void** vtbl;
  std::atomic<ULONG> refs{1};
  const IID* const* iids;  // answered by QueryInterface besides IUnknown; null-ended
  Destroy destroy;
};

HRESULT STDMETHODCALLTYPE notImplemented(Obj*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE queryInterface(Obj* o, REFIID riid, void** out) {
  *out = nullptr;
  bool ok = riid == __uuidof(IUnknown);
  for (const IID* const* i = o->iids; !ok && *i; ++i) ok = riid == **i;
  if (!ok) return E_NOINTERFACE;
  ++o->refs;
  *out = o;
  return S_OK;
}
ULONG STDMETHODCALLTYPE addRef(Obj* o) { return ++o->refs; }
ULONG STDMETHODCALLTYPE release(Obj* o) {
  const ULONG n = --o->refs;
  if (n == 0) o->destroy(o);
  return n;
}

// The vtable slot of an interface method, from its member pointer (the
// Itanium C++ ABI that mingw follows: 1 + the slot's byte offset).
template <typename M>
size_t slotOf(M method) {
  static_assert(sizeof(M) == 2 * sizeof(uintptr_t));
  uintptr_t p[2];
  std::memcpy(p, &method, sizeof p);
  return (p[0] - 1) / sizeof(void*);
}

struct VTable {
  std::array<void*, 128> slots;
  VTable() {
    slots.fill(reinterpret_cast<void*>(&notImplemented));
    slots[0] = reinterpret_cast<void*>(&queryInterface);
    slots[1] = reinterpret_cast<void*>(&addRef);
    slots[2] = reinterpret_cast<void*>(&release);
  }
  template <typename M, typename F>
  VTable& Set(M method, F* fn) {
    slots.at(slotOf(method)) = reinterpret_cast<void*>(fn);
    return *this;
  }
};

template <typename T>
T* make(const VTable& vt, const IID* const* iids) {
  T* o = new T;
  o->vtbl = const_cast<void**>(vt.slots.data());
  o->iids = iids;
  o->destroy = [](Obj* x) { delete static_cast<T*>(x); };
  return o;
}

// ---- running later on the thread that made the environment ----

constexpr UINT kRunLater = WM_APP + 77;
HWND laterWindow = nullptr;

LRESULT CALLBACK laterProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kRunLater) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(l));
    (*fn)();
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

void later(std::function<void()> fn) {
  if (!laterWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = laterProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarnwickStandInLater";
    RegisterClassW(&wc);
    laterWindow = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  PostMessageW(laterWindow, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// The same after a pause, without holding the agent's loop.
void laterAfter(DWORD ms, std::function<void()> fn) {
  std::thread([ms, fn = std::move(fn)] {
    Sleep(ms);
    later(fn);
  }).detach();
}

// ---- requests, answers, headers ----

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Iterator : Obj {
  HeaderList headers;
  size_t at = 0;
};
HRESULT STDMETHODCALLTYPE iterCurrent(Iterator* o, LPWSTR* name, LPWSTR* value) {
  if (o->at >= o->headers.size()) return E_INVALIDARG;
  *name = coString(widen(o->headers[o->at].first));
  *value = coString(widen(o->headers[o->at].second));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE iterHas(Iterator* o, BOOL* has) {
  *has = o->at < o->headers.size();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE iterNext(Iterator* o, BOOL* has) {
  ++o->at;
  *has = o->at < o->headers.size();
  return S_OK;
}
const IID* const kIterIIDs[] = {&__uuidof(ICoreWebView2HttpHeadersCollectionIterator), nullptr};
const VTable& iterVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2HttpHeadersCollectionIterator::GetCurrentHeader, &iterCurrent)
                               .Set(&ICoreWebView2HttpHeadersCollectionIterator::get_HasCurrentHeader, &iterHas)
                               .Set(&ICoreWebView2HttpHeadersCollectionIterator::MoveNext, &iterNext);
  return vt;
}

struct Headers : Obj {
  HeaderList headers;
};
HRESULT STDMETHODCALLTYPE headersIterator(Headers* o, ICoreWebView2HttpHeadersCollectionIterator** out) {
  auto* it = make<Iterator>(iterVT(), kIterIIDs);
  it->headers = o->headers;
  *out = reinterpret_cast<ICoreWebView2HttpHeadersCollectionIterator*>(it);
  return S_OK;
}
const IID* const kHeadersIIDs[] = {&__uuidof(ICoreWebView2HttpRequestHeaders), nullptr};
const VTable& headersVT() {
  static const VTable vt = VTable().Set(&ICoreWebView2HttpRequestHeaders::GetIterator, &headersIterator);
  return vt;
}

struct Request : Obj {
  std::string uri, method, body;
  HeaderList headers;
};
HRESULT STDMETHODCALLTYPE requestUri(Request* o, LPWSTR* v) { return (*v = coString(widen(o->uri))) ? S_OK : E_FAIL; }
HRESULT STDMETHODCALLTYPE requestMethod(Request* o, LPWSTR* v) {
  return (*v = coString(widen(o->method))) ? S_OK : E_FAIL;
}
HRESULT STDMETHODCALLTYPE requestContent(Request* o, IStream** v) {
  *v = o->body.empty()
           ? nullptr
           : SHCreateMemStream(reinterpret_cast<const BYTE*>(o->body.data()), static_cast<UINT>(o->body.size()));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE requestHeaders(Request* o, ICoreWebView2HttpRequestHeaders** v) {
  auto* h = make<Headers>(headersVT(), kHeadersIIDs);
  h->headers = o->headers;
  *v = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(h);
  return S_OK;
}
const IID* const kRequestIIDs[] = {&__uuidof(ICoreWebView2WebResourceRequest), nullptr};
const VTable& requestVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2WebResourceRequest::get_Uri, &requestUri)
                               .Set(&ICoreWebView2WebResourceRequest::get_Method, &requestMethod)
                               .Set(&ICoreWebView2WebResourceRequest::get_Content, &requestContent)
                               .Set(&ICoreWebView2WebResourceRequest::get_Headers, &requestHeaders);
  return vt;
}

// An answer as the agent made it with CreateWebResourceResponse.
struct Response : Obj {
  int status = 0;
  std::string reason, headers, body;
};
const IID* const kResponseIIDs[] = {&__uuidof(ICoreWebView2WebResourceResponse), nullptr};
HRESULT STDMETHODCALLTYPE responseStatus(Response* o, int* v) {
  *v = o->status;
  return S_OK;
}
const VTable& responseVT() {
  static const VTable vt = VTable().Set(&ICoreWebView2WebResourceResponse::get_StatusCode, &responseStatus);
  return vt;
}

struct Deferral : Obj {
  std::function<void()> done;
};
HRESULT STDMETHODCALLTYPE deferralComplete(Deferral* o) {
  auto fn = std::move(o->done);
  o->done = nullptr;
  if (fn) later(fn);
  return S_OK;
}
const IID* const kDeferralIIDs[] = {&__uuidof(ICoreWebView2Deferral), nullptr};
const VTable& deferralVT() {
  static const VTable vt = VTable().Set(&ICoreWebView2Deferral::Complete, &deferralComplete);
  return vt;
}

struct Answer {
  int status = 0;
  std::string headers, body;
  bool answered = false;
};

struct ResourceArgs : Obj {
  Request* request = nullptr;
  Response* response = nullptr;
  bool deferred = false;
  std::function<void(const Answer&)> done;  // with the answer, once complete
  void Finish() {
    Answer a;
    if (response) a = {response->status, response->headers, response->body, true};
    if (done) done(a);
    done = nullptr;
  }
};
HRESULT STDMETHODCALLTYPE argsRequest(ResourceArgs* o, ICoreWebView2WebResourceRequest** v) {
  addRef(o->request);
  *v = reinterpret_cast<ICoreWebView2WebResourceRequest*>(o->request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsPutResponse(ResourceArgs* o, ICoreWebView2WebResourceResponse* r) {
  if (o->response) release(o->response);
  o->response = reinterpret_cast<Response*>(r);
  if (o->response) addRef(o->response);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsDeferral(ResourceArgs* o, ICoreWebView2Deferral** v) {
  auto* d = make<Deferral>(deferralVT(), kDeferralIIDs);
  o->deferred = true;
  addRef(o);
  d->done = [o] {
    o->Finish();
    release(o);
  };
  *v = reinterpret_cast<ICoreWebView2Deferral*>(d);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsContext(ResourceArgs*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) {
  *v = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
  return S_OK;
}
const IID* const kArgsIIDs[] = {&__uuidof(ICoreWebView2WebResourceRequestedEventArgs), nullptr};
const VTable& argsVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2WebResourceRequestedEventArgs::get_Request, &argsRequest)
                               .Set(&ICoreWebView2WebResourceRequestedEventArgs::put_Response, &argsPutResponse)
                               .Set(&ICoreWebView2WebResourceRequestedEventArgs::GetDeferral, &argsDeferral)
                               .Set(&ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext, &argsContext);
  return vt;
}

struct NavArgs : Obj {
  std::string uri;
  bool cancel = false, handled = false;
};
HRESULT STDMETHODCALLTYPE navUri(NavArgs* o, LPWSTR* v) { return (*v = coString(widen(o->uri))) ? S_OK : E_FAIL; }
HRESULT STDMETHODCALLTYPE navPutCancel(NavArgs* o, BOOL v) {
  o->cancel = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navPutHandled(NavArgs* o, BOOL v) {
  o->handled = v;
  return S_OK;
}
const IID* const kNavIIDs[] = {&__uuidof(ICoreWebView2NavigationStartingEventArgs), nullptr};
const VTable& navVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2NavigationStartingEventArgs::get_Uri, &navUri)
                               .Set(&ICoreWebView2NavigationStartingEventArgs::put_Cancel, &navPutCancel);
  return vt;
}
const IID* const kNewWindowIIDs[] = {&__uuidof(ICoreWebView2NewWindowRequestedEventArgs), nullptr};
const VTable& newWindowVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri, &navUri)
                               .Set(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled, &navPutHandled);
  return vt;
}

// ---- the view, its controller, the environment ----

struct Handlers {
  std::vector<IUnknown*> resource, navigation, newWindow;
};

struct View : Obj {
  std::vector<std::string> filters;
  Handlers on;
  std::string page;  // where it navigated
  // The script's state.
  std::vector<std::string> steps;
  size_t next = 0;
  std::string etag;  // of the last answer
  int waited = 0;
  std::map<std::string, std::string> started;  // START's fetches by path: their answers, once come
};

template <typename H>
void keep(std::vector<IUnknown*>& list, H* handler, EventRegistrationToken* token) {
  if (!handler) return;
  handler->AddRef();
  list.push_back(handler);
  if (token) token->value = static_cast<int64_t>(list.size());
}

HRESULT STDMETHODCALLTYPE viewFilter(View* o, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  o->filters.push_back(narrow(uri));
  note("filter " + narrow(uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewOnResource(View* o, ICoreWebView2WebResourceRequestedEventHandler* h,
                                         EventRegistrationToken* t) {
  keep(o->on.resource, h, t);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewOnNavigation(View* o, ICoreWebView2NavigationStartingEventHandler* h,
                                           EventRegistrationToken* t) {
  keep(o->on.navigation, h, t);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewOnNewWindow(View* o, ICoreWebView2NewWindowRequestedEventHandler* h,
                                          EventRegistrationToken* t) {
  keep(o->on.newWindow, h, t);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE viewFullScreen(View*, BOOL* v) {
  *v = FALSE;
  return S_OK;
}

// One request of the page through the agent's handler; `done` gets the answer.
void fetch(View* v, const std::string& method, const std::string& uri, HeaderList headers, const std::string& body,
           std::function<void(const Answer&)> done) {
  auto* req = make<Request>(requestVT(), kRequestIIDs);
  req->uri = uri;
  req->method = method;
  req->headers = std::move(headers);
  req->body = body;
  auto* args = make<ResourceArgs>(argsVT(), kArgsIIDs);
  args->request = req;
  args->done = std::move(done);
  for (IUnknown* h : v->on.resource) {
    reinterpret_cast<ICoreWebView2WebResourceRequestedEventHandler*>(h)->Invoke(
        reinterpret_cast<ICoreWebView2*>(v), reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  }
  if (!args->deferred) args->Finish();
  release(args);
}

// "navigate": whether the agent let the view go there.
bool navigationAllowed(View* v, const std::string& uri) {
  auto* a = make<NavArgs>(navVT(), kNavIIDs);
  a->uri = uri;
  for (IUnknown* h : v->on.navigation) {
    reinterpret_cast<ICoreWebView2NavigationStartingEventHandler*>(h)->Invoke(
        reinterpret_cast<ICoreWebView2*>(v), reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(a));
  }
  const bool ok = !a->cancel;
  release(a);
  return ok;
}

std::string origin(const std::string& page) {
  const size_t scheme = page.find("://");
  const size_t slash = page.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? page : page.substr(0, slash);
}

std::string headerValue(const std::string& block, const std::string& name) {
  std::istringstream in(block);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (_stricmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
      size_t b = colon + 1;
      while (b < line.size() && line[b] == ' ') ++b;
      return line.substr(b);
    }
  }
  return {};
}

std::string summary(const Answer& a) {
  if (!a.answered) return "no answer";
  std::string body = a.body.substr(0, 300);
  for (char& c : body) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return std::to_string(a.status) + " " + body;
}

void runStep(View* v);

void nextStep(View* v) {
  ++v->next;
  later([v] { runStep(v); });
}

// One step of the script:
//   GET PATH [etag]         a fetch of the page; "etag" sends If-None-Match with the last ETag
//   POST|PUT PATH JSON      a write as the page makes it: Content-Type application/json, the
//                           Origin and Referer of the page
//   SEND METHOD ORIGIN REFERER TYPE PATH JSON   a write with other headers ("-": none)
//   WAITFOR PATH TEXT       GETs PATH every 250 ms until its answer holds TEXT (60 s at most)
//   START PATH              a GET of the page that the script doesn't wait for
//   AWAIT PATH              waits (15 s at most) for the answer of START PATH
//   NAVIGATE URL            the page asks the view to go to URL
//   NEWWINDOW URL           the page asks for a new window at URL
void runStep(View* v) {
  if (v->next >= v->steps.size()) {
    note("done");
    return;
  }
  std::istringstream in(v->steps[v->next]);
  std::string verb;
  in >> verb;
  const std::string base = origin(v->page);
  auto rest = [&in] {
    std::string r;
    std::getline(in, r);
    const size_t b = r.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : r.substr(b);
  };
  if (verb == "GET") {
    std::string path, flag;
    in >> path >> flag;
    HeaderList h = {{"Accept", "*/*"}, {"Referer", v->page}};
    if (flag == "etag") h.push_back({"If-None-Match", v->etag});
    fetch(v, "GET", base + path, h, "", [v, path, flag](const Answer& a) {
      const std::string tag = headerValue(a.headers, "ETag");
      if (!tag.empty()) v->etag = tag;
      note("GET " + path + (flag.empty() ? "" : " " + flag) + " -> " + summary(a) + (tag.empty() ? "" : " etag"));
      nextStep(v);
    });
  } else if (verb == "POST" || verb == "PUT" || verb == "SEND") {
    std::string method = verb, o = base, r = v->page, type = "application/json", path;
    if (verb == "SEND") in >> method >> o >> r >> type;
    in >> path;
    const std::string body = rest();
    HeaderList h = {{"Accept", "*/*"}};
    if (type != "-") h.push_back({"Content-Type", type});
    if (o != "-") h.push_back({"Origin", o});
    if (r != "-") h.push_back({"Referer", r});
    const std::string what =
        verb == "SEND" ? "SEND " + method + " " + o + " " + r + " " + type + " " + path : verb + " " + path;
    fetch(v, method, base + path, h, body, [v, what](const Answer& a) {
      note(what + " -> " + summary(a));
      nextStep(v);
    });
  } else if (verb == "WAITFOR") {
    std::string path;
    in >> path;
    const std::string text = rest();
    fetch(v, "GET", base + path, {{"Referer", v->page}}, "", [v, path, text](const Answer& a) {
      if (a.body.find(text) != std::string::npos) {
        note("WAITFOR " + path + " " + text + " -> ok");
        v->waited = 0;
        nextStep(v);
      } else if (++v->waited > 240) {
        note("WAITFOR " + path + " " + text + " -> timed out: " + summary(a));
        v->waited = 0;
        nextStep(v);
      } else {
        laterAfter(250, [v] { runStep(v); });
      }
    });
  } else if (verb == "START") {
    std::string path;
    in >> path;
    v->started.erase(path);
    fetch(v, "GET", base + path, {{"Accept", "*/*"}, {"Referer", v->page}}, "",
          [v, path](const Answer& a) { v->started[path] = summary(a); });
    note("START " + path);
    nextStep(v);
  } else if (verb == "AWAIT") {
    std::string path;
    in >> path;
    if (auto it = v->started.find(path); it != v->started.end()) {
      note("AWAIT " + path + " -> answered " + it->second);
      v->waited = 0;
      nextStep(v);
    } else if (++v->waited > 60) {
      note("AWAIT " + path + " -> no answer within 15 s");
      v->waited = 0;
      nextStep(v);
    } else {
      laterAfter(250, [v] { runStep(v); });
    }
  } else if (verb == "NAVIGATE") {
    const std::string url = rest();
    note("NAVIGATE " + url + " -> " + (navigationAllowed(v, url) ? "loaded in the view" : "cancelled"));
    nextStep(v);
  } else if (verb == "NEWWINDOW") {
    const std::string url = rest();
    auto* a = make<NavArgs>(newWindowVT(), kNewWindowIIDs);
    a->uri = url;
    for (IUnknown* h : v->on.newWindow) {
      reinterpret_cast<ICoreWebView2NewWindowRequestedEventHandler*>(h)->Invoke(
          reinterpret_cast<ICoreWebView2*>(v), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(a));
    }
    note("NEWWINDOW " + url + " -> " + (a->handled ? "handled" : "a window of the view's own"));
    release(a);
    nextStep(v);
  } else {
    note("unknown step: " + v->steps[v->next]);
    nextStep(v);
  }
}

// The page's scripts and style sheets under its own origin, as the browser loads them.
std::vector<std::string> assetsOf(const std::string& html) {
  std::vector<std::string> out;
  for (const char* attr : {"src=\"", "href=\""}) {
    size_t at = 0;
    while ((at = html.find(attr, at)) != std::string::npos) {
      at += std::strlen(attr);
      const std::string ref = html.substr(at, html.find('"', at) - at);
      if (!ref.empty() && ref[0] == '/' && (ref.size() < 2 || ref[1] != '/')) out.push_back(ref);
    }
  }
  return out;
}

void loadAssets(View* v, std::vector<std::string> assets, size_t i) {
  if (i >= assets.size()) {
    if (v->steps.empty()) return;
    later([v] { runStep(v); });
    return;
  }
  const std::string path = assets[i];
  fetch(v, "GET", origin(v->page) + path, {{"Referer", v->page}}, "", [v, assets, i, path](const Answer& a) {
    note("asset " + path + " -> " + std::to_string(a.status) + " " + std::to_string(a.body.size()) + " bytes");
    loadAssets(v, assets, i + 1);
  });
}

HRESULT STDMETHODCALLTYPE viewNavigate(View* v, LPCWSTR uri) {
  v->page = narrow(uri);
  note("navigate " + v->page);
  const bool scripted = v->page == env("TARNWICK_STANDIN_PAGE", "tarnwick://app/");
  later([v, scripted] {
    if (!navigationAllowed(v, v->page)) {
      note("page " + v->page + " -> cancelled");
      return;
    }
    fetch(v, "GET", v->page, {{"Accept", "text/html"}}, "", [v, scripted](const Answer& a) {
      note("page " + v->page + " -> " + std::to_string(a.status) + " " + std::to_string(a.body.size()) + " bytes");
      if (!scripted) return;
      std::ifstream script(env("TARNWICK_STANDIN_SCRIPT"));
      std::string line;
      while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') v->steps.push_back(line);
      }
      loadAssets(v, assetsOf(a.body), 0);
    });
  });
  return S_OK;
}

const IID* const kViewIIDs[] = {&__uuidof(ICoreWebView2), nullptr};
const VTable& viewVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2::AddWebResourceRequestedFilter, &viewFilter)
                               .Set(&ICoreWebView2::add_WebResourceRequested, &viewOnResource)
                               .Set(&ICoreWebView2::add_NavigationStarting, &viewOnNavigation)
                               .Set(&ICoreWebView2::add_NewWindowRequested, &viewOnNewWindow)
                               .Set(&ICoreWebView2::get_ContainsFullScreenElement, &viewFullScreen)
                               .Set(&ICoreWebView2::Navigate, &viewNavigate);
  return vt;
}

struct Controller : Obj {
  View* view = nullptr;
  BOOL visible = FALSE;
  RECT bounds{};
};
HRESULT STDMETHODCALLTYPE ctlGetVisible(Controller* o, BOOL* v) {
  *v = o->visible;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlPutVisible(Controller* o, BOOL v) {
  o->visible = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlPutBounds(Controller* o, RECT r) {
  o->bounds = r;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctlOK(Controller*) { return S_OK; }
HRESULT STDMETHODCALLTYPE ctlFocus(Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; }
HRESULT STDMETHODCALLTYPE ctlView(Controller* o, ICoreWebView2** v) {
  addRef(o->view);
  *v = reinterpret_cast<ICoreWebView2*>(o->view);
  return S_OK;
}
const IID* const kControllerIIDs[] = {&__uuidof(ICoreWebView2Controller), nullptr};
const VTable& controllerVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2Controller::get_IsVisible, &ctlGetVisible)
                               .Set(&ICoreWebView2Controller::put_IsVisible, &ctlPutVisible)
                               .Set(&ICoreWebView2Controller::put_Bounds, &ctlPutBounds)
                               .Set(&ICoreWebView2Controller::MoveFocus, &ctlFocus)
                               .Set(&ICoreWebView2Controller::NotifyParentWindowPositionChanged, &ctlOK)
                               .Set(&ICoreWebView2Controller::Close, &ctlOK)
                               .Set(&ICoreWebView2Controller::get_CoreWebView2, &ctlView);
  return vt;
}

struct Environment : Obj {};
HRESULT STDMETHODCALLTYPE envController(Environment* o, HWND parent,
                                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  if (!done) return E_POINTER;
  note("controller for a window " + std::string(IsWindow(parent) ? "that exists" : "that is not there"));
  done->AddRef();
  addRef(o);
  later([o, done] {
    auto* c = make<Controller>(controllerVT(), kControllerIIDs);
    c->view = make<View>(viewVT(), kViewIIDs);
    done->Invoke(S_OK, reinterpret_cast<ICoreWebView2Controller*>(c));
    release(c);
    done->Release();
    release(o);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE envResponse(Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                      ICoreWebView2WebResourceResponse** out) {
  auto* r = make<Response>(responseVT(), kResponseIIDs);
  r->status = status;
  r->reason = narrow(reason ? reason : L"");
  r->headers = narrow(headers ? headers : L"");
  if (content) {
    char buf[16384];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) r->body.append(buf, got);
  }
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE envVersion(Environment*, LPWSTR* v) {
  return (*v = coString(L"0.0.0.0 stand-in")) ? S_OK : E_FAIL;
}
const IID* const kEnvIIDs[] = {&__uuidof(ICoreWebView2Environment), nullptr};
const VTable& envVT() {
  static const VTable vt = VTable()
                               .Set(&ICoreWebView2Environment::CreateCoreWebView2Controller, &envController)
                               .Set(&ICoreWebView2Environment::CreateWebResourceResponse, &envResponse)
                               .Set(&ICoreWebView2Environment::get_BrowserVersionString, &envVersion);
  return vt;
}

// What the agent registers for its pages' scheme, as the log shows it.
void recordSchemes(ICoreWebView2EnvironmentOptions* options) {
  ICoreWebView2EnvironmentOptions4* o4 = nullptr;
  if (!options ||
      FAILED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions4), reinterpret_cast<void**>(&o4)))) {
    note("scheme: none registered");
    return;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** regs = nullptr;
  if (SUCCEEDED(o4->GetCustomSchemeRegistrations(&count, &regs))) {
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      UINT32 n = 0;
      LPWSTR* origins = nullptr;
      regs[i]->get_SchemeName(&name);
      regs[i]->get_TreatAsSecure(&secure);
      regs[i]->get_HasAuthorityComponent(&authority);
      std::string line = "scheme " + narrow(name ? name : L"") + " secure=" + (secure ? "yes" : "no") +
                         " authority=" + (authority ? "yes" : "no") + " origins=";
      if (SUCCEEDED(regs[i]->GetAllowedOrigins(&n, &origins))) {
        for (UINT32 k = 0; k < n; ++k) {
          line += (k ? "," : "") + narrow(origins[k]);
          CoTaskMemFree(origins[k]);
        }
        CoTaskMemFree(origins);
      }
      CoTaskMemFree(name);
      regs[i]->Release();
      note(line);
    }
    CoTaskMemFree(regs);
  }
  LPWSTR target = nullptr;
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target)) && target) {
    note("target version " + narrow(target));
    CoTaskMemFree(target);
  }
  o4->Release();
}

}  // namespace

// The first line of the log: the test checks that a hidden agent loads no loader at all.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    note("loaded into " + narrow(exe));
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  *version = coString(L"0.0.0.0 stand-in");
  return *version ? S_OK : E_OUTOFMEMORY;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR dataDir, ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  note("environment, data in " + narrow(dataDir ? dataDir : L"(default)"));
  recordSchemes(options);
  done->AddRef();
  later([done] {
    auto* e = make<Environment>(envVT(), kEnvIIDs);
    done->Invoke(S_OK, reinterpret_cast<ICoreWebView2Environment*>(e));
    release(e);
    done->Release();
  });
  return S_OK;
}
