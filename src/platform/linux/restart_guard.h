#pragma once
// What the agent and its restart guard (tarnwick-guard, restart_guard.cpp)
// say to each other over the pipe on the guard's descriptor kGuardFD: kArm
// and the command line (the length as four bytes, then the words, each ended
// by a NUL) once the agent is up, and kOrderly when it ends on purpose.
#include <cstddef>

namespace platform::guard {

constexpr char kArm = 'A';
constexpr char kOrderly = 'Q';
constexpr int kGuardFD = 3;
// The arm message is one write no longer than PIPE_BUF, so it arrives whole.
constexpr size_t kMaxCommandLine = 4000;
constexpr size_t kMaxWords = 64;

}  // namespace platform::guard
