/*
 * Table-driven checks of parseOptions() and usageText(). Each row of the two case tables becomes a
 * test of its own: parseOptions() fills an ApiserverOptions from an argument list and returns an
 * empty string on success, or the exact message that the bad rows compare against. The argument
 * lists hold no program name. Two plain tests at the end cover the help flags and the usage text,
 * which need no table.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One accepted command line and the options it must give. Rows that leave a flag out carry the
// default here, so changing a default such as port 9443 means changing several rows.
struct GoodCase {
  const char* name;
  std::vector<std::string> args;
  LogLevel logLevel;
  std::string host;
  int port;
  std::string workDir;
};

class GoodCommandLine : public testing::TestWithParam<GoodCase> {};

// Starts from a fresh ApiserverOptions for each row, so a field the arguments do not mention shows
// its default and nothing carries over from another row.
TEST_P(GoodCommandLine, Parses) {
  const GoodCase& c = GetParam();
  ApiserverOptions options;
  // ASSERT rather than EXPECT: after a rejected command line the fields mean nothing, so the test
  // stops before comparing them.
  ASSERT_EQ(parseOptions(c.args, options), "");
  EXPECT_EQ(options.logLevel, c.logLevel);
  EXPECT_EQ(options.host, c.host);
  EXPECT_EQ(options.port, c.port);
  EXPECT_EQ(options.workDir, c.workDir);
  EXPECT_FALSE(options.helpRequested);
}

// The rows pin both ends of the port range, 1 and 65535. In orderAndLastWins the port is given as
// 80 and then as 65535, and the later value must win. The lambda turns each row's name into the
// test name, which googletest requires to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, GoodCommandLine,
    testing::Values(
        // The service unit's own command line.
        GoodCase{"unit", {"-log-level", "warn", "-host", "localhost", "-port", "9443", "/home/user/zlv5local/tmp"},
                 LogLevel::Warn, "localhost", 9443, "/home/user/zlv5local/tmp"},
        GoodCase{"defaults", {"/w"}, LogLevel::Info, "localhost", 9443, "/w"},
        GoodCase{"equalsAndDoubleDash", {"--log-level=debug", "-host=127.0.0.1", "--port=1", "w"}, LogLevel::Debug,
                 "127.0.0.1", 1, "w"},
        GoodCase{"orderAndLastWins", {"-port", "80", "-log-level", "error", "-port", "65535", "w"}, LogLevel::Error,
                 "localhost", 65535, "w"},
        GoodCase{"warningAlias", {"-log-level", "warning", "w"}, LogLevel::Warn, "localhost", 9443, "w"},
        // A work directory with spaces, quotes and Cyrillic letters is one argument.
        GoodCase{"oddWorkDir", {"-port", "9443", "/home/Иван \"Q\"/zlv5local/tmp"}, LogLevel::Info, "localhost", 9443,
                 "/home/Иван \"Q\"/zlv5local/tmp"},
        // After "--" a leading dash is part of the name.
        GoodCase{"dashDash", {"-port", "9443", "--", "-odd"}, LogLevel::Info, "localhost", 9443, "-odd"},
        GoodCase{"singleDashIsPositional", {"-"}, LogLevel::Info, "localhost", 9443, "-"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

// One rejected command line and the whole message expected for it, so rewording a message in the
// parser means editing the matching row.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

class BadCommandLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLine, NamesTheProblem) {
  const BadCase& c = GetParam();
  ApiserverOptions options;
  EXPECT_EQ(parseOptions(c.args, options), c.message);
}

// Ports 0 and 65536 lie just outside the range, and the twenty-digit one does not fit in 64 bits,
// so a parser that let it wrap would fail here. In missingValue the flag follows "/w", so it
// counts as an extra argument; only missingValueAtEnd reaches the message about a flag without its
// value.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    testing::Values(
        BadCase{"nothing", {}, "missing the work directory argument"},
        BadCase{"onlyFlags", {"-log-level", "warn", "-host", "localhost", "-port", "9443"},
                "missing the work directory argument"},
        BadCase{"twoDirs", {"/a", "/b"}, "unexpected argument after the work directory: /b"},
        // Flags after the work directory are not flags any more.
        BadCase{"flagAfterDir", {"/a", "-port", "1"}, "unexpected argument after the work directory: -port"},
        BadCase{"emptyDir", {""}, "the work directory argument is empty"},
        BadCase{"unknownFlag", {"-verbose", "/w"}, "flag provided but not defined: -verbose"},
        BadCase{"missingValue", {"/w", "-port"}, "unexpected argument after the work directory: -port"},
        BadCase{"missingValueAtEnd", {"-port"}, "flag needs an argument: -port"},
        BadCase{"badLevel", {"-log-level", "trace", "/w"},
                "invalid value for -log-level: unknown log level \"trace\" (use debug, info, warn or error)"},
        BadCase{"levelCase", {"-log-level=WARN", "/w"},
                "invalid value for -log-level: unknown log level \"WARN\" (use debug, info, warn or error)"},
        BadCase{"portZero", {"-port", "0", "/w"},
                "invalid value \"0\" for -port: expected a number from 1 to 65535"},
        BadCase{"portTooBig", {"-port", "65536", "/w"},
                "invalid value \"65536\" for -port: expected a number from 1 to 65535"},
        BadCase{"portHuge", {"-port", "99999999999999999999", "/w"},
                "invalid value \"99999999999999999999\" for -port: expected a number from 1 to 65535"},
        BadCase{"portSign", {"-port", "+80", "/w"},
                "invalid value \"+80\" for -port: expected a number from 1 to 65535"},
        BadCase{"portTrailing", {"-port", "94x3", "/w"},
                "invalid value \"94x3\" for -port: expected a number from 1 to 65535"},
        BadCase{"portEmpty", {"-port=", "/w"}, "invalid value \"\" for -port: expected a number from 1 to 65535"},
        BadCase{"hostEmpty", {"-host", "", "/w"}, "invalid value \"\" for -host: expected a host name or address"},
        BadCase{"tripleDash", {"---port", "1", "/w"}, "bad flag syntax: ---port"},
        BadCase{"helpWithValue", {"-help=1", "/w"}, "flag -help takes no value"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// Help must succeed without a work directory, although an empty command line is an error. The
// streamed flag tells which spelling failed.
TEST(Options, HelpNeedsNoWorkDirectory) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    ApiserverOptions options;
    EXPECT_EQ(parseOptions({flag}, options), "") << flag;
    EXPECT_TRUE(options.helpRequested) << flag;
  }
}

TEST(Options, UsageNamesEveryFlag) {
  std::string usage = usageText("zlv5local");
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(usage.rfind("Usage: zlv5local ", 0), 0u);
  for (const char* flag : {"-log-level", "-host", "-port", "WORKDIR"}) {
    EXPECT_NE(usage.find(flag), std::string::npos) << flag;
  }
}

}  // namespace
