/* press_key KEY: types one key (Return or Escape) into the focused window of
 * the Wayland session (WAYLAND_DISPLAY) through the compositor's virtual
 * keyboard, as a keyboard of the session would.
 *
 * Unlike wtype, whose keyboard brings a keymap of a few keys and no layout
 * name, this keyboard has the session's standard keymap (xkbcommon's
 * defaults, the US layout): Wine's Wayland driver ends its process at
 * wtype's keymap. Exit status 0 once the compositor has taken the key. */
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

struct globals {
  struct wl_seat* seat;
  struct zwp_virtual_keyboard_manager_v1* manager;
};

static void handleGlobal(void* data, struct wl_registry* registry, uint32_t name,
                         const char* interface, uint32_t version) {
  struct globals* globals = data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == NULL) {
    globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->manager =
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  }
}

static void handleGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registryListener = {handleGlobal, handleGlobalRemove};

static uint32_t milliseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

static void pause_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, NULL);
}

static int fail(const char* what) {
  fprintf(stderr, "press_key: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    return fail("usage: press_key Return|Escape");
  }
  uint32_t key;
  if (strcmp(argv[1], "Return") == 0) {
    key = KEY_ENTER;
  } else if (strcmp(argv[1], "Escape") == 0) {
    key = KEY_ESC;
  } else {
    return fail("only Return and Escape are known");
  }

  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    return fail("cannot connect to the Wayland display (WAYLAND_DISPLAY)");
  }
  struct globals globals = {NULL, NULL};
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &globals);
  if (wl_display_roundtrip(display) < 0) {
    return fail("the compositor did not answer");
  }
  if (globals.seat == NULL || globals.manager == NULL) {
    return fail("the compositor offers no seat or no virtual keyboard");
  }

  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names names = {NULL, NULL, "us", NULL, NULL};
  struct xkb_keymap* keymap =
      context != NULL ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                      : NULL;
  char* text = keymap != NULL ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
  if (text == NULL) {
    return fail("xkbcommon made no keymap");
  }
  size_t size = strlen(text) + 1;
  int fd = memfd_create("press_key-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    return fail("cannot write the keymap");
  }

  struct zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  if (wl_display_roundtrip(display) < 0) {
    return fail("the compositor refused the keyboard");
  }
  /* Clients learn of a new keyboard and its keymap before they can take its
   * keys: a key that follows at once is lost. */
  pause_ms(500);
  zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
  wl_display_roundtrip(display);
  pause_ms(20);
  zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
  if (wl_display_roundtrip(display) < 0) {
    return fail("the compositor did not take the key");
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  free(text);
  close(fd);
  return 0;
}
