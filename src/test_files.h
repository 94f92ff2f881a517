#ifndef ZLVR_TEST_FILES_H_
#define ZLVR_TEST_FILES_H_

// Files for the unit tests: a fresh directory of their own, a file's content.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A new directory in the system's temporary directory, its name starting
// with prefix; empty when it could not be made (errno says why).
inline std::filesystem::path makeTestDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return pattern;
}

// The whole content of the file at path ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

#endif  // ZLVR_TEST_FILES_H_
