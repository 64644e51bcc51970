#include "platform/linux/proxy_resolver.h"

#include <gio/gio.h>

#include <memory>

namespace platform {

cloud::ProxyResolver NewDesktopProxyResolver(GProxyResolver* resolver) {
  if (!resolver) resolver = g_proxy_resolver_get_default();
  std::shared_ptr<GProxyResolver> r(G_PROXY_RESOLVER(g_object_ref(resolver)), g_object_unref);
  // Runs on the requesting thread; GIO's resolvers are safe to share.
  return [r](const std::string& url) {
    std::vector<std::string> out;
    GError* err = nullptr;
    gchar** list = g_proxy_resolver_lookup(r.get(), url.c_str(), nullptr, &err);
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
