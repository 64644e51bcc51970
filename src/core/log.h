#pragma once
// The one diagnostic stream: single lines on standard error, each prefixed
// with the local date and time ("2006/01/02 15:04:05 "). There are no levels.
#include <functional>
#include <string>
#include <string_view>

namespace core {

void Log(std::string_view line);
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Tests capture lines here instead of standard error; an empty function restores it.
void SetLogSink(std::function<void(std::string_view)> sink);

}  // namespace core
