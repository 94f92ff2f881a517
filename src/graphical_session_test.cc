#include "graphical_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

TEST(CheckGraphicalSessionTest, EitherVariableAloneIsASession) {
  struct Case {
    const char* display;
    const char* waylandDisplay;
    const char* expected;
  };
  const Case cases[] = {
      {":0", nullptr, ""},
      {nullptr, "wayland-0", ""},
      {":1", "wayland-0", ""},
      {nullptr, nullptr, kNoSession},
      // An empty value names no display.
      {"", "", kNoSession},
      {"", nullptr, kNoSession},
      {nullptr, "", kNoSession},
      {"", "wayland-0", ""},
  };
  for (const Case& c : cases) {
    SessionEnvironment environment(c.display, c.waylandDisplay);
    EXPECT_EQ(checkGraphicalSession(), c.expected)
        << "DISPLAY=" << (c.display ? c.display : "(unset)")
        << " WAYLAND_DISPLAY=" << (c.waylandDisplay ? c.waylandDisplay : "(unset)");
  }
}

}  // namespace
