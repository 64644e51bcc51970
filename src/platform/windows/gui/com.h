#pragma once
// Small COM objects for WebView2: the IUnknown part they all share, and one
// class template for every completed-handler and event-handler interface
// (they all have one Invoke).
#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "EventToken.h"
#include "WebView2.h"
#include "webview2_uuids.h"

namespace platform::win {

using Microsoft::WRL::ComPtr;

// The reference count and QueryInterface of a COM object implementing the
// interfaces `Is` (the first one also answers for IUnknown). Made with one
// reference, which the maker takes over (ComPtr::Attach).
template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(First)) {
      *out = static_cast<First*>(this);
    } else {
      static_cast<void>(((riid == __uuidof(Rest) && (*out = static_cast<Rest*>(this))) || ...));
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <typename I, typename... Args>
class Callback final : public ComObject<I> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  ~Callback() override = default;
  std::function<HRESULT(Args...)> fn_;
};

// A new handler object; the caller's reference is in the ComPtr.
template <typename I, typename... Args, typename F>
ComPtr<I> MakeCallback(F&& fn) {
  ComPtr<I> p;
  p.Attach(new Callback<I, Args...>(std::function<HRESULT(Args...)>(std::forward<F>(fn))));
  return p;
}

// A text for WebView2 to free with CoTaskMemFree.
inline LPWSTR CoTaskString(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
  return p;
}

// Takes a text WebView2 allocated and frees it.
inline std::wstring TakeCoTaskString(LPWSTR p) {
  std::wstring s = p ? p : L"";
  if (p) CoTaskMemFree(p);
  return s;
}

}  // namespace platform::win
