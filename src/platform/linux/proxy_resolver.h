#pragma once
// The desktop's proxy settings for the service requests: GIO's proxy resolver,
// which follows GNOME's network settings, and PAC files through libproxy
// where it is installed.
#include "cloud/http_transport.h"

typedef struct _GProxyResolver GProxyResolver;

namespace platform {

// Asks `resolver` (the default one when null) per URL. A failed look-up
// leaves the choice to the environment.
cloud::ProxyResolver NewDesktopProxyResolver(GProxyResolver* resolver = nullptr);

}  // namespace platform
