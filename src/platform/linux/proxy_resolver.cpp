#include "platform/linux/proxy_resolver.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>

namespace platform {

cloud::ProxyResolver NewDesktopProxyResolver(GProxyResolver* resolver) {
  // The default one is looked up with the first request rather than at
  // start: it loads GIO's proxy modules and the settings backend, which the
  // tray icon need not wait for.
  struct Shared {
    std::once_flag once;
    GProxyResolver* r = nullptr;  // one reference
    ~Shared() {
      if (r) g_object_unref(r);
    }
  };
  auto shared = std::make_shared<Shared>();
  if (resolver) std::call_once(shared->once, [&] { shared->r = G_PROXY_RESOLVER(g_object_ref(resolver)); });
  // Runs on the requesting thread; GIO's resolvers are safe to share.
  return [shared](const std::string& url) {
    std::call_once(shared->once, [&] { shared->r = G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default())); });
    std::vector<std::string> out;
    GError* err = nullptr;
    gchar** list = g_proxy_resolver_lookup(shared->r, url.c_str(), nullptr, &err);
    if (!list) {
      g_clear_error(&err);
      return out;
    }
    for (gchar** p = list; *p; ++p) out.emplace_back(*p);
    g_strfreev(list);
    return out;
  };
}

}  // namespace platform
