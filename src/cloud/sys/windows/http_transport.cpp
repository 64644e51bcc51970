// cloud/http_transport.h on WinHTTP: the system's TLS and proxy settings, one
// request handle per request, no redirects followed, no cookies kept. The
// handles work asynchronously, so that a Context that ends (the caller's, or
// the overall time limit) stops a request at once: the waiting thread closes
// the handle and waits for WinHTTP to let go of it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/http_transport.h"
#include "cloud/sys/shared.h"
#include "core/sys/windows/wide.h"

namespace cloud {
namespace {

using core::win::Narrow;
using core::win::Widen;

std::string winhttpText(DWORD code) { return core::win::ErrorText(code, ::GetModuleHandleW(L"winhttp.dll")); }

// The process's one WinHTTP session. The system's proxy choice (static,
// automatic detection or a PAC file) comes with WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// on Windows 8.1 and later; where that is refused, the user's own settings
// are read per request instead (see systemProxyFor).
struct Session {
  HINTERNET handle = nullptr;
  bool automatic = false;
};

const Session& session() {
  static const Session s = [] {
    Session out;
    out.handle = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    out.automatic = out.handle != nullptr;
    if (!out.handle) {
      out.handle = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC);
    }
    return out;
  }();
  return s;
}

// The user's proxy settings applied to one request, for a session without
// the automatic choice. Failures leave the request going direct. The look-up
// of a PAC file blocks, so it has a synchronous session of its own.
void systemProxyFor(HINTERNET request, const std::wstring& url) {
  static HINTERNET session =
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return;
  WINHTTP_PROXY_INFO info{};
  bool found = false;
  if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS opts{};
    if (ie.lpszAutoConfigUrl) {
      opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      opts.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    } else {
      opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    opts.fAutoLogonIfChallenged = TRUE;
    found = ::WinHttpGetProxyForUrl(session, url.c_str(), &opts, &info);
  }
  if (!found && ie.lpszProxy) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = ie.lpszProxy;
    info.lpszProxyBypass = ie.lpszProxyBypass;
    ie.lpszProxy = ie.lpszProxyBypass = nullptr;  // now owned by info
    found = true;
  }
  if (found) ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  for (wchar_t* p : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass, info.lpszProxy, info.lpszProxyBypass}) {
    if (p) ::GlobalFree(p);
  }
}

// A proxy chosen by the desktop's resolver: "" for none, else "host:port" of
// an HTTP proxy (see UsableProxy).
void explicitProxy(HINTERNET request, const std::string& proxy) {
  WINHTTP_PROXY_INFO info{};
  std::wstring server;
  if (proxy.empty()) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else {
    auto sep = proxy.find("://");
    std::string hostPort = proxy.substr(sep + 3);
    if (auto slash = hostPort.find('/'); slash != std::string::npos) hostPort.resize(slash);
    server = Widen(hostPort);
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = server.data();
  }
  ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
}

// One request's handle and the completions WinHTTP reports on it (on its own
// threads). `mu` guards everything below it.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool stepDone = false;  // the step begun last has completed
  DWORD error = 0;        // ... with this error (REQUEST_ERROR)
  DWORD bytes = 0;        // ... having read this much (READ_COMPLETE)
  bool ended = false;     // the Context ended
  bool closed = false;    // WinHTTP let go of the handle: no more callbacks
  // Kept alive by itself from the close until WinHTTP lets go, which can be
  // later than the close when an operation was still pending.
  std::shared_ptr<Exchange> self;
  std::vector<char> buf = std::vector<char>(16384);  // WinHttpReadData writes here
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD len) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (!x) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    std::shared_ptr<Exchange> last;  // released after the lock
    std::lock_guard lk(x->mu);
    x->closed = true;
    last = std::move(x->self);
    x->cv.notify_all();
    return;
  }
  std::lock_guard lk(x->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x->stepDone = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x->bytes = len;
      x->stepDone = true;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      DWORD e = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
      x->error = e ? e : DWORD(ERROR_WINHTTP_INTERNAL_ERROR);
      x->stepDone = true;
      break;
    }
    default:
      return;
  }
  x->cv.notify_all();
}

void parseHeaders(const std::wstring& raw, core::Headers& out) {
  std::string text = Narrow(raw);
  size_t pos = text.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < text.size()) {
    size_t start = pos + 2;
    size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    sys::AddHeaderLine(line, out);
  }
}

}  // namespace

namespace sys {

// WinHTTP reads no proxy from the environment.
bool EnvironmentNamesProxy(const std::string&) { return false; }

// WinHTTP speaks no SOCKS; such a choice is left to the system.
std::optional<std::string> UsableProxy(const std::string& scheme, const std::string& proxy) {
  if (scheme == "http") return proxy;
  return std::nullopt;
}

}  // namespace sys

core::Result<HTTPResponse> Send(const core::ContextPtr& ctxIn, const HTTPRequest& req, size_t bodyLimit,
                                std::chrono::milliseconds timeout, const ProxyResolver& proxies) {
  core::ContextPtr ctx = ctxIn ? ctxIn : core::Context::Background();
  const std::string op = sys::OpName(req.method);
  auto fail = [&](const std::string& why, const core::Error& cause = {}) {
    return sys::URLFailure(op, req.url, why, cause);
  };
  if (auto err = ctx->Err()) return fail(err.Message(), err);

  // The overall limit covers everything up to the last byte of the body.
  auto [limited, cancel] = core::WithTimeout(ctx, timeout);
  struct CancelOnExit {
    core::CancelFunc fn;
    ~CancelOnExit() { fn(); }
  } cancelOnExit{cancel};

  const std::wstring wurl = Widen(req.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!::WinHttpCrackUrl(wurl.c_str(), DWORD(wurl.size()), 0, &parts)) return fail(winhttpText(::GetLastError()));
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail("unsupported protocol scheme");
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const Session& s = session();
  if (!s.handle) return fail(winhttpText(::GetLastError()));
  using Handle = std::unique_ptr<void, decltype(&::WinHttpCloseHandle)>;
  Handle connect(::WinHttpConnect(s.handle, host.c_str(), parts.nPort, 0), ::WinHttpCloseHandle);
  if (!connect) return fail(winhttpText(::GetLastError()));

  // The path goes out as given: no escaping, no squashing of "/./" or "/../".
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
  HINTERNET h = ::WinHttpOpenRequest(connect.get(), Widen(req.method).c_str(), path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!h) return fail(winhttpText(::GetLastError()));

  auto x = std::make_shared<Exchange>();
  // Callbacks may run until WinHTTP reports the handle closing, which it
  // does only once a pending operation has ended; the exchange waits for
  // that by itself, the caller does not.
  auto closeHandle = [&] {
    {
      std::lock_guard lk(x->mu);
      if (!x->closed) x->self = x;
    }
    ::WinHttpCloseHandle(h);
  };
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x.get());
  ::WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  if (::WinHttpSetStatusCallback(h, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    DWORD e = ::GetLastError();
    ::WinHttpCloseHandle(h);
    return fail(winhttpText(e));
  }

  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  int phase = int(std::min<long long>(timeout.count(), 0x7fffffff));
  ::WinHttpSetTimeouts(h, phase, phase, phase, phase);
  if (auto proxy = ProxyFor(req.url, proxies)) {
    explicitProxy(h, *proxy);
  } else if (!s.automatic) {
    systemProxyFor(h, wurl);
  }

  static const std::string none;
  const std::string& body = req.body ? *req.body : none;
  const bool sendsBody = req.body || sys::HasBodyMethod(req.method);
  std::wstring headers;
  for (const auto& [k, v] : req.headers.All()) headers += Widen(k + ": " + v + "\r\n");
  // Stated for every method that carries a body, an empty one included
  // ("Content-Length: 0"), which WinHTTP leaves out for some methods.
  if (sendsBody && !req.headers.Has("Content-Length")) {
    headers += Widen("Content-Length: " + std::to_string(body.size()) + "\r\n");
  }
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(h, headers.c_str(), DWORD(headers.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
    DWORD e = ::GetLastError();
    closeHandle();
    return fail(winhttpText(e));
  }

  uint64_t hook = limited->AfterDone([x] {
    std::lock_guard lk(x->mu);
    x->ended = true;
    x->cv.notify_all();
  });
  auto finish = [&](core::Result<HTTPResponse> r) -> core::Result<HTTPResponse> {
    limited->StopAfterDone(hook);
    closeHandle();
    return r;
  };
  auto failed = [&](DWORD e) -> core::Result<HTTPResponse> {
    if (ctx->Done()) {
      auto err = ctx->Err();
      return finish(fail(err.Message(), err));
    }
    if (limited->Done()) return finish(fail(winhttpText(ERROR_WINHTTP_TIMEOUT)));
    return finish(fail(winhttpText(e)));
  };
  // Begins a step with `start` (false: it failed at once, GetLastError says
  // why) and waits for its completion. 0 on success, else the error.
  auto step = [&](auto start) -> DWORD {
    {
      std::lock_guard lk(x->mu);
      x->stepDone = false;
      x->error = 0;
      x->bytes = 0;
    }
    if (!start()) return ::GetLastError();
    std::unique_lock lk(x->mu);
    x->cv.wait(lk, [&] { return x->stepDone || x->ended; });
    if (!x->stepDone) return DWORD(ERROR_WINHTTP_OPERATION_CANCELLED);
    return x->error;
  };

  void* data = sendsBody && !body.empty() ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA;
  DWORD len = sendsBody ? DWORD(body.size()) : 0;
  if (DWORD e =
          step([&] { return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, context); }))
    return failed(e);
  if (DWORD e = step([&] { return ::WinHttpReceiveResponse(h, nullptr); })) return failed(e);

  HTTPResponse res;
  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed(::GetLastError());
  }
  res.status = int(status);
  size = 0;
  ::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      parseHeaders(raw, res.headers);
    }
  }

  if (req.method != "HEAD") {
    const std::vector<char>& buf = x->buf;
    for (;;) {
      if (DWORD e = step([&] { return ::WinHttpReadData(h, x->buf.data(), DWORD(x->buf.size()), nullptr); }))
        return failed(e);
      DWORD got;
      {
        std::lock_guard lk(x->mu);
        got = x->bytes;
      }
      if (got == 0) break;
      size_t room = bodyLimit - res.body.size();
      if (got > room) {
        // Keep what fits and stop reading: the rest of the answer is never read.
        res.body.append(buf.data(), room);
        res.truncated = true;
        break;
      }
      res.body.append(buf.data(), got);
    }
    // An answer cut off before its announced length is a failed transfer, not a short body.
    if (!res.truncated) {
      auto announced = res.headers.Get("Content-Length");
      if (announced && !res.headers.Has("Transfer-Encoding")) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(announced->c_str(), &end, 10);
        if (end != announced->c_str() && res.body.size() < n) return failed(ERROR_WINHTTP_CONNECTION_ERROR);
      }
    }
  }
  return finish(std::move(res));
}

}  // namespace cloud
