// Glue between the world and cpp-httplib: answer helpers and route registration.
#pragma once

#include <httplib.h>

#include <string>

#include "model.h"

namespace sim {

class Control;

void send_json(httplib::Response& res, int status, const Json& body);
void send_error(httplib::Response& res, int status, const std::string& message);
void send_html(httplib::Response& res, int status, const std::string& html);

// A whole HTML page in the simulator's look; `body` is already escaped HTML.
std::string page(const std::string& title, const std::string& body);
std::string beacon_svg(int size);

void register_oauth(httplib::Server& srv, World& world);
void register_api(httplib::Server& srv, World& world);
void register_control(httplib::Server& srv, World& world, Control& control);
void register_pages(httplib::Server& srv, World& world);

}  // namespace sim
