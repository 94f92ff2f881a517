#ifndef ZLVR_DISPLAY_PROBE_H_
#define ZLVR_DISPLAY_PROBE_H_

#include <string>

// Where an X display name ("[protocol/][host]:number[.screen]") is served, as
// X clients (libxcb) read it: a local display (no host, or "unix") on the
// abstract socket "/tmp/.X11-unix/X<number>" and on the file of that name; any
// other host on TCP port 6000 + number.
struct XDisplayAddress {
  bool valid = false;
  bool local = false;
  std::string host;
  int number = 0;
};
XDisplayAddress parseXDisplay(const std::string& name);

// Whether the X display DISPLAY names takes a connection now: "" when it
// does, else why not, e.g. "connect /tmp/.X11-unix/X93: connection refused".
// A TCP display whose host is a name other than "localhost" is taken as it is:
// resolving names needs the system's shared libraries.
std::string probeXDisplay(const std::string& name);

// The same for a Wayland display: an absolute WAYLAND_DISPLAY is the socket's
// path, any other is taken relative to runtimeDir (XDG_RUNTIME_DIR), as
// libwayland does.
std::string probeWaylandDisplay(const std::string& name, const std::string& runtimeDir);

#endif  // ZLVR_DISPLAY_PROBE_H_
