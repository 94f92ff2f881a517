#include "desktop_notice.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "system_error.h"

extern char** environ;

namespace {

const char kTitle[] = "install_zlvr";

// In the order they are looked for: the dialogs of GNOME-like desktops (MATE
// among them) and of KDE, a notification, X's own message window.
const char* const kTools[] = {"zenity", "kdialog", "notify-send", "xmessage"};

bool isExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string lastPart(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string valueOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool standardStreamsHaveTerminal() {
  return isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1 || isatty(STDERR_FILENO) == 1;
}

std::string desktopNoticeText(const std::string& failureText) {
  return "install_zlvr stopped: " + failureText +
         "\n\nIts other messages show only in a terminal: to see them, run install_zlvr in a "
         "terminal (in the file manager: \"Запустить в терминале\", \"Run in Terminal\").";
}

std::string findDesktopNoticeTool(const std::string& pathVariable) {
  for (const char* tool : kTools) {
    std::string::size_type start = 0;
    while (start <= pathVariable.size()) {
      std::string::size_type end = pathVariable.find(':', start);
      if (end == std::string::npos) {
        end = pathVariable.size();
      }
      const std::string directory = pathVariable.substr(start, end - start);
      // A relative entry would run a program planted in the current directory.
      if (!directory.empty() && directory[0] == '/') {
        const std::string candidate = directory + "/" + tool;
        if (isExecutableFile(candidate)) {
          return candidate;
        }
      }
      start = end + 1;
    }
  }
  return "";
}

std::vector<std::string> desktopNoticeArguments(const std::string& toolPath,
                                                const std::string& text) {
  const std::string tool = lastPart(toolPath);
  if (tool == "zenity") {
    // Without --no-markup, "<" or "&" in a path would hide the text.
    return {"--error", "--no-markup", std::string("--title=") + kTitle, "--text=" + text};
  }
  if (tool == "kdialog") {
    return {"--title", kTitle, "--error", text};
  }
  if (tool == "notify-send") {
    return {"--urgency=critical", std::string("--app-name=") + kTitle, kTitle, text};
  }
  return {"-center", "-title", kTitle, text};
}

std::string showDesktopNotice(const std::string& failureText) {
  if (valueOf("DISPLAY").empty() && valueOf("WAYLAND_DISPLAY").empty()) {
    return "";
  }
  const std::string toolPath = findDesktopNoticeTool(valueOf("PATH"));
  if (toolPath.empty()) {
    return "no dialog or notification tool on PATH";
  }
  std::vector<std::string> arguments = desktopNoticeArguments(toolPath, desktopNoticeText(failureText));
  arguments.insert(arguments.begin(), lastPart(toolPath));
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    return "posix_spawn_file_actions_init: " + systemErrorText(error);
  }
  posix_spawnattr_t attributes;
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return "posix_spawnattr_init: " + systemErrorText(error);
  }
  std::string result;
  // Its own session: the tool stays on the desktop after the installer, and
  // nothing of the installer's process group reaches it.
  error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  if (error != 0) {
    result = "posix_spawnattr_setflags: " + systemErrorText(error);
  }
  // Its streams on the null device: what a dialog tool prints (GTK's
  // warnings) would come after the failure line, which is the last line.
  if (result.empty()) {
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error != 0) {
      result = "posix_spawn_file_actions_addopen: " + systemErrorText(error);
    }
  }
  if (result.empty()) {
    error = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (error != 0) {
      result = "posix_spawn_file_actions_adddup2: " + systemErrorText(error);
    }
  }
  // Nothing else of the installer's: a pipe it was given (a test runner's, a
  // file manager's) would stay open for as long as the window is shown, and
  // whoever reads it would wait for the user to close the window.
  if (result.empty()) {
    error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (error != 0) {
      result = "posix_spawn_file_actions_addclosefrom_np: " + systemErrorText(error);
    }
  }
  if (result.empty()) {
    pid_t pid = 0;
    error = posix_spawn(&pid, toolPath.c_str(), &actions, &attributes, argv.data(), environ);
    if (error != 0) {
      result = "posix_spawn " + toolPath + ": " + systemErrorText(error);
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}
