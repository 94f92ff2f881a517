#include "unix_socket_address.h"

#include <cstddef>
#include <cstring>

bool unixSocketAddress(const std::string& path, bool abstractName, sockaddr_un* address,
                       socklen_t* length) {
  *address = {};
  address->sun_family = AF_UNIX;
  // An abstract name starts after a zero byte and has no terminating one.
  const size_t offset = abstractName ? 1 : 0;
  if (path.size() + offset >= sizeof address->sun_path) {
    return false;
  }
  std::memcpy(address->sun_path + offset, path.data(), path.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                   (abstractName ? 0 : 1));
  return true;
}
