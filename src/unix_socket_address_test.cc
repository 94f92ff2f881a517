/*
 * Checks the addresses built for Unix sockets, first as bytes and then against the kernel. The
 * table compares family, length and name with expected values, up to the longest name that fits
 * and one byte beyond. The fixture binds, connects and sends a byte, then reads the bound name
 * back with getsockname(). Both cut the name out with nameBytes, so zero bytes within the length
 * count.
 */
#include "unix_socket_address.h"
#include "test_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// 108 on Linux.
constexpr size_t kPathBytes = sizeof(sockaddr_un::sun_path);
constexpr size_t kPathOffset = offsetof(sockaddr_un, sun_path);

// The bytes of the address's name, as far as length says.
std::string nameBytes(const sockaddr_un& address, socklen_t length) {
  // The length counts from the start of the structure, so the bytes before sun_path come off. The
  // explicit count keeps the zero bytes at which a C string would stop.
  return std::string(address.sun_path, length - kPathOffset);
}

TEST(UnixSocketAddressTest, FillsTheNameAndItsLength) {
  struct Case {
    const char* label;
    std::string path;
    bool abstractName;
    bool fits;
    std::string name;  // the name's bytes as the kernel takes them
  };
  // With 108 bytes of room a file's path may have 107, as its terminating zero takes one. An
  // abstract name may have 106: its leading zero takes one byte, and unixSocketAddress leaves the
  // last one free.
  const std::string longestFile(kPathBytes - 1, 'f');
  const std::string longestAbstract(kPathBytes - 2, 'a');
  const Case cases[] = {
      {"file", "/run/user/1000/bus", false, true, std::string("/run/user/1000/bus\0", 19)},
      {"relative file", "wayland-0", false, true, std::string("wayland-0\0", 10)},
      {"abstract", "/tmp/.X11-unix/X0", true, true, std::string("\0/tmp/.X11-unix/X0", 18)},
      {"longest file", longestFile, false, true, longestFile + '\0'},
      {"file one byte too long", longestFile + 'f', false, false, ""},
      {"longest abstract", longestAbstract, true, true, '\0' + longestAbstract},
      {"abstract one byte too long", longestAbstract + 'a', true, false, ""},
      {"far too long", std::string(4096, 'x'), false, false, ""},
  };
  for (const Case& c : cases) {
    sockaddr_un address;
    // The pattern makes leftovers visible: a zero byte found in the name later was written by
    // unixSocketAddress.
    std::memset(&address, 0x55, sizeof address);
    socklen_t length = 0;
    ASSERT_EQ(unixSocketAddress(c.path, c.abstractName, &address, &length), c.fits) << c.label;
    if (!c.fits) {
      continue;
    }
    EXPECT_EQ(address.sun_family, AF_UNIX) << c.label;
    EXPECT_EQ(length, kPathOffset + c.name.size()) << c.label;
    EXPECT_EQ(nameBytes(address, length), c.name) << c.label;
  }
}

// A socket bound with the address, and another that connects with it; the
// bound name as the kernel reports it.
class UnixSocketAddressRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("unix_socket_address_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
  }
  void TearDown() override {
    // The descriptors are members starting at -1, so that those opened are closed here even when
    // an assertion ends roundTrip halfway.
    for (int fd : {server_, client_, accepted_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    fs::remove_all(dir_);
  }

  // Binds and listens on name, connects to it and accepts the connection.
  void roundTrip(const std::string& name, bool abstractName) {
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_TRUE(unixSocketAddress(name, abstractName, &address, &length));
    server_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server_, 0) << std::strerror(errno);
    ASSERT_EQ(bind(server_, reinterpret_cast<sockaddr*>(&address), length), 0)
        << std::strerror(errno);
    // The backlog lets connect() below finish before accept4() is called; one thread can therefore
    // play both sides.
    ASSERT_EQ(listen(server_, 1), 0) << std::strerror(errno);

    // The client builds its address anew: the same name must lead to the same socket.
    sockaddr_un again;
    socklen_t againLength = 0;
    ASSERT_TRUE(unixSocketAddress(name, abstractName, &again, &againLength));
    client_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client_, 0) << std::strerror(errno);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&again), againLength), 0)
        << std::strerror(errno);
    accepted_ = accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted_, 0) << std::strerror(errno);
    ASSERT_EQ(write(client_, "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(read(accepted_, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    sockaddr_un bound = {};
    // Goes in as the room available and comes back as the length of the bound address, which
    // nameBytes needs.
    socklen_t boundLength = sizeof bound;
    ASSERT_EQ(getsockname(server_, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0)
        << std::strerror(errno);
    boundName_ = nameBytes(bound, boundLength);
  }

  fs::path dir_;
  int server_ = -1;
  int client_ = -1;
  int accepted_ = -1;
  std::string boundName_;
};

TEST_F(UnixSocketAddressRoundTripTest, FileAtTheLongestPath) {
  // Joining with "" leaves a slash at the end, so the letters appended below name a file inside
  // dir_.
  std::string path = (dir_ / "").string();
  // Leaves room for at least one letter, and keeps the unsigned subtraction below from wrapping.
  ASSERT_LT(path.size(), kPathBytes - 1);
  path.append(kPathBytes - 1 - path.size(), 's');
  roundTrip(path, false);
  EXPECT_EQ(boundName_, path + '\0');
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
}

// The abstract name is exactly the bytes given: the kernel counts a zero byte
// within the length as part of the name.
TEST_F(UnixSocketAddressRoundTripTest, AbstractNameWithoutAFile) {
  // Abstract names are not kept apart by test directories; the process id keeps parallel runs from
  // meeting on one name.
  const std::string name = "zlvr_unix_socket_address_test/" + std::to_string(getpid());
  roundTrip(name, true);
  EXPECT_EQ(boundName_, '\0' + name);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
