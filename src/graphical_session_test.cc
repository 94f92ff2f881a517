#include "graphical_session.h"
#include "test_files.h"
#include "test_sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or unsets (nullptr) the two variables for one case and puts back what
// was there before.
class SessionEnvironment {
 public:
  SessionEnvironment(const char* display, const char* waylandDisplay) {
    save("DISPLAY", &oldDisplay_, &hadDisplay_);
    save("WAYLAND_DISPLAY", &oldWayland_, &hadWayland_);
    apply("DISPLAY", display);
    apply("WAYLAND_DISPLAY", waylandDisplay);
  }
  ~SessionEnvironment() {
    apply("DISPLAY", hadDisplay_ ? oldDisplay_.c_str() : nullptr);
    apply("WAYLAND_DISPLAY", hadWayland_ ? oldWayland_.c_str() : nullptr);
  }

 private:
  static void save(const char* name, std::string* value, bool* had) {
    const char* current = std::getenv(name);
    *had = current != nullptr;
    if (current != nullptr) {
      *value = current;
    }
  }
  static void apply(const char* name, const char* value) {
    if (value == nullptr) {
      ASSERT_EQ(unsetenv(name), 0);
    } else {
      ASSERT_EQ(setenv(name, value, 1), 0);
    }
  }
  std::string oldDisplay_;
  std::string oldWayland_;
  bool hadDisplay_ = false;
  bool hadWayland_ = false;
};

const char kNoSession[] =
    "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): run install_zlvr in a "
    "terminal of your desktop session";

// A live X display and a live Wayland display (its socket's absolute path),
// and names of each kind that nothing serves.
class CheckGraphicalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("graphical_session_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    const int number = listenAsXDisplay(&xServer_, 21000);
    ASSERT_GE(number, 0);
    liveX_ = ":" + std::to_string(number);
    liveWayland_ = (dir_ / "wayland-1").string();
    ASSERT_TRUE(waylandServer_.bindUnix(liveWayland_, false)) << std::strerror(errno);
    deadWayland_ = (dir_ / "wayland-93").string();
    // Its abstract socket and file free: no server there.
    ListeningSocket probe;
    const int free = listenAsXDisplay(&probe, number + 1);
    ASSERT_GE(free, 0);
    deadX_ = ":" + std::to_string(free);
  }
  void TearDown() override {
    xServer_.close();
    waylandServer_.close();
    fs::remove_all(dir_);
  }

  std::string deadXText() const {
    return "the X display " + deadX_ + " (DISPLAY) does not answer (connect /tmp/.X11-unix/X" +
           deadX_.substr(1) +
           ": no such file or directory): run install_zlvr in a terminal of your desktop session";
  }
  std::string deadWaylandText() const {
    return "the Wayland display " + deadWayland_ + " (WAYLAND_DISPLAY) does not answer (connect " +
           deadWayland_ +
           ": no such file or directory): run install_zlvr in a terminal of your desktop session";
  }

  fs::path dir_;
  ListeningSocket xServer_;
  ListeningSocket waylandServer_;
  std::string liveX_;
  std::string deadX_;
  std::string liveWayland_;
  std::string deadWayland_;
};

TEST_F(CheckGraphicalSessionTest, EveryDisplayNamedMustAnswer) {
  struct Case {
    const char* display;
    const char* waylandDisplay;
    std::string expected;
  };
  const std::string lx = liveX_;
  const std::string dx = deadX_;
  const std::string lw = liveWayland_;
  const std::string dw = deadWayland_;
  const Case cases[] = {
      {lx.c_str(), nullptr, ""},
      {nullptr, lw.c_str(), ""},
      {lx.c_str(), lw.c_str(), ""},
      {nullptr, nullptr, kNoSession},
      // An empty value names no display.
      {"", "", kNoSession},
      {"", nullptr, kNoSession},
      {nullptr, "", kNoSession},
      {"", lw.c_str(), ""},
      // A display left from a server that has gone, alone or beside a live one.
      {dx.c_str(), nullptr, deadXText()},
      {nullptr, dw.c_str(), deadWaylandText()},
      {dx.c_str(), lw.c_str(), deadXText()},
      {lx.c_str(), dw.c_str(), deadWaylandText()},
      // mate-terminal's Wayland display in DISPLAY: no X display name, and
      // beside WAYLAND_DISPLAY not looked at.
      {"wayland-1", lw.c_str(), ""},
      {"wayland-1", nullptr,
       "the X display wayland-1 (DISPLAY) does not answer (not an X display name): run "
       "install_zlvr in a terminal of your desktop session"},
  };
  for (const Case& c : cases) {
    SessionEnvironment environment(c.display, c.waylandDisplay);
    EXPECT_EQ(checkGraphicalSession(), c.expected)
        << "DISPLAY=" << (c.display ? c.display : "(unset)")
        << " WAYLAND_DISPLAY=" << (c.waylandDisplay ? c.waylandDisplay : "(unset)");
  }
}

}  // namespace
