#ifndef ZLVR_GRAPHICAL_SESSION_H_
#define ZLVR_GRAPHICAL_SESSION_H_

#include <string>

// Whether the installer runs inside a graphical session, where the set-up
// window can open: DISPLAY (X11) or WAYLAND_DISPLAY is set to a non-empty
// value; either alone is enough. Returns "" then, else the text that tells the
// user to run the installer in a terminal of the desktop session.
std::string checkGraphicalSession();

#endif  // ZLVR_GRAPHICAL_SESSION_H_
