#ifndef ZLVR_SESSION_DISPLAY_H_
#define ZLVR_SESSION_DISPLAY_H_

#include <string>

// The X display of the session the installer was started in, handed on to the
// client set-up through "install_ondrela.display" in the package directory.
// Some terminals set a DISPLAY of their own for the command in their window
// (mate-terminal names its Wayland display there), where Wine would find no X
// server although the session has one; the set-up then takes this one.
//
// Removes a left-over entry at that name, so that an earlier session's display
// never passes for this one's, and writes the file anew with display and a
// newline, as a new file (never through a link). Without a display (a Wayland
// session with no X server) no file is written: the set-up must not be given
// a display that the session does not have. Returns "" on success, else
// "remove <path>: ...", "open <path>: ..." or "write <path>: ...".
std::string writeSessionDisplay(const std::string& packageDir, const std::string& display);

#endif  // ZLVR_SESSION_DISPLAY_H_
