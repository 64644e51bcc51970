#pragma once
// The local API service of the cloud module behind the shell's Backend.
#include <memory>
#include <string>

#include "app/agent.h"

namespace app {

core::Result<std::unique_ptr<Backend>> NewCloudBackend(const std::string& site, const std::string& dir,
                                                       platform::OpenURLFunc open, NotifyFunc notify);

}  // namespace app
