#pragma once
// Small GLib/GTK helpers shared by the window, tray and application code.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <functional>

#include "platform/desktop.h"

namespace platform {

// Queues `fn` for the main loop (any thread); queued work runs in order.
void RunQueued(std::function<void()> fn);

// Decodes a PNG image; nullptr when it isn't one. The caller owns the result.
GdkPixbuf* PixbufFromPng(const Bytes& png);

}  // namespace platform
