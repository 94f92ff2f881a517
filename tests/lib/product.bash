# The installer's facts as the suites meet them, each stated once: the names
# and the port that the launcher and the package's scripts fix, and where a
# user keeps the installer. The suites build from these the paths they look
# at and the texts they expect, so a product that changed a name still fails
# them.
# shellcheck shell=bash disable=SC2034  # the variables are for the suites

# A suite's libraries may each source this file: the names are set once.
if [ -n "${SERVICE_NAME:-}" ]; then
  return 0
fi

# The package directory, unpacked where the installer runs.
readonly PACKAGE_DIR_NAME="zlvr_installer"
# The module's systemd user service; its unit file is SERVICE_NAME.service.
readonly SERVICE_NAME="zlv5local"
# The module's home directory, in the home.
readonly MODULE_HOME_NAME="zlv5local"
# The installed module, in the module's home directory.
readonly MODULE_NAME="zlv5local"
# The port on localhost that the module listens on.
readonly MODULE_PORT=9443
# The client's 32-bit Wine prefix, in the home.
readonly PREFIX_DIR_NAME="Wine32_OndrelaRemote"
# The set-up's mark on a prefix it began, in the prefix, until Wine has made it.
readonly SETUP_MARK_NAME=".zlvr-setup-unfinished"
# The client's folder, which its installer makes in the program folder.
readonly CLIENT_FOLDER_NAME="OndrelaRemote_1.0"
# The client's directory, in the prefix.
readonly CLIENT_DIR_IN_PREFIX="drive_c/Program Files/${CLIENT_FOLDER_NAME}"
# The client's launcher, in the client's directory.
readonly CLIENT_LAUNCHER_NAME="zlvr_launcher.exe"
# The client's launcher as Windows programs name it.
readonly CLIENT_LAUNCHER_WINDOWS_PATH='C:\Program Files\OndrelaRemote_1.0\zlvr_launcher.exe'
# The same two in a 64-bit prefix, where Windows gives the 32-bit client's
# installer its program folder for 32-bit programs.
readonly CLIENT_DIR_IN_64BIT_PREFIX="drive_c/Program Files (x86)/OndrelaRemote_1.0"
readonly CLIENT_LAUNCHER_WINDOWS_PATH_64BIT='C:\Program Files (x86)\OndrelaRemote_1.0\zlvr_launcher.exe'
# The set-up's log, in the package directory.
readonly SETUP_LOG_NAME="install_ondrela.log"
# The set-up's result file, in the package directory: started, complete or failed.
readonly SETUP_RESULT_NAME="install_ondrela.result"
# The session's display, which the installer hands on to the set-up, in the
# package directory.
readonly SETUP_DISPLAY_NAME="install_ondrela.display"
# The client's shortcut, a desktop entry, on the desktop and in the menu.
readonly SHORTCUT_NAME="Удаленный клиент Ондрела.desktop"
# The desktop folder, in the home, where no other is named.
readonly DESKTOP_DIR_NAME="Рабочий стол"
# The download folder of a Russian desktop, in the home: where the suites put
# and run the installer, as a user would.
readonly DOWNLOAD_DIR_NAME="Загрузки"
