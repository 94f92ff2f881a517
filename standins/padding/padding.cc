/*
 * Copies a file and appends a chosen number of bytes from a fixed pseudo-random stream. padFile()
 * opens both ends and publishes the result by rename, copyAndPad() moves the data through one
 * buffer, and fillPadding() makes the stream bytes for any offset. The helpers report failure as a
 * text naming the call and path, with an empty string for success.
 */
#include "padding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kSeed = 0x5a4c56525f504144ULL;
constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ULL;
constexpr std::size_t kChunk = 1 << 20;

// The splitmix64 output function over a counter: word i of the stream
// depends on i alone, so any part of the stream can be made directly.
std::uint64_t streamWord(std::uint64_t index) {
  // Unsigned arithmetic wraps modulo 2^64 by definition, so the result is the same on every
  // platform. Changing any constant here changes all padded files.
  std::uint64_t z = kSeed + (index + 1) * kGamma;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string errnoText() {
  return std::strerror(errno);
}

// write() may take fewer bytes than offered, so the loop moves on by what was taken until nothing
// is left.
std::string writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return "write " + path + ": " + errnoText();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return "";
}

std::string copyAndPad(int in, int out, const std::string& inputPath, const std::string& tempPath,
                       std::uint64_t paddingBytes) {
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return "read " + inputPath + ": " + errnoText();
    }
    if (got == 0) {
      break;
    }
    std::string error = writeAll(out, buffer.data(), static_cast<std::size_t>(got), tempPath);
    if (!error.empty()) {
      return error;
    }
  }
  for (std::uint64_t offset = 0; offset < paddingBytes;) {
    // For 1048579 padding bytes the pieces are 1048576 and then 3.
    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, paddingBytes - offset));
    fillPadding(offset, buffer.data(), size);
    std::string error = writeAll(out, buffer.data(), size, tempPath);
    if (!error.empty()) {
      return error;
    }
    offset += size;
  }
  return "";
}

}  // namespace

void fillPadding(std::uint64_t offset, unsigned char* out, std::size_t size) {
  // Offset 13 gives word 1 with 5 bytes skipped, so output starts at byte 5 of that word; later
  // words start at byte 0.
  std::uint64_t index = offset / 8;
  unsigned skip = static_cast<unsigned>(offset % 8);
  while (size > 0) {
    std::uint64_t word = streamWord(index++);
    // Little-endian byte order, whatever the host's.
    for (unsigned byte = skip; byte < 8 && size > 0; ++byte) {
      *out++ = static_cast<unsigned char>(word >> (8 * byte));
      --size;
    }
    skip = 0;
  }
}

std::string padFile(const std::string& inputPath, const std::string& outputPath, std::uint64_t paddingBytes) {
  int in = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return "open " + inputPath + ": " + errnoText();
  }
  struct stat info;
  if (::fstat(in, &info) != 0) {
    std::string error = "stat " + inputPath + ": " + errnoText();
    ::close(in);
    return error;
  }
  std::string tempPath = outputPath + ".tmp";
  int out = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    std::string error = "open " + tempPath + ": " + errnoText();
    ::close(in);
    return error;
  }
  std::string error = copyAndPad(in, out, inputPath, tempPath, paddingBytes);
  // The input was only read: a failure to close it loses nothing.
  ::close(in);
  // The mode given to open() is reduced by the umask and ignored for a file that already exists,
  // so it is set again here. An earlier error is kept over a later one.
  if (::fchmod(out, info.st_mode & 07777) != 0 && error.empty()) {
    error = "chmod " + tempPath + ": " + errnoText();
  }
  // Some file systems report a failed write only at close, so this must come before the rename.
  if (::close(out) != 0 && error.empty()) {
    error = "close " + tempPath + ": " + errnoText();
  }
  if (error.empty() && ::rename(tempPath.c_str(), outputPath.c_str()) != 0) {
    error = "rename " + tempPath + " to " + outputPath + ": " + errnoText();
  }
  if (!error.empty()) {
    ::unlink(tempPath.c_str());
  }
  return error;
}
