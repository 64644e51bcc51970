#include "catalog.h"

#include "util.h"

namespace sim {

const char* const kMainRegion = "primary";

const std::vector<std::string>& probe_regions() {
  static const std::vector<std::string> r = {"california", "amsterdam", "singapore", "mumbai"};
  return r;
}

Json regions_json() { return Json{{"main", kMainRegion}, {"probes", probe_regions()}}; }

const std::vector<ServiceInfo>& services() {
  static const std::vector<ServiceInfo> list = {
      {"aws", "AWS", "aws.amazon.com", "cloud", "regions", "https://health.aws.amazon.com/health/status"},
      {"gcp", "Google Cloud", "cloud.google.com", "cloud", "regions", "https://status.cloud.google.com/"},
      {"azure", "Microsoft Azure", "azure.microsoft.com", "cloud", "regions", "https://azure.status.microsoft/"},
      {"cloudflare", "Cloudflare", "cloudflare.com", "cdn", "components", "https://www.cloudflarestatus.com/"},
      {"vercel", "Vercel", "vercel.com", "hosting", "components", "https://www.vercel-status.com/"},
      {"netlify", "Netlify", "netlify.com", "hosting", "", "https://www.netlifystatus.com/"},
      {"supabase", "Supabase", "supabase.com", "database", "components", "https://status.supabase.com/"},
      {"mongodb", "MongoDB Atlas", "mongodb.com", "database", "components", "https://status.mongodb.com/"},
      {"stripe", "Stripe", "stripe.com", "payments", "components", "https://status.stripe.com/"},
      {"paypal", "PayPal", "paypal.com", "payments", "", "https://www.paypal-status.com/"},
      {"twilio", "Twilio", "twilio.com", "comms", "components", "https://status.twilio.com/"},
      {"sendgrid", "SendGrid", "sendgrid.com", "comms", "", "https://status.sendgrid.com/"},
      {"slack", "Slack", "slack.com", "collaboration", "", "https://slack-status.com/"},
      {"github", "GitHub", "github.com", "devtools", "components", "https://www.githubstatus.com/"},
      {"openai", "OpenAI", "openai.com", "ai", "components", "https://status.openai.com/"},
      {"anthropic", "Anthropic", "anthropic.com", "ai", "components", "https://status.anthropic.com/"},
      {"datadog", "Datadog", "datadoghq.com", "observability", "regions", "https://status.datadoghq.com/"},
      {"shopify", "Shopify", "shopify.com", "commerce", "", "https://www.shopifystatus.com/"},
  };
  return list;
}

const ServiceInfo* find_service(const std::string& id) {
  for (const auto& s : services()) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Json catalog_json() {
  Json list = Json::array();
  for (const auto& s : services()) {
    Json j{{"id", s.id}, {"name", s.name}, {"site", s.site}, {"category", s.category}};
    j["pick"] = s.pick.empty() ? Json(nullptr) : Json(s.pick);
    list.push_back(std::move(j));
  }
  Json categories = Json::array({
      {{"id", "cloud"}, {"label", "Cloud platforms"}},
      {{"id", "cdn"}, {"label", "CDN & DNS"}},
      {{"id", "hosting"}, {"label", "Hosting"}},
      {{"id", "database"}, {"label", "Databases"}},
      {{"id", "payments"}, {"label", "Payments"}},
      {{"id", "comms"}, {"label", "Email & messaging"}},
      {{"id", "collaboration"}, {"label", "Collaboration"}},
      {{"id", "devtools"}, {"label", "Developer tools"}},
      {{"id", "ai"}, {"label", "AI"}},
      {{"id", "observability"}, {"label", "Observability"}},
      // "commerce" is left out on purpose: a provider whose category has no label shows its id.
  });
  return Json{{"services", std::move(list)}, {"categories", std::move(categories)}};
}

struct Component {
  const char* id;
  const char* name;
  const char* group;  // "" when none
};

static std::vector<Component> components_of(const ServiceInfo& s) {
  if (s.pick == "regions") {
    if (s.id == "aws") {
      return {{"us-east-1", "US East (N. Virginia)", "North America"},
              {"us-east-2", "US East (Ohio)", "North America"},
              {"us-west-2", "US West (Oregon)", "North America"},
              {"eu-west-1", "Europe (Ireland)", "Europe"},
              {"eu-central-1", "Europe (Frankfurt)", "Europe"},
              {"ap-southeast-1", "Asia Pacific (Singapore)", "Asia Pacific"},
              {"ap-south-1", "Asia Pacific (Mumbai)", "Asia Pacific"}};
    }
    if (s.id == "datadog") {
      return {{"us1", "US1", ""}, {"us3", "US3", ""}, {"us5", "US5", ""}, {"eu1", "EU1", ""}, {"ap1", "AP1", ""}};
    }
    return {{"us-central1", "Iowa (us-central1)", "Americas"},
            {"us-east1", "South Carolina (us-east1)", "Americas"},
            {"europe-west4", "Netherlands (europe-west4)", "Europe"},
            {"asia-southeast1", "Singapore (asia-southeast1)", "Asia Pacific"}};
  }
  if (s.id == "stripe") {
    return {{"api", "API", ""},
            {"dashboard", "Dashboard", ""},
            {"checkout", "Checkout", "Payments"},
            {"webhooks", "Webhooks", ""},
            {"connect", "Connect", "Payments"}};
  }
  if (s.id == "github") {
    return {{"git", "Git Operations", ""},
            {"api", "API Requests", ""},
            {"actions", "Actions", ""},
            {"packages", "Packages", ""},
            {"pages", "Pages", ""}};
  }
  if (s.id == "openai" || s.id == "anthropic") {
    return {{"api", "API", ""}, {"chat", "Chat", "Apps"}, {"console", "Console", ""}};
  }
  if (s.pick.empty()) return {{"all", s.name.c_str(), ""}};
  return {{"api", "API", ""},
          {"dashboard", "Dashboard", ""},
          {"edge", "Edge network", "Network"},
          {"dns", "DNS", "Network"}};
}

bool has_component(const ServiceInfo& s, const std::string& id) {
  for (const auto& c : components_of(s)) {
    if (id == c.id) return true;
  }
  return false;
}

Json service_status_json(const ServiceInfo& s, int64_t now) {
  Json comps = Json::array();
  for (const auto& c : components_of(s)) {
    Json j{{"id", c.id}, {"name", c.name}};
    if (*c.group) j["group"] = c.group;
    j["status"] = "operational";
    comps.push_back(std::move(j));
  }
  return Json{{"service", {{"id", s.id}, {"name", s.name}, {"site", s.site}}},
              {"status",
               {{"indicator", "none"},
                {"description", "All Systems Operational"},
                {"updated_at", iso(now - now % 300)},
                {"components", std::move(comps)}}}};
}

}  // namespace sim
