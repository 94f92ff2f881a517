/*
 * Tests how X display names are parsed and whether the probes tell a live display from a dead one.
 * Parsing is checked from a table. The probes run against real listening sockets made by the test:
 * Unix socket files, an abstract X socket and a loopback TCP port. Most probe tests first expect
 * "" or a missing socket, then take the server away and compare the exact error text.
 */
#include "display_probe.h"
#include "test_files.h"
#include "test_sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(ParseXDisplayTest, ReadsTheNameAsXClientsDo) {
  struct Case {
    const char* name;
    bool valid;
    bool local;
    const char* host;
    int number;
  };
  // The last colon separates the number, so "inet6/::1:6" gives protocol inet6, host "::1" and
  // number 6. In "node::0" the host part still ends in a colon, which makes it invalid, and
  // ":123456" has more than the five digits allowed.
  const Case cases[] = {
      {":0", true, true, "", 0},
      {":1.0", true, true, "", 1},
      {"unix:12", true, true, "", 12},
      {"unix/:3", true, true, "", 3},
      {"localhost:10.0", true, false, "localhost", 10},
      {"tcp/:2", true, false, "localhost", 2},
      {"127.0.0.1:4", true, false, "127.0.0.1", 4},
      {"[::1]:5", true, false, "[::1]", 5},
      {"inet6/::1:6", true, false, "::1", 6},
      // mate-terminal's Wayland display in DISPLAY, and other names of none.
      {"wayland-0", false, false, "", 0},
      {"", false, false, "", 0},
      {":", false, false, "", 0},
      {":x", false, false, "", 0},
      {":-1", false, false, "", 0},
      {":123456", false, false, "", 0},
      {"node::0", false, false, "", 0},
      {"decnet/:0", false, false, "", 0},
  };
  for (const Case& c : cases) {
    const XDisplayAddress address = parseXDisplay(c.name);
    EXPECT_EQ(address.valid, c.valid) << c.name;
    // The other fields mean nothing in an invalid result: "decnet/:0" is rejected only after its
    // number has been stored.
    if (c.valid) {
      EXPECT_EQ(address.local, c.local) << c.name;
      EXPECT_EQ(address.host, c.host) << c.name;
      EXPECT_EQ(address.number, c.number) << c.name;
    }
  }
}

class DisplayProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("display_probe_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(DisplayProbeTest, AWaylandDisplayAnswersWhileItsServerListens) {
  ListeningSocket server;
  ASSERT_TRUE(server.bindUnix((dir_ / "wayland-7").string(), false)) << std::strerror(errno);
  EXPECT_EQ(probeWaylandDisplay("wayland-7", dir_.string()), "");
  // An absolute name is used as the path itself, so the empty runtime directory does not matter.
  EXPECT_EQ(probeWaylandDisplay((dir_ / "wayland-7").string(), ""), "");
}

TEST_F(DisplayProbeTest, AWaylandDisplayThatIsGoneIsNamedWithTheReason) {
  const std::string path = (dir_ / "wayland-7").string();
  EXPECT_EQ(probeWaylandDisplay("wayland-7", dir_.string()),
            "connect " + path + ": no such file or directory");
  // The socket file of a compositor that has gone.
  ListeningSocket stale;
  ASSERT_TRUE(stale.bindUnix(path, false, false)) << std::strerror(errno);
  // The file stays but nobody listens on it, so connect reports a refusal instead of a missing
  // file.
  stale.closeKeepingFile();
  EXPECT_EQ(probeWaylandDisplay("wayland-7", dir_.string()),
            "connect " + path + ": connection refused");
  EXPECT_EQ(probeWaylandDisplay("wayland-7", ""), "XDG_RUNTIME_DIR is not set");
}

TEST_F(DisplayProbeTest, ALocalXDisplayAnswersOnItsAbstractSocketAndNotOnceItIsGone) {
  ListeningSocket server;
  const int number = listenAsXDisplay(&server, 20000);
  // A negative number means that no display could be set up.
  ASSERT_GE(number, 0);
  const std::string name = ":" + std::to_string(number);
  EXPECT_EQ(probeXDisplay(name), "");
  EXPECT_EQ(probeXDisplay(name + ".0"), "");
  EXPECT_EQ(probeXDisplay("unix" + name), "");
  server.close();
  // The probe tries the abstract socket first and the file second, and returns the second reason.
  // The path therefore appears without the "@" that marks an abstract name.
  EXPECT_EQ(probeXDisplay(name),
            "connect /tmp/.X11-unix/X" + std::to_string(number) + ": no such file or directory");
}

TEST_F(DisplayProbeTest, ATcpXDisplayAnswersOnItsPort) {
  ListeningSocket server;
  int number = 5000;
  // Tries ports 11000 to 11499 until one can be bound, as some may be in use. Reaching 5500 means
  // that none could.
  while (number < 5500 && !server.bindLoopback(6000 + number)) {
    ++number;
  }
  ASSERT_LT(number, 5500) << std::strerror(errno);
  const std::string suffix = ":" + std::to_string(number);
  EXPECT_EQ(probeXDisplay("localhost" + suffix + ".0"), "");
  EXPECT_EQ(probeXDisplay("127.0.0.1" + suffix), "");
  server.close();
  EXPECT_EQ(probeXDisplay("127.0.0.1" + suffix),
            "connect 127.0.0.1 port " + std::to_string(6000 + number) + ": connection refused");
  // A host name would need the system's resolver: taken as it is.
  EXPECT_EQ(probeXDisplay("some-host.example" + suffix), "");
}

TEST(ProbeXDisplayTest, NoXDisplayNameIsRefused) {
  // The name has no colon, so parsing fails and no socket is opened.
  EXPECT_EQ(probeXDisplay("wayland-0"), "not an X display name");
}

}  // namespace
