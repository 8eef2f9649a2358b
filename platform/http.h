// HTTP client: one synchronous HTTP or HTTPS request through libcurl.
//
// Only the http and https protocols are allowed, for the request and for
// every redirect it follows; certificates and host names are always
// verified against the system's trust store. Nothing here knows a cell:
// the services floor (services/http.cpp) turns values into a Request and
// the Response back into values.
//
// Bounds: the response headers are kept up to MAX_HEADER_BYTES and
// MAX_HEADER_LINES per response, the body up to MAX_BODY_BYTES; a response
// past either bound fails with a reason saying so, it is never cut short
// silently. libcurl.so.4 is loaded and initialised on the first request
// (dlopen), so a process that never fetches pays nothing for it.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vyn::platform::http {

struct Request {
  std::string method;  // upper-case: GET, HEAD, POST, PUT ...
  std::string url;
  // Sent in order. A header the caller does not give is not added on its
  // behalf (curl's own Accept and Content-Type are switched off), except
  // Host and the framing headers the protocol needs.
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_body = false;
  std::string body;
};

struct Response {
  bool ok = false;      // a complete answer came (whatever its status)
  std::string reason;   // why not, when !ok
  long status = 0;
  // The header lines of the last response (after redirects), without the
  // status line: "Name: value" split at the first colon, value trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

constexpr size_t MAX_HEADER_BYTES = 256 * 1024;  // far above any real server's
constexpr size_t MAX_HEADER_LINES = 1000;
constexpr size_t MAX_BODY_BYTES = size_t{1} << 30;  // a series holds at most 2^31 units
constexpr long MAX_REDIRECTS = 10;
constexpr long CONNECT_TIMEOUT_S = 60;
// A transfer that moves no byte for this long is given up.
constexpr long STALL_TIMEOUT_S = 30;

// Header names and values must not hold CR, LF or NUL (they would start a
// header or request of their own), and a name neither ":" nor blanks.
bool header_name_ok(const std::string& name);
bool header_value_ok(const std::string& value);

// Performs the request; never throws.
Response perform(const Request& request);

}  // namespace vyn::platform::http
