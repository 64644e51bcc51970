#include "platform/linux/heap.h"

#include <glib.h>
#include <malloc.h>

#include <initializer_list>

namespace platform {

void ShareOneHeapArena() { mallopt(M_ARENA_MAX, 1); }

void TrimHeapAfterStart() {
  // The first poll starts at once and normally ends within a second or two;
  // the later pass catches a slow first answer.
  for (guint seconds : {5U, 60U}) {
    g_timeout_add_seconds(
        seconds,
        [](gpointer) -> gboolean {
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

}  // namespace platform
