#pragma once
// The UI process's own heap: kept small while the agent sits hidden in the tray.

namespace platform {

// One malloc arena for the whole process. The agent's threads are mostly
// idle waits, so sharing one arena costs no measurable speed, while an arena
// per thread keeps a few hundred KB of pages each (about 0.4 MB in all).
// Call it first thing, before any thread starts.
void ShareOneHeapArena();

// Hands the heap's free pages back to the system once start-up's one-off
// buffers (the drawn icons, the first poll's answer) are freed: a few seconds
// after the main loop starts, and once more later.
void TrimHeapAfterStart();

}  // namespace platform
