#include "platform/linux/webkit_light.h"

namespace platform {

WebKitWebContext* NewLightWebContext() {
  // The dashboard keeps nothing in the browser (no local storage; the agent
  // holds its state): no disk cache, no storage on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  // A local viewer of one page: no memory cache kept for other pages.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return ctx;
}

void LightenWebSettings(WebKitSettings* s) {
  // A flat page of text and small charts: drawn without GL, which spares the
  // GL buffers in both processes.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // One page per view that never goes back.
  webkit_settings_set_enable_page_cache(s, FALSE);
}

}  // namespace platform
