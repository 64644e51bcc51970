// A mouse for a headless Wayland compositor, which has no input devices:
// registers a virtual pointer, so that clients get pointer events at all,
// then moves and clicks it on commands read from standard input, one a line:
//   move X Y      (layout pixels; the output is W x H, given at start)
//   press N / release N / click N   (1 left, 2 middle, 3 right)
// and stays until standard input closes.
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "virtual-pointer-v1-client.h"

static struct zwlr_virtual_pointer_manager_v1* manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  } else if (strcmp(iface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
  }
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) {
  (void)data;
  (void)r;
  (void)name;
}
static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static uint32_t button_code(int n) { return n == 3 ? BTN_RIGHT : n == 2 ? BTN_MIDDLE : BTN_LEFT; }

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: virtual_pointer WIDTH HEIGHT < commands\n");
    return 2;
  }
  const uint32_t width = (uint32_t)atoi(argv[1]), height = (uint32_t)atoi(argv[2]);
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "virtual_pointer: no Wayland display\n");
    return 1;
  }
  wl_registry_add_listener(wl_display_get_registry(d), &listener, NULL);
  wl_display_roundtrip(d);
  if (!manager) {
    fprintf(stderr, "virtual_pointer: the compositor has no virtual pointers\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  wl_display_roundtrip(d);
  printf("ready\n");
  fflush(stdout);
  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    int x, y, n;
    if (sscanf(line, "move %d %d", &x, &y) == 2) {
      zwlr_virtual_pointer_v1_motion_absolute(p, now_ms(), (uint32_t)x, (uint32_t)y, width, height);
    } else if (sscanf(line, "press %d", &n) == 1) {
      zwlr_virtual_pointer_v1_button(p, now_ms(), button_code(n), WL_POINTER_BUTTON_STATE_PRESSED);
    } else if (sscanf(line, "release %d", &n) == 1) {
      zwlr_virtual_pointer_v1_button(p, now_ms(), button_code(n), WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (sscanf(line, "click %d", &n) == 1) {
      zwlr_virtual_pointer_v1_button(p, now_ms(), button_code(n), WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(p);
      wl_display_roundtrip(d);
      zwlr_virtual_pointer_v1_button(p, now_ms(), button_code(n), WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      fprintf(stderr, "virtual_pointer: unknown command %s", line);
      continue;
    }
    zwlr_virtual_pointer_v1_frame(p);
    if (wl_display_roundtrip(d) < 0) return 1;
  }
  wl_display_disconnect(d);
  return 0;
}
