#ifndef ZLVR_USER_SESSION_H_
#define ZLVR_USER_SESSION_H_

#include <sys/types.h>

#include <string>

// Whether the installer runs in a desktop session of the user it runs as,
// where the package's scripts reach that user's own service manager
// (systemctl --user) and lingering is asked for that user. Two checks, in
// this order; each returns "" when the session serves, else the text that
// names the cause and tells the user to log in to the desktop as this user.

// The login that the session was started by (the kernel's login uid, read
// from loginUidPath, "/proc/self/loginuid"; logname names its user) is the
// user's own, uid. A session without a login uid (4294967295: no login, as
// in a container) passes; so does a file that cannot be read. After su the
// login uid is still that of the user who logged in.
std::string checkLoginUser(const std::string& loginUidPath, uid_t uid);

// The user's runtime directory runtimeDir (XDG_RUNTIME_DIR, "" when unset) is
// set, a directory owned by uid that uid may enter, and the user's service
// manager answers there: its private socket "systemd/private", which
// systemctl --user tries first, or the session bus "bus", through which it
// tries next, takes a connection.
std::string checkUserServiceManager(const std::string& runtimeDir, uid_t uid);

// Both, for this process: its real uid, its login uid and XDG_RUNTIME_DIR.
std::string checkUserSession();

#endif  // ZLVR_USER_SESSION_H_
