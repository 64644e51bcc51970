#pragma once
// The context and view settings that keep a small, always-on dashboard
// light; nothing the user can see. Part of the web views module, and of the
// footprint benchmark's trivial page, so that its floor is measured with the
// same settings.
#include <webkit2/webkit2.h>

namespace platform {

WebKitWebContext* NewLightWebContext();
void LightenWebSettings(WebKitSettings* settings);

}  // namespace platform
