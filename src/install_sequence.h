#ifndef ZLVR_INSTALL_SEQUENCE_H_
#define ZLVR_INSTALL_SEQUENCE_H_

#include <string>

#include "package_stream.h"

// Refuses to run as root or outside a graphical session (or where its display
// does not answer), in a session of another user's login or without the
// user's service manager (see user_session.h), or in a directory on a drive
// without Unix permissions (a FAT or exFAT stick). Checks that the installer's file holds the whole package
// text, takes the user's installer lock and checks that no set-up of an
// earlier run is still open (see user_lock.h), writes it decoded as a new
// "zlvr_installer.tar.gz" in the current directory (only if its checksum
// matches), unpacks it with tar into ./zlvr_installer (which must be absent
// or a directory of the user's own), removes it, chooses the terminal
// emulator, reinstalls the local service with the package's scripts in
// ./zlvr_installer and opens the client set-up in the terminal emulator, in
// a session of its own.
// It then waits for the set-up script itself to end, whatever the terminal's
// own process does; a terminal that returns with status 0 before the script
// has begun gets setupStartSeconds for it to begin.
// Returns "" when every step succeeded, the set-up in the window included,
// else the text of the first fatal failure; it stops there.
std::string runInstallSequence(const PackageText& package, int setupStartSeconds);

#endif  // ZLVR_INSTALL_SEQUENCE_H_
