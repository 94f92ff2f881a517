#include "install_sequence.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "command_runner.h"
#include "free_space.h"
#include "graphical_session.h"
#include "package_directory.h"
#include "package_stream.h"
#include "session_display.h"
#include "setup_result.h"
#include "system_error.h"
#include "terminal_selection.h"
#include "unix_permissions.h"
#include "user_lock.h"
#include "user_session.h"

namespace {

const char kArchive[] = "zlvr_installer.tar.gz";
const char kPackageDirName[] = "zlvr_installer";
const char kPackageDir[] = "./zlvr_installer";

}  // namespace

std::string runInstallSequence(const PackageText& package, int setupStartSeconds) {
  // Everything installed belongs to the user who runs the installer: the
  // service is a user service, the prefix lies in the home directory. Run as
  // root, it would install for root and leave root-owned files in the user's
  // directory, so it stops before touching anything.
  if (geteuid() == 0) {
    return "refusing to run as root: run install_zlvr as the user who is to receive the "
           "installation";
  }

  // The set-up window needs the desktop: without one the run would reinstall
  // the module and then stop at a window that cannot open.
  std::string error = checkGraphicalSession();
  if (!error.empty()) {
    return error;
  }

  // The module is the user's own service: a session that cannot reach the
  // user's service manager (sudo, a bare su, a remote shell) would unpack the
  // package and write the unit, then fail at every systemctl --user, and
  // after su would ask for the lingering of the user who logged in.
  error = checkUserSession();
  if (!error.empty()) {
    return error;
  }

  // Run from a USB stick, the package would be unpacked where its files
  // cannot keep their modes.
  error = checkUnixPermissions();
  if (!error.empty()) {
    return error;
  }

  // A download cut short is named before anything is written.
  const PackageReader reader = PackageReader::forEmbedded(package);
  error = reader.checkComplete();
  if (!error.empty()) {
    return error;
  }

  // One run at a time for each user, at any stage, also once an earlier
  // run's installer has gone and its set-up window is still open: a second
  // run would reinstall the module under the first and unlink its result.
  const std::string homeDir = homeDirectory(&error);
  if (!error.empty()) {
    return error;
  }
  InstallerLock lock;
  error = lock.acquire(homeDir);
  if (!error.empty()) {
    return error;
  }
  error = checkNoSetupRunning(homeDir);
  if (!error.empty()) {
    return error;
  }

  // A left-over archive, a symbolic link or an empty directory in its place
  // goes; whatever cannot be removed shows up when the archive is written.
  std::remove(kArchive);

  // The archive takes three bytes for every four characters of the text,
  // and its files unpacked about as much again.
  const std::uint64_t archiveBytes = package.text.size() / 4 * 3;
  error = reader.decodeBase64ToFile(kArchive);
  if (!error.empty()) {
    return withFullDiskNote(error, ".", archiveBytes);
  }
  error = preparePackageDirectory(kPackageDirName);
  if (!error.empty()) {
    return error;
  }
  error = runCommand("", "tar", {"-xzvf", kArchive});
  if (!error.empty()) {
    return withFullDiskNote(error, ".", archiveBytes);
  }
  if (std::remove(kArchive) != 0) {
    return std::string("remove ") + kArchive + ": " + systemErrorText(errno);
  }

  // Probed before any script runs, with the package already in place.
  const TerminalChoice terminal = selectTerminal();

  // On a first installation there is nothing to remove; its complaints are
  // shown but do not matter.
  runCommand(kPackageDir, "bash", {"./service_remove.sh"});

  error = runCommand(kPackageDir, "bash", {"./service_install.sh"});
  if (!error.empty()) {
    return error;
  }

  // The run has succeeded only once the set-up in the window has completed,
  // which the script reports through a file that the launcher makes.
  SetupResultFile result;
  error = result.create(kPackageDirName);
  if (!error.empty()) {
    return error;
  }
  const char* display = std::getenv("DISPLAY");
  error = writeSessionDisplay(kPackageDirName, display != nullptr ? display : "");
  if (!error.empty()) {
    return error;
  }
  // The set-up window outlives the terminal the installer was started in: a
  // user who closes that terminal, or presses Ctrl+C there, ends the
  // installer but not the set-up.
  const std::string terminalError = runCommandInNewSession(
      kPackageDir, terminal.terminalCmd, terminalArguments(terminal, "./install_ondrela.sh"));
  // Many terminals hand the window to an instance of theirs already running
  // and return at once, before the set-up has begun, let alone ended: the
  // set-up's own end counts. A terminal that failed and started nothing has
  // its own error.
  if (terminalError.empty()) {
    error = result.waitForStart(setupStartSeconds);
    if (!error.empty()) {
      return error;
    }
  }
  error = result.waitForEnd();
  if (!error.empty()) {
    return error;
  }
  std::string outcome;
  error = result.read(&outcome);
  if (!error.empty()) {
    return error;
  }
  return setupOutcomeError(outcome, terminalError, kPackageDirName);
}
