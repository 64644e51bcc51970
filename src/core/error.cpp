#include "core/error.h"

namespace core {

Error Error::New(std::string message) {
  Error e;
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  e.node_ = std::move(n);
  return e;
}

Error Error::Wrap(std::string message, const Error& cause) {
  Error e = New(std::move(message));
  std::const_pointer_cast<Node>(e.node_)->cause = cause.node_;
  return e;
}

const std::string& Error::Message() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

Error Error::Cause() const {
  Error e;
  if (node_) e.node_ = node_->cause;
  return e;
}

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  for (auto n = node_; n; n = n->cause) {
    if (n == target.node_) return true;
  }
  return false;
}

Error Wrapf(const Error& cause, const std::string& prefix) {
  return Error::Wrap(prefix + ": " + cause.Message(), cause);
}

}  // namespace core
