#include "platform/navigation.h"

#include <cctype>

namespace platform {

namespace {

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Navigation DecideNavigation(std::string_view uri, std::string_view own, bool newWindow) {
  // The origin ends where the path, query or fragment begins; "tarnwick://app.evil" is not ours.
  if (!newWindow && startsWithFold(uri, own) &&
      (uri.size() == own.size() || uri[own.size()] == '/' || uri[own.size()] == '?' || uri[own.size()] == '#')) {
    return Navigation::Load;
  }
  if (startsWithFold(uri, "https://") || startsWithFold(uri, "http://")) return Navigation::OpenInBrowser;
  return Navigation::Refuse;
}

}  // namespace platform
