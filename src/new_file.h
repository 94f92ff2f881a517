#ifndef ZLVR_NEW_FILE_H_
#define ZLVR_NEW_FILE_H_

#include <string>

// A new regular file that appears under its name only once it is complete.
// Where the file system allows, it is written as an unnamed file in the
// name's directory (O_TMPFILE) and linked to the name at the end; elsewhere
// it is created under the name itself (exclusively, never through a symbolic
// link) and removed again unless it is completed. Either way, whatever
// already holds the name is never opened, written through or replaced.
// Errors are "<operation> <path>: <system error text>".
class NewFile {
 public:
  // How the file is made: kUnnamedFirst falls back to kNamed where the file
  // system has no O_TMPFILE; kNamed goes there at once.
  enum class Method { kUnnamedFirst, kNamed };

  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Starts the file, mode 0644 before the umask. Fails with "open <path>:
  // file exists" when the name is taken.
  std::string open(const std::string& path, Method method = Method::kUnnamedFirst);

  // Appends data[0, size) in full.
  std::string write(const void* data, std::size_t size);

  // Gives the file its name (if it has none yet) and closes it; it stays.
  std::string complete();

  // Whether the file is being written without a name.
  bool unnamed() const { return unnamed_; }

 private:
  void abandon();

  std::string path_;
  int fd_ = -1;
  bool unnamed_ = false;
};

#endif  // ZLVR_NEW_FILE_H_
