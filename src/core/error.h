#pragma once
// Error values. An empty Error means success. Fixed errors are compared by
// identity (the node they were created with), also through any number of wraps.
#include <any>
#include <memory>
#include <string>
#include <utility>

namespace core {

// [[nodiscard]]: an error dropped unread is a fault; handle it or pass it on.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string message);
  // A new error whose text is `message` and which keeps `cause`, so that Is()
  // and As() still find it.
  static Error Wrap(std::string message, const Error& cause);
  // A new error carrying a typed detail (for example an API status).
  template <class T>
  static Error WithDetail(std::string message, T detail) {
    Error e = New(std::move(message));
    std::const_pointer_cast<Node>(e.node_)->detail = std::move(detail);
    return e;
  }
  // The same, keeping `cause` as Wrap does.
  template <class T>
  static Error WithDetail(std::string message, T detail, const Error& cause) {
    Error e = Wrap(std::move(message), cause);
    std::const_pointer_cast<Node>(e.node_)->detail = std::move(detail);
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  bool Ok() const { return node_ == nullptr; }
  // The text for the user; empty for success.
  const std::string& Message() const;
  Error Cause() const;
  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const;
  // The first detail of type T along the wrap chain, or null.
  template <class T>
  const T* As() const {
    for (auto n = node_; n; n = n->cause) {
      if (const T* d = std::any_cast<T>(&n->detail)) return d;
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::any detail;
  };
  std::shared_ptr<const Node> node_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// "prefix: cause" while keeping the cause's identity.
Error Wrapf(const Error& cause, const std::string& prefix);

// A value or an error.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT(google-explicit-constructor)
  Result(Error e) : err(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  bool Ok() const { return !err; }
};

}  // namespace core
