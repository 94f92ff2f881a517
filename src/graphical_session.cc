/*
 * Reads the display variables from the environment and probes the displays they name, Wayland
 * before X; the first failure is returned as text ending in shared advice.
 */
#include "graphical_session.h"

#include <cstdlib>

#include "display_probe.h"

namespace {

const char kRunInSession[] = "run install_zlvr in a terminal of your desktop session";

std::string valueOf(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from null, so an unset variable reads as empty.
  return value != nullptr ? value : "";
}

}  // namespace

std::string checkGraphicalSession() {
  const std::string display = valueOf("DISPLAY");
  const std::string waylandDisplay = valueOf("WAYLAND_DISPLAY");
  if (display.empty() && waylandDisplay.empty()) {
    return std::string("no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): ") +
           kRunInSession;
  }
  if (!waylandDisplay.empty()) {
    const std::string error = probeWaylandDisplay(waylandDisplay, valueOf("XDG_RUNTIME_DIR"));
    if (!error.empty()) {
      return "the Wayland display " + waylandDisplay + " (WAYLAND_DISPLAY) does not answer (" +
             error + "): " + kRunInSession;
    }
  }
  // Beside a WAYLAND_DISPLAY, ":0" is probed but "wayland-1" is skipped; alone, "wayland-1" still
  // reaches the probe, which rejects the name.
  if (!display.empty() && (waylandDisplay.empty() || display.find(':') != std::string::npos)) {
    const std::string error = probeXDisplay(display);
    if (!error.empty()) {
      return "the X display " + display + " (DISPLAY) does not answer (" + error + "): " +
             kRunInSession;
    }
  }
  return "";
}
