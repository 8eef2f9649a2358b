/*
 * Turns a method word, a url and optional header and body values into a platform request, then
 * turns the answer back into language values. Everything taken from the caller is converted to
 * plain strings and checked before the network call, so a refused method or header sends nothing.
 * The answer then goes one of three ways: a raised error, the body alone, or a block of status,
 * header map and body. Helpers hand results over on the argument stack, and callers copy them into
 * a Root before popping, which leaves one pushed cell at the end.
 */
#include "services/http.h"

#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/dispatch.h"
#include "datatypes/file.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "platform/http.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"
#include "runtime/word_cell.h"

namespace vyn::http {

// Names the product honestly, so that servers can tell its requests apart.
const char* const USER_AGENT = "Vyn/0.6.6";

namespace {

// Room the header map starts with; typical answers carry fewer headers.
constexpr int32_t HEADER_MAP_ROOM = 20;

// The text of any value: a word's own spelling, a string's characters,
// anything else formed.
std::string text_of(Cell* v) {
  std::string out;
  if (is_any_word(v->type())) {
    out = symbol::text(v->w2);
  } else if (v->is(T_STRING)) {
    unicode::to_utf8(v, out);
  } else {
    // form_value leaves its result on the stack; it is copied into a Root before the pop, so the
    // conversion below still has a held value.
    Root formed(*actions::form_value(v));
    stack::pop(1);
    unicode::to_utf8(formed, out);
  }
  return out;
}

// fire does not return, so code after a call to refuse may assume the check passed.
void refuse(Cell* value) { fire(err::script_invalid_arg, value); }

// The resolved symbol picks the three known methods and settles body_allowed before any return.
// Any other word keeps its own spelling with only ASCII letters raised, so patch becomes PATCH,
// and must then pass the header-name check.
std::string method_text(Cell* method, bool* body_allowed) {
  uint32_t sym = symbol::resolve(method->w2);
  *body_allowed = !(sym == sym::get || sym == sym::head);
  if (sym == sym::get) return "GET";
  if (sym == sym::head) return "HEAD";
  if (sym == sym::post) return "POST";
  std::string m(symbol::text(method->w2));
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!platform::http::header_name_ok(m)) refuse(method);
  return m;
}

// Pairs of the header block from its head; a name without a value is
// refused rather than sent with one made up.
void add_headers(Cell* block, platform::http::Request& r) {
  Root blk(*block);
  int32_t n = block::rs_length(blk);
  // An odd count is caught before any pair is read: with 3 values, the one at offset 2 is
  // reported.
  if (n % 2) {
    Root last(*block::rs_abs_at(blk, blk->head() + n - 1));
    refuse(last);
  }
  for (int32_t i = 0; i < n; i += 2) {
    Root name(*block::rs_abs_at(blk, blk->head() + i));
    Root value(*block::rs_abs_at(blk, blk->head() + i + 1));
    std::string k = text_of(name), v = text_of(value);
    if (!platform::http::header_name_ok(k)) refuse(name);
    if (!platform::http::header_value_ok(v)) refuse(value);
    r.headers.emplace_back(std::move(k), std::move(v));
  }
}

void body_of(Cell* data, std::string& out) {
  if (data->is(T_BINARY)) {
    // Binary data goes out byte for byte; an empty one leaves out untouched, so the request still
    // has a body, of zero length.
    int32_t n = binary::rs_length(data);
    if (n > 0) out.assign(reinterpret_cast<const char*>(binary::rs_head(data)), static_cast<size_t>(n));
  } else {
    out = text_of(data);
  }
}

// Text of an answer: CR LF and a lone CR become LF.
std::string lf_text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i++) {
    char c = bytes[i];
    if (c == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, which would otherwise give two line ends.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') i++;
    } else {
      out += c;
    }
  }
  return out;
}

// The body as the caller asked for it, pushed.
Cell* push_body(const std::string& bytes, bool binary, bool lines) {
  // Binary wins over lines and bypasses the line-end conversion, so the bytes stay exact.
  if (binary)
    return binary::load(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  std::string text = lf_text(bytes);
  if (!lines) return file::load_os_text(text.data(), text.size(), nullptr);
  Root blk;
  block::make_at(blk, 16);
  size_t start = 0;
  // An LF ends a line rather than starting one: "a", LF, LF, "b", LF gives "a", "" and "b", and an
  // empty body gives an empty block. Without a final LF, start ends one past the size, hence the
  // less-than test.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Root line;
    file::load_os_text(text.data() + start, end - start, line);
    block::append_cell(blk, line);
    start = end + 1;
  }
  return stack::push(blk);
}

// Header names become words; a name that comes again turns its entry into
// a block of every value, in order.
Cell* push_header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
  Root map;
  map::make_at(map, nullptr, HEADER_MAP_ROOM);
  for (const auto& [name, value] : headers) {
    Root key, text;
    word::load_typed(name.c_str(), T_WORD, key);
    file::load_os_text(value.data(), value.size(), text);
    Root seen(*map::select(map, key, nullptr, false, false, false, false, nullptr, nullptr, false, false));
    stack::pop(1);
    if (seen->is(T_NONE)) {
      map::put(map, key, text, false);
    } else if (seen->is(T_BLOCK)) {
      // The map needs no second put here, since the copied cell refers to the same series. Three
      // equal names go from a text, to a block of two, to a block of three.
      block::append_cell(seen, text);
    } else {
      Root both;
      block::make_at(both, 4);
      block::append_cell(both, seen);
      block::append_cell(both, text);
      map::put(map, key, both, false);
    }
  }
  return stack::push(map);
}

}  // namespace

Cell* request(Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info) {
  platform::http::Request r;
  bool body_allowed;
  r.method = method_text(method, &body_allowed);
  unicode::to_utf8(url, r.url);
  if (headers) {
    // A given block replaces the defaults entirely, even when empty, so User-Agent is then sent
    // only if the caller lists it.
    add_headers(headers, r);
  } else {
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Accept-Charset", "UTF-8"},
                 {"User-Agent", USER_AGENT}};
  }
  // Data given with GET or HEAD is dropped without an error.
  if (data && body_allowed) {
    r.has_body = true;
    body_of(data, r.body);
  }

  platform::http::Response answer = platform::http::perform(r);
  Root u(*url);
  if (!answer.ok) {
    Root reason;
    string::load(answer.reason.data(), static_cast<int32_t>(answer.reason.size()), reason);
    fire(err::access_no_connect, u, reason);
  }
  // With info, a status such as 404 is returned as data; without it, 399 still yields the body and
  // 400 raises.
  if (!info) {
    if (answer.status >= 400) {
      Root status;
      make_integer(status, static_cast<int32_t>(answer.status));
      fire(err::access_http_status, u, status);
    }
    return push_body(answer.body, binary, lines);
  }
  Root out, status;
  block::make_at(out, 3);
  make_integer(status, static_cast<int32_t>(answer.status));
  block::append_cell(out, status);
  Root map(*push_header_map(answer.headers));
  stack::pop(1);
  block::append_cell(out, map);
  Root body(*push_body(answer.body, binary, lines));
  stack::pop(1);
  block::append_cell(out, body);
  return stack::push(out);
}

void init() { url::http_request = request; }

}  // namespace vyn::http
