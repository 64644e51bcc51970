// Fixed reference data: probe regions and the catalogue of outside services that a
// "service" monitor can watch, with each service's components or regions.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace sim {

struct ServiceInfo {
  std::string id;
  std::string name;
  std::string site;
  std::string category;
  std::string pick;  // "", "components" or "regions"
  std::string status_url;
};

const std::vector<ServiceInfo>& services();
const ServiceInfo* find_service(const std::string& id);
Json catalog_json();
// The components (or regions) of a service, with their current state.
Json service_status_json(const ServiceInfo& s, int64_t now);
bool has_component(const ServiceInfo& s, const std::string& component_id);

extern const char* const kMainRegion;
const std::vector<std::string>& probe_regions();
Json regions_json();

}  // namespace sim
