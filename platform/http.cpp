/*
 * Performs a blocking HTTP request through libcurl, which api() loads with dlopen on first use.
 * perform builds the header list, sets the options and waits while libcurl calls on_header and
 * on_body, which fill the Response through a Transfer on perform's stack. A callback stops the
 * transfer by returning 0 and leaves its reason in the Transfer. The caller gets either a complete
 * response or a reason with headers and body empty.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <type_traits>

namespace vyn::platform::http {

namespace {

// libcurl and the thirty libraries it brings double the process's start-up
// time when linked, so it is loaded on the first request instead.
constexpr const char* LIBRARY = "libcurl.so.4";

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  void (*easy_cleanup)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded library, or null when it cannot be loaded or started.
const Api* api() {
  // Runs once, even with several threads. A failure is kept too, so later requests fail without
  // another attempt. The library stays loaded, since the pointers in a must remain valid.
  static const Api* loaded = [] () -> const Api* {
    void* lib = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Api a;
    bool all = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      all = all && fn;
    };
    get(a.global_init, "curl_global_init");
    get(a.easy_init, "curl_easy_init");
    get(a.easy_setopt, "curl_easy_setopt");
    get(a.easy_perform, "curl_easy_perform");
    get(a.easy_getinfo, "curl_easy_getinfo");
    get(a.easy_strerror, "curl_easy_strerror");
    get(a.easy_cleanup, "curl_easy_cleanup");
    get(a.slist_append, "curl_slist_append");
    get(a.slist_free_all, "curl_slist_free_all");
    if (!all || a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &a;
  }();
  return loaded;
}

struct Transfer {
  Response* out;
  size_t header_bytes = 0;
  const char* overflow = nullptr;  // why a callback stopped the transfer
};

bool ieq(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(const char* p, size_t n) {
  while (n > 0 && (*p == ' ' || *p == '\t')) p++, n--;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n')) n--;
  return std::string(p, n);
}

// Each call brings one header line. A status line starts a new response
// (a redirect or an interim 1xx answer), whose headers replace the last ones.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    t->out->headers.clear();
    t->header_bytes = 0;
  }
  t->header_bytes += n;
  if (t->header_bytes > MAX_HEADER_BYTES || t->out->headers.size() >= MAX_HEADER_LINES) {
    t->overflow = "response headers too large";
    return 0;
  }
  const char* colon = static_cast<const char*>(std::memchr(data, ':', n));
  // The reason phrase of a status line may hold a colon, so such a line is excluded. The blank
  // line that ends the headers has none and is not stored.
  if (colon && !(n >= 5 && std::memcmp(data, "HTTP/", 5) == 0)) {
    size_t name_len = static_cast<size_t>(colon - data);
    // For "Content-Type: text/html" with its CR LF, n is 25 and name_len 12, so the value part is
    // the last 12 bytes and trims to "text/html".
    t->out->headers.emplace_back(trim(data, name_len), trim(colon + 1, n - name_len - 1));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Tested before the append, so a body of exactly MAX_BODY_BYTES still passes. libcurl takes a
  // return value other than n as an error and ends the transfer.
  if (t->out->body.size() + n > MAX_BODY_BYTES) {
    t->overflow = "response body too large";
    return 0;
  }
  t->out->body.append(data, n);
  return n;
}

bool has_header(const Request& r, const char* name) {
  for (const auto& h : r.headers)
    if (ieq(h.first, name)) return true;
  return false;
}

}  // namespace

// The unsigned type matters: bytes from 0x80 up pass, where a signed char would be negative and
// fall under the test for blanks and control characters.
bool header_name_ok(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == ':' || c == 0x7F) return false;
  return true;
}

bool header_value_ok(const std::string& value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

Response perform(const Request& request) {
  Response out;
  const Api* c = api();
  if (!c) {
    out.reason = std::string("the HTTP library ") + LIBRARY + " could not be loaded";
    return out;
  }
  CURL* h = c->easy_init();
  if (!h) {
    out.reason = "the HTTP library could not start";
    return out;
  }
  Transfer t{&out};
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  bool list_ok = true;
  auto add = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact, so list keeps its value and can
    // still be freed.
    curl_slist* next = c->slist_append(list, line.c_str());
    if (next) list = next;
    else list_ok = false;
  };
  for (const auto& [name, value] : request.headers)
    add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
  // Headers curl would add on its own; the caller's list is what is sent.
  if (!has_header(request, "Accept")) add("Accept:");
  // A name with nothing after the colon makes curl leave that header out; with a body it would
  // otherwise send a form content type.
  if (!has_header(request, "Content-Type")) add("Content-Type:");
  if (!has_header(request, "Expect")) add("Expect:");

  c->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  c->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl reads numeric options as long from a variadic call, so each value needs the L suffix or
  // the type long.
  c->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c->easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  c->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  c->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
  c->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  c->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  c->easy_setopt(h, CURLOPT_HEADERDATA, &t);
  c->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  c->easy_setopt(h, CURLOPT_WRITEDATA, &t);
  c->easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const std::string& m = request.method;
  if (m == "GET") {
    c->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    c->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") c->easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (m == "POST" || request.has_body) {
      // The explicit size lets a body hold NUL bytes. curl keeps only the pointer, so request.body
      // must stay unchanged until easy_perform returns.
      c->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      c->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  CURLcode rc = list_ok ? c->easy_perform(h) : CURLE_OUT_OF_MEMORY;
  if (rc == CURLE_OK) {
    out.ok = true;
    c->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  } else {
    // The callback's reason comes first, since curl itself would report only a failed write. When
    // building the list failed, nothing ran, error_text is empty and easy_strerror supplies the
    // text.
    out.reason = t.overflow ? t.overflow : error_text[0] ? error_text : c->easy_strerror(rc);
    out.headers.clear();
    out.body.clear();
  }
  c->slist_free_all(list);
  c->easy_cleanup(h);
  return out;
}

}  // namespace vyn::platform::http
