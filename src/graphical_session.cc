#include "graphical_session.h"

#include <cstdlib>

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

std::string checkGraphicalSession() {
  if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
    return "";
  }
  return "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): run install_zlvr "
         "in a terminal of your desktop session";
}
