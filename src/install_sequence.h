#ifndef ZLVR_INSTALL_SEQUENCE_H_
#define ZLVR_INSTALL_SEQUENCE_H_

#include <string>
#include <string_view>

// Refuses to run as root or outside a graphical session. Writes packageText
// as a new "zlvr_installer.tar.gz" in the current directory, unpacks it with
// tar into ./zlvr_installer (which must be absent or a directory of the
// user's own), removes it, chooses the terminal emulator, reinstalls the
// local service with the package's scripts in ./zlvr_installer and opens the
// client set-up in the terminal emulator. Returns "" when every step
// succeeded, the set-up in the window included, else the text of the first
// fatal failure; it stops there.
std::string runInstallSequence(std::string_view packageText);

#endif  // ZLVR_INSTALL_SEQUENCE_H_
