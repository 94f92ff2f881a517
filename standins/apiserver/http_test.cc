/*
 * Checks the path of a request without opening a socket: received bytes become a parsed head, the
 * parsed request becomes an answer, and the status page becomes JSON text. Head parsing and
 * routing are table-driven, so a new case is normally one more row, while plain tests cover the
 * JSON text and its escaping. The JSON test and the routing test share one fixed identity. Routing
 * takes its expected page from statusJson itself, so the exact wording of the page is pinned down
 * only by the separate JSON test.
 */
#include "http.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The last three fields matter only in rows that expect Complete; the other rows leave them empty
// and the test does not look at them.
struct HeadCase {
  const char* name;
  std::string received;
  HeadStatus status;
  std::string method = "";
  std::string target = "";
  std::string version = "";
};

class RequestHead : public testing::TestWithParam<HeadCase> {};

TEST_P(RequestHead, Parses) {
  const HeadCase& c = GetParam();
  HttpRequest request;
  // A wrong status ends the test here, so the fields are not compared for a request that was never
  // filled in.
  ASSERT_EQ(parseRequestHead(c.received, request), c.status);
  if (c.status == HeadStatus::Complete) {
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.version, c.version);
  }
}

// One header line of 8 + 8192 + 2 = 8202 bytes, over the limit by itself. The longHeaders row does
// end in a blank line, but past the first 8192 bytes, so it still has to give TooLarge.
const std::string kLongHeader = "X-Long: " + std::string(kMaxRequestHead, 'a') + "\r\n";

// The limit is tested from both sides: longLineNoEnd has exactly 8192 bytes and is refused,
// justUnderLimit has 16 + 3 + 8172 = 8191. The binary row passes its length because a plain C
// string would end at the zero byte. The name field becomes part of the test name, so it must be
// unique in the table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Http, RequestHead,
    testing::Values(
        HeadCase{"curl", "GET / HTTP/1.1\r\nHost: localhost:9443\r\nAccept: */*\r\n\r\n", HeadStatus::Complete, "GET",
                 "/", "HTTP/1.1"},
        HeadCase{"noHeaders", "GET /x?y=1 HTTP/1.0\r\n\r\n", HeadStatus::Complete, "GET", "/x?y=1", "HTTP/1.0"},
        HeadCase{"bareLineFeeds", "HEAD / HTTP/1.1\nHost: a\n\n", HeadStatus::Complete, "HEAD", "/", "HTTP/1.1"},
        // Bytes after the head (a body) do not disturb the head.
        HeadCase{"withBody", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", HeadStatus::Complete, "POST", "/",
                 "HTTP/1.1"},
        HeadCase{"empty", "", HeadStatus::Incomplete},
        HeadCase{"partialLine", "GET / HT", HeadStatus::Incomplete},
        HeadCase{"noBlankLine", "GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::Incomplete},
        HeadCase{"oneWord", "GET\r\n\r\n", HeadStatus::Bad},
        HeadCase{"twoWords", "GET /\r\n\r\n", HeadStatus::Bad},
        HeadCase{"fourWords", "GET / x HTTP/1.1\r\n\r\n", HeadStatus::Bad},
        HeadCase{"doubleSpace", "GET  / HTTP/1.1\r\n\r\n", HeadStatus::Bad},
        HeadCase{"leadingSpace", " GET / HTTP/1.1\r\n\r\n", HeadStatus::Bad},
        HeadCase{"badMethod", "G(T / HTTP/1.1\r\n\r\n", HeadStatus::Bad},
        HeadCase{"controlInTarget", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), HeadStatus::Bad},
        HeadCase{"notHttp", "GET / FTP/1.1\r\n\r\n", HeadStatus::Bad},
        HeadCase{"badVersion", "GET / HTTP/1.x\r\n\r\n", HeadStatus::Bad},
        HeadCase{"binary", std::string("\x16\x03\x01\x02\x00\x01\n\n", 8), HeadStatus::Bad},
        HeadCase{"longLineNoEnd", std::string(kMaxRequestHead, 'G'), HeadStatus::TooLarge},
        HeadCase{"longHeaders", "GET / HTTP/1.1\r\n" + kLongHeader + "\r\n", HeadStatus::TooLarge},
        // One byte short of the limit is still waited for.
        HeadCase{"justUnderLimit", "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead - 20, 'a'),
                 HeadStatus::Incomplete}),
    [](const testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

// The expected text in StatusJsonReportsTheCommandLine spells out these values, so change both
// together. Warn differs from the default Info, which shows that the level comes from the options
// passed in.
ServerIdentity sampleIdentity() {
  ServerIdentity identity;
  identity.options.logLevel = LogLevel::Warn;
  identity.options.host = "localhost";
  identity.options.port = 9443;
  identity.options.workDir = "/home/user/zlv5local/tmp";
  identity.pid = 4242;
  return identity;
}

TEST(Http, StatusJsonReportsTheCommandLine) {
  EXPECT_EQ(statusJson(sampleIdentity()),
            "{\"service\":\"apiserver\",\"status\":\"running\",\"logLevel\":\"warn\",\"host\":\"localhost\","
            "\"port\":9443,\"workDir\":\"/home/user/zlv5local/tmp\",\"pid\":4242}\n");
}

TEST(Http, JsonEscape) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In the control character row the literal is split after \x07, since the d and e of "del" would
  // otherwise be read as more hex digits. The length 13 keeps the text after the embedded zero
  // byte.
  for (const Case& c : {
           Case{"plain/path", "plain/path"},
           Case{"a \"q\" b", "a \\\"q\\\" b"},
           Case{"back\\slash", "back\\\\slash"},
           Case{"line\nfeed\r\ttab", "line\\nfeed\\r\\ttab"},
           Case{std::string("nul\0bell\x07" "del\x7f", 13), "nul\\u0000bell\\u0007del\\u007f"},
           Case{"Рабочий стол", "Рабочий стол"},
       }) {
    EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
  }
}

// statusBody says that a GET for the target would get the status page; anyBody is false for HEAD,
// where no body may follow. The headRoot row therefore sets the first and clears the second.
struct RouteCase {
  const char* name;
  std::string method = "";
  std::string target = "";
  std::string version = "";
  int status;
  bool statusBody;
  bool anyBody;
};

class Routes : public testing::TestWithParam<RouteCase> {};

TEST_P(Routes, Answer) {
  const RouteCase& c = GetParam();
  HttpResponse response = respond(HttpRequest{c.method, c.target, c.version}, sampleIdentity());
  EXPECT_EQ(response.status, c.status);
  std::string::size_type headEnd = response.bytes.find("\r\n\r\n");
  // Needed before the cuts below: npos + 2 would wrap round to 1 and give a meaningless head.
  ASSERT_NE(headEnd, std::string::npos);
  // Keeps the line end of the last header, so the searches for a header with its "\r\n" also match
  // when it comes last.
  std::string head = response.bytes.substr(0, headEnd + 2);
  std::string body = response.bytes.substr(headEnd + 4);
  // rfind from position 0 is a prefix test. The answer starts with HTTP/1.1 even for the HTTP/1.0
  // and HTTP/2.0 rows.
  EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
  std::string fullBody = c.statusBody ? statusJson(sampleIdentity()) : std::to_string(c.status);
  // Content-Length gives the size of the body a GET would get, also for HEAD.
  if (c.statusBody) {
    EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(fullBody.size()) + "\r\n"), std::string::npos);
  }
  if (!c.anyBody) {
    EXPECT_EQ(body, "");
  } else if (c.statusBody) {
    EXPECT_EQ(body, fullBody);
  } else {
    // For error answers only the leading status code of the body is fixed, so the length is
    // checked against the body received.
    EXPECT_EQ(body.rfind(std::to_string(c.status) + " ", 0), 0u) << body;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  }
  if (c.status == 405) {
    EXPECT_NE(head.find("Allow: GET, HEAD\r\n"), std::string::npos);
  }
}

// The lowercaseGet row shows that methods are case-sensitive, and http2 that respond itself checks
// the version.
INSTANTIATE_TEST_SUITE_P(
    Http, Routes,
    testing::Values(RouteCase{"getRoot", "GET", "/", "HTTP/1.1", 200, true, true},
                    RouteCase{"getRoot10", "GET", "/", "HTTP/1.0", 200, true, true},
                    RouteCase{"getRootQuery", "GET", "/?probe=1", "HTTP/1.1", 200, true, true},
                    RouteCase{"headRoot", "HEAD", "/", "HTTP/1.1", 200, true, false},
                    RouteCase{"getOther", "GET", "/api/v1/sign", "HTTP/1.1", 404, false, true},
                    RouteCase{"getRootPrefix", "GET", "/index.html", "HTTP/1.1", 404, false, true},
                    RouteCase{"getNoSlash", "GET", "*", "HTTP/1.1", 404, false, true},
                    RouteCase{"headOther", "HEAD", "/x", "HTTP/1.1", 404, false, false},
                    RouteCase{"postRoot", "POST", "/", "HTTP/1.1", 405, false, true},
                    RouteCase{"lowercaseGet", "get", "/", "HTTP/1.1", 405, false, true},
                    RouteCase{"http2", "GET", "/", "HTTP/2.0", 505, false, true}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

}  // namespace
