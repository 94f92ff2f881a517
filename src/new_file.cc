#include "new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system_error.h"

namespace {

std::string fileError(const char* operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " + systemErrorText(error);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The errors by which open() says that a file system (or an old kernel, which
// takes O_TMPFILE for O_DIRECTORY) cannot make unnamed files.
bool noUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

NewFile::~NewFile() { abandon(); }

void NewFile::abandon() {
  if (fd_ < 0) return;
  // Only clean-up after an error that is already being reported.
  (void)close(fd_);
  fd_ = -1;
  if (!unnamed_) (void)unlink(path_.c_str());
}

std::string NewFile::open(const std::string& path, Method method) {
  abandon();
  path_ = path;
  unnamed_ = false;
  if (method == Method::kUnnamedFirst) {
    // The name is checked now, so that a taken name stops the run before
    // anything is written; link() checks it again at the end.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return fileError("open", path, EEXIST);
    if (errno != ENOENT) return fileError("open", path, errno);
    const int fd = ::open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      return "";
    }
    if (!noUnnamedFiles(errno)) return fileError("open", path, errno);
  }
  // O_NOFOLLOW repeats for symbolic links what O_EXCL already ensures.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fileError("open", path, errno);
  fd_ = fd;
  return "";
}

std::string NewFile::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, p, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path_, errno);
    }
    // Not seen with regular files; an endless loop would be worse.
    if (written == 0) return "write " + path_ + ": short write";
    p += written;
    size -= static_cast<std::size_t>(written);
  }
  return "";
}

std::string NewFile::complete() {
  if (unnamed_) {
    // Linking an unnamed file by its descriptor needs a capability that an
    // ordinary user lacks; through /proc it needs none. link() never
    // replaces a name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const std::string error = fileError("link", path_, errno);
      abandon();
      return error;
    }
    unnamed_ = false;
  }
  const int fd = fd_;
  fd_ = -1;
  // close is not retried: on Linux the descriptor is gone even after EINTR.
  if (close(fd) != 0) {
    const std::string error = fileError("close", path_, errno);
    (void)unlink(path_.c_str());  // its contents may not have reached the disk
    return error;
  }
  return "";
}
