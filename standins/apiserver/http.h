#ifndef ZLVR_STANDINS_APISERVER_HTTP_H_
#define ZLVR_STANDINS_APISERVER_HTTP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "options.h"

// Longest request head (request line and headers) the server reads.
constexpr std::size_t kMaxRequestHead = 8192;

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
};

enum class HeadStatus {
  Incomplete,  // no blank line yet: read more
  Complete,    // request filled in
  Bad,         // malformed request line
  TooLarge,    // no blank line within kMaxRequestHead bytes
};

// Looks for a whole request head at the start of received bytes (lines may end
// in CRLF or LF) and parses its request line. Headers are not interpreted.
HeadStatus parseRequestHead(std::string_view received, HttpRequest& request);

struct HttpResponse {
  int status = 0;
  std::string bytes;  // status line, headers and body
};

// What the status page reports: the command line the server was started
// with, and its process id.
struct ServerIdentity {
  ApiserverOptions options;
  long pid = 0;
};

// The status page as one JSON object on one line.
std::string statusJson(const ServerIdentity& identity);

// Escapes text for use inside a JSON string literal. Bytes of 0x80 and above
// pass through, so UTF-8 paths stay readable.
std::string jsonEscape(std::string_view text);

// The answer to a parsed request: the status page for GET or HEAD of "/"
// (a query string is ignored), 405 for other methods there, 404 elsewhere.
HttpResponse respond(const HttpRequest& request, const ServerIdentity& identity);

// The answer when the head could not be parsed (400, 431) or the version is
// not 1.x (505). Every response closes the connection.
HttpResponse errorResponse(int status);

#endif  // ZLVR_STANDINS_APISERVER_HTTP_H_
