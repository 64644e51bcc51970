#pragma once
// What a web view does with a navigation: the dashboard's own pages load in
// the view, web links go to the system browser, anything else is dropped (a
// dropped file, a foreign page, a new-window request of another scheme).
#include <string_view>

namespace platform {

enum class Navigation { Load, OpenInBrowser, Refuse };

// `own` is the dashboard's origin, "tarnwick://app". A new-window request
// never loads in a view, not even for one of the dashboard's own pages.
Navigation DecideNavigation(std::string_view uri, std::string_view own, bool newWindow);

}  // namespace platform
