#ifndef ZLVR_UNIX_SOCKET_ADDRESS_H_
#define ZLVR_UNIX_SOCKET_ADDRESS_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

// Fills *address and *length for the Unix socket at path, or with
// abstractName for the abstract name path (no file). Returns false when the
// name does not fit.
bool unixSocketAddress(const std::string& path, bool abstractName, sockaddr_un* address,
                       socklen_t* length);

#endif  // ZLVR_UNIX_SOCKET_ADDRESS_H_
