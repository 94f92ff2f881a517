#ifndef ZLVR_GRAPHICAL_SESSION_H_
#define ZLVR_GRAPHICAL_SESSION_H_

#include <string>

// Whether the installer runs inside a graphical session, where the set-up
// window can open: DISPLAY (X11) or WAYLAND_DISPLAY is set to a non-empty
// value, either alone is enough, and every display so named answers now (a
// variable left from an X server that has since restarted, or from another
// session, names one that does not). A DISPLAY without a colon is no X
// display name: mate-terminal puts its Wayland display there, and beside a
// WAYLAND_DISPLAY it is not looked at. Returns "" then, else the text that
// names the display that did not answer, or tells the user to run the
// installer in a terminal of the desktop session.
std::string checkGraphicalSession();

#endif  // ZLVR_GRAPHICAL_SESSION_H_
