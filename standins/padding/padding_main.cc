// zlvr_pad INPUT OUTPUT COUNT: copies INPUT to OUTPUT and appends COUNT bytes
// of the fixed, incompressible padding stream. Used by the build to bring the
// stand-in Windows installer to a chosen size.
#include <cstdint>
#include <iostream>
#include <string>

#include "padding.h"

namespace {

bool parseCount(const std::string& text, std::uint64_t& count) {
  if (text.empty() || text.size() > 18) {
    return false;
  }
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 0;
  if (argc != 4 || !parseCount(argv[3], count)) {
    std::cerr << "usage: zlvr_pad INPUT OUTPUT COUNT (COUNT: a decimal number of bytes)\n";
    return 2;
  }
  std::string error = padFile(argv[1], argv[2], count);
  if (!error.empty()) {
    std::cerr << "zlvr_pad: " << error << "\n";
    return 1;
  }
  return 0;
}
