/*
 * Parses the head of an HTTP request and builds complete responses as bytes; reading from and
 * writing to the connection are left to the caller. parseRequestHead keeps no state between calls,
 * so it needs all bytes received so far, from the first one on. A complete request goes to
 * respond, which answers with the server's status as JSON or with an error. The responses are put
 * together in makeResponse and announce that the connection closes.
 */
#include "http.h"

#include <cstdio>

namespace {

// The characters HTTP allows in a token such as the method; separators like "/" or "(" and bytes
// beyond ASCII are not among them.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
  }
  // Also the phrase for a status without a case above, so a new status needs its own case.
  return "Internal Server Error";
}

HttpResponse makeResponse(int status, const std::string& contentType, const std::string& body, bool withBody,
                          const std::string& extraHeaders) {
  HttpResponse response;
  response.status = status;
  response.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  response.bytes += "Content-Type: " + contentType + "\r\n";
  // Counts the body even when withBody is false: a HEAD request gets the length that GET would
  // have.
  response.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response.bytes += "Cache-Control: no-store\r\n";
  // Goes in as it is, so it has to be empty or whole header lines that end in "\r\n".
  response.bytes += extraHeaders;
  response.bytes += "Connection: close\r\n\r\n";
  if (withBody) {
    response.bytes += body;
  }
  return response;
}

HttpResponse textResponse(int status, bool withBody, const std::string& extraHeaders = "") {
  std::string body = std::to_string(status) + " " + reasonPhrase(status) + "\n";
  return makeResponse(status, "text/plain; charset=utf-8", body, withBody, extraHeaders);
}

}  // namespace

HeadStatus parseRequestHead(std::string_view received, HttpRequest& request) {
  // An empty line beyond the limit is not seen: such a head is TooLarge even when all of it has
  // arrived.
  std::string_view window = received.substr(0, kMaxRequestHead);
  std::size_t lineEnd = window.find('\n');
  if (lineEnd == std::string_view::npos) {
    return received.size() >= kMaxRequestHead ? HeadStatus::TooLarge : HeadStatus::Incomplete;
  }
  // The head ends at the first empty line after the request line.
  bool headEnded = false;
  std::size_t pos = lineEnd + 1;
  while (pos < window.size()) {
    std::size_t next = window.find('\n', pos);
    if (next == std::string_view::npos) {
      break;
    }
    std::string_view line = window.substr(pos, next - pos);
    // Lines may end in "\r\n" or in "\n" alone. The header lines passed on the way are neither
    // checked nor kept.
    if (line.empty() || line == "\r") {
      headEnded = true;
      break;
    }
    pos = next + 1;
  }
  if (!headEnded) {
    return received.size() >= kMaxRequestHead ? HeadStatus::TooLarge : HeadStatus::Incomplete;
  }

  // Judged once the head is complete, so a malformed request line counts as Incomplete until the
  // empty line arrives.
  std::string_view line = window.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  std::size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos || firstSpace == 0) {
    return HeadStatus::Bad;
  }
  std::size_t secondSpace = line.find(' ', firstSpace + 1);
  // Exactly two spaces, with something between them. In "GET / HTTP/1.1" they are at 3 and 5,
  // which gives the method 3 characters, the target 1 and the version the 8 from position 6 on.
  if (secondSpace == std::string_view::npos || secondSpace == firstSpace + 1 ||
      line.find(' ', secondSpace + 1) != std::string_view::npos) {
    return HeadStatus::Bad;
  }
  std::string_view method = line.substr(0, firstSpace);
  std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  std::string_view version = line.substr(secondSpace + 1);
  for (char c : method) {
    if (!isTokenChar(c)) {
      return HeadStatus::Bad;
    }
  }
  for (char c : target) {
    // Without the cast, bytes from 0x80 on would be negative where char is signed and fail as
    // control characters; they are let through.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return HeadStatus::Bad;
    }
  }
  // Checks the form alone. "HTTP/2.0" passes here and gets its 505 from respond.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[5] < '0' || version[5] > '9' ||
      version[6] != '.' || version[7] < '0' || version[7] > '9') {
    return HeadStatus::Bad;
  }
  // Written after the last check, so request stays as it was unless the result is Complete. The
  // copies matter: the views point into the caller's buffer.
  request.method = std::string(method);
  request.target = std::string(target);
  request.version = std::string(version);
  return HeadStatus::Complete;
}

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string statusJson(const ServerIdentity& identity) {
  const ApiserverOptions& options = identity.options;
  return std::string("{\"service\":\"apiserver\",\"status\":\"running\"") +
         ",\"logLevel\":\"" + logLevelName(options.logLevel) + "\"" +
         ",\"host\":\"" + jsonEscape(options.host) + "\"" +
         ",\"port\":" + std::to_string(options.port) +
         ",\"workDir\":\"" + jsonEscape(options.workDir) + "\"" +
         ",\"pid\":" + std::to_string(identity.pid) + "}\n";
}

HttpResponse respond(const HttpRequest& request, const ServerIdentity& identity) {
  // The order decides which error wins: version, then path, then method. A POST to "/x" gets 404,
  // not 405.
  if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1") {
    return errorResponse(505);
  }
  bool isHead = request.method == "HEAD";
  std::string_view path = request.target;
  std::size_t query = path.find('?');
  if (query != std::string_view::npos) {
    // The query is ignored, so "/?a=1" is answered like "/".
    path = path.substr(0, query);
  }
  if (path != "/") {
    return textResponse(404, !isHead);
  }
  if (request.method != "GET" && !isHead) {
    // HEAD cannot get here, so the body is always sent.
    return textResponse(405, true, "Allow: GET, HEAD\r\n");
  }
  return makeResponse(200, "application/json", statusJson(identity), !isHead, "");
}

HttpResponse errorResponse(int status) {
  return textResponse(status, true);
}
