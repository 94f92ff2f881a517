#include "base64_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base64.h"
#include "embedded_package.h"
#include "system_error.h"

// Programs without an embedded package (the unit tests) link this file too:
// there the text's address is null.
#pragma weak zlvrInstallerTarGzBase64
#pragma weak zlvrInstallerTarGzBase64Length

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::string fileError(const char* operation, const std::string& path, const std::string& text) {
  return std::string(operation) + " " + path + ": " + text;
}

std::string fileError(const char* operation, const std::string& path, int error) {
  return fileError(operation, path, systemErrorText(error));
}

// Memory for the decoded bytes: fresh anonymous pages, which the kernel
// hands out zeroed, so they are not zeroed a second time; in huge pages where
// the kernel allows, so that tens of megabytes cost tens of page faults
// instead of thousands. The size is rounded up to whole huge pages, which
// lets the kernel place the mapping on a huge-page boundary.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : size_((size + kHugePage - 1) / kHugePage * kHugePage) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      error_ = errno;
      return;
    }
    data_ = static_cast<unsigned char*>(p);
    // Only a hint: without huge pages the buffer still works.
    (void)madvise(data_, size_, MADV_HUGEPAGE);
  }
  ~Buffer() {
    if (data_ != nullptr) (void)munmap(data_, size_);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  unsigned char* data() const { return data_; }
  int error() const { return error_; }

 private:
  std::size_t size_;
  unsigned char* data_ = nullptr;
  int error_ = 0;
};

// Gives back the pages of the embedded package text once they are decoded,
// so that the text and the decoded bytes are not resident at once. Only the
// embedded text qualifies: it is constant data in the executable's
// read-only, file-backed mapping, so MADV_DONTNEED merely unmaps clean pages
// and a later read maps them in again from the file. For any other memory
// (a caller's heap string, say) MADV_DONTNEED would discard the contents, so
// nothing else is ever released, and only whole pages inside the view.
class TextPageRelease {
 public:
  explicit TextPageRelease(std::string_view text) {
    if (zlvrInstallerTarGzBase64 == nullptr || &zlvrInstallerTarGzBase64Length == nullptr) {
      return;
    }
    const auto embeddedBegin = reinterpret_cast<std::uintptr_t>(zlvrInstallerTarGzBase64);
    const std::uintptr_t embeddedEnd = embeddedBegin + zlvrInstallerTarGzBase64Length;
    const auto viewBegin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t viewEnd = viewBegin + text.size();
    if (viewBegin < embeddedBegin || viewEnd > embeddedEnd) return;
    viewBegin_ = viewBegin;
    released_ = (viewBegin + kPage - 1) / kPage * kPage;
    end_ = viewEnd / kPage * kPage;
    active_ = released_ < end_;
  }

  // Base64Progress: the decoder is done with text[0, consumed).
  static void onProgress(void* context, std::size_t consumed) {
    auto* self = static_cast<TextPageRelease*>(context);
    if (!self->active_) return;
    std::uintptr_t upTo = (self->viewBegin_ + consumed) / kPage * kPage;
    if (upTo > self->end_) upTo = self->end_;
    if (upTo <= self->released_) return;
    // A failure costs only memory; keep the pages and stop trying.
    if (madvise(reinterpret_cast<void*>(self->released_), upTo - self->released_, MADV_DONTNEED) !=
        0) {
      self->active_ = false;
      return;
    }
    self->released_ = upTo;
  }

 private:
  bool active_ = false;
  std::uintptr_t viewBegin_ = 0;
  std::uintptr_t released_ = 0;
  std::uintptr_t end_ = 0;
};

// Writes data[0, length) to fd in full, in steps that end on huge-page
// boundaries. data is the page-aligned Buffer, which is of no further use
// once written: each written step is handed back at once, so the bytes are
// not held twice (buffer and page cache) and the page cache can take the
// memory just freed instead of fresh pages. Returns "" or the error text.
std::string writeAll(int fd, unsigned char* data, std::size_t length) {
  std::size_t offset = 0;
  std::size_t released = 0;
  while (offset < length) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data) + offset;
    std::size_t step = kHugePage - at % kHugePage;
    if (step > length - offset) step = length - offset;
    const ssize_t written = write(fd, data + offset, step);
    if (written < 0) {
      if (errno == EINTR) continue;
      return systemErrorText(errno);
    }
    // Not seen with regular files; an endless loop would be worse.
    if (written == 0) return "short write";
    offset += static_cast<std::size_t>(written);
    const std::size_t upTo = offset / kPage * kPage;
    if (upTo > released) {
      // Only a saving: a failure merely keeps the pages.
      (void)madvise(data + released, upTo - released, MADV_DONTNEED);
      released = upTo;
    }
  }
  return "";
}

}  // namespace

std::string decodeBase64ToFile(std::string_view base64String, const std::string& filePath) {
  Buffer buffer(base64DecodeBufferSize(base64String.size()));
  if (buffer.data() == nullptr) return "mmap: " + systemErrorText(buffer.error());
  TextPageRelease release(base64String);
  std::size_t length = 0;
  std::string error = decodeBase64(base64String, buffer.data(), &length, Base64Isa::kBest,
                                   TextPageRelease::onProgress, &release);
  if (!error.empty()) return error;

  // Only a file created by this very call is written: whatever already
  // holds the name (someone else's file, FIFO or directory that could not be
  // removed, a symbolic link) is an error at once, never opened, written
  // through or waited on. O_NOFOLLOW repeats the point for symbolic links.
  const int fd =
      open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fileError("open", filePath, errno);
  const std::string writeError = writeAll(fd, buffer.data(), length);
  if (!writeError.empty()) {
    (void)close(fd);  // the write error is the one to report
    return fileError("write", filePath, writeError);
  }
  // close is not retried: on Linux the descriptor is gone even after EINTR.
  if (close(fd) != 0) return fileError("close", filePath, errno);
  return "";
}
