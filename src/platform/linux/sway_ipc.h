#pragma once
// What sway says about its outputs over its IPC socket ($SWAYSOCK): the area
// of each output that its bars and panels leave free, which a Wayland client
// cannot learn otherwise.
#include <optional>
#include <string>

#include "platform/placement.h"

namespace platform {

// The free area of the output whose rectangle is `output` (logical
// coordinates), from the workspace shown on it; none when sway does not
// answer at `socketPath` (empty: $SWAYSOCK) or has no such output.
std::optional<Rect> SwayWorkArea(const Rect& output, const std::string& socketPath = "");

// The same from the two answers (GET_OUTPUTS and GET_WORKSPACES), as JSON.
std::optional<Rect> SwayWorkAreaFrom(const Rect& output, const std::string& outputsJSON,
                                     const std::string& workspacesJSON);

}  // namespace platform
