/*
 * Feeds the two session checks with prepared input: a login uid file, and a directory with
 * listening sockets standing for the runtime directory. checkUserSession is left out, as its
 * result depends on the session the tests run in. Refusals are compared as whole texts, so the
 * cause named in them is tested along with the refusal.
 */
#include "user_session.h"
#include "test_files.h"
#include "test_sockets.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Repeats kLogInAsThisUser, which is local to user_session.cc; the two have to change together.
const char kWhatToDo[] =
    "log in to the desktop as this user and run install_zlvr in a terminal there, or from the "
    "file manager";

class UserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("user_session_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string loginUidFile(const std::string& content) {
    const fs::path path = dir_ / "loginuid";
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the check reads it. Another call replaces the content.
    std::ofstream(path) << content;
    return path.string();
  }

  fs::path dir_;
};

// The login uid file's content, the uid the installer runs as, and whether
// the session is refused.
TEST_F(UserSessionTest, LoginUidOfAnotherUserIsRefused) {
  // Any number would do, as checkLoginUser just compares it; the expected text below names it.
  const uid_t uid = 1001;
  // Both 4294967295 and an empty file stand for no login and pass. A 0 is a login by root, not a
  // missing value, and is refused for uid 1001.
  struct Case {
    const char* content;
    bool refused;
  } cases[] = {
      {"1001", false},
      {"4294967295", false},
      {"", false},
      {"1000", true},
      {"0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string error = checkLoginUser(loginUidFile(c.content), uid);
    if (c.refused) {
      EXPECT_EQ(error, std::string("this session was logged in as another user (login uid ") +
                           c.content +
                           ", install_zlvr runs as uid 1001; su keeps the login of the user who "
                           "ran it): " +
                           kWhatToDo);
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST_F(UserSessionTest, NoLoginUidFileIsNoLogin) {
  EXPECT_EQ(checkLoginUser((dir_ / "none").string(), 1001), "");
}

TEST_F(UserSessionTest, NoRuntimeDirectoryIsRefused) {
  EXPECT_EQ(checkUserServiceManager("", getuid()),
            std::string("the user's service manager cannot be reached from this session "
                        "(XDG_RUNTIME_DIR is not set; as after sudo, su or a remote shell): ") +
                kWhatToDo);
}

TEST_F(UserSessionTest, AnotherUsersRuntimeDirectoryIsRefused) {
  ListeningSocket bus;
  // With a socket listening in the directory, its owner is the one thing left to refuse.
  ASSERT_TRUE(bus.bindUnix((dir_ / "bus").string(), false));
  // The directory belongs to the user running the test. Asking for the next uid makes it someone
  // else's without needing root to change the owner.
  const uid_t other = getuid() + 1;
  EXPECT_EQ(checkUserServiceManager(dir_.string(), other),
            "the user's service manager cannot be reached from this session (XDG_RUNTIME_DIR " +
                dir_.string() + " belongs to uid " + std::to_string(getuid()) +
                ", install_zlvr runs as uid " + std::to_string(other) +
                "; as after sudo, su or a remote shell): " + kWhatToDo);
}

TEST_F(UserSessionTest, MissingOrNoDirectoryIsRefused) {
  // An empty regular file: stat() succeeds on it, so the refusal has to come from the test for a
  // directory.
  std::ofstream(dir_ / "file") << "";
  const std::string missing = (dir_ / "none").string();
  const std::string file = (dir_ / "file").string();
  EXPECT_EQ(checkUserServiceManager(missing, getuid()),
            "the user's service manager cannot be reached from this session (XDG_RUNTIME_DIR " +
                missing + ": no such file or directory; as after sudo, su or a remote shell): " +
                kWhatToDo);
  EXPECT_EQ(checkUserServiceManager(file, getuid()),
            "the user's service manager cannot be reached from this session (XDG_RUNTIME_DIR " +
                file + ": not a directory; as after sudo, su or a remote shell): " + kWhatToDo);
}

TEST_F(UserSessionTest, EitherSocketThatTakesConnectionsServes) {
  fs::create_directory(dir_ / "systemd");
  ListeningSocket manager;
  ASSERT_TRUE(manager.bindUnix((dir_ / "systemd" / "private").string(), false));
  EXPECT_EQ(checkUserServiceManager(dir_.string(), getuid()), "");
  // The manager goes before the bus comes, so the second check can pass through the bus alone.
  manager.close();
  ListeningSocket bus;
  ASSERT_TRUE(bus.bindUnix((dir_ / "bus").string(), false));
  EXPECT_EQ(checkUserServiceManager(dir_.string(), getuid()), "");
}

// A manager that has gone leaves its socket files behind; nothing answers.
TEST_F(UserSessionTest, SocketsNobodyServesAreRefused) {
  fs::create_directory(dir_ / "systemd");
  ListeningSocket manager;
  ASSERT_TRUE(manager.bindUnix((dir_ / "systemd" / "private").string(), false));
  manager.closeKeepingFile();
  const std::string dir = dir_.string();
  // The two sockets fail differently: the manager's file is there without a listener, which
  // refuses the connection, while the bus has no file at all. Both causes must appear, the
  // manager's first.
  EXPECT_EQ(checkUserServiceManager(dir, getuid()),
            "the user's service manager cannot be reached from this session (connect " + dir +
                "/systemd/private: connection refused; connect " + dir +
                "/bus: no such file or directory; as after sudo, su or a remote shell): " +
                kWhatToDo);
}

}  // namespace
