/*
 * Gives url! its behaviour on top of string!: make_at, load and from_block build a string and then
 * change the type tag. Percent escapes run in two directions: decode turns them into characters,
 * while encode and mold send each UTF-8 byte through encode_byte and one of two character tables.
 * read and write first ask http_q; http text goes through ask_http to the http_request pointer,
 * which has to be installed by then, and other urls, like every open, become a port that gets the
 * same action. Cells needed across an allocation are copied into a Root.
 */
#include "datatypes/url.h"

#include <string>

#include "datatypes/dispatch.h"
#include "datatypes/file.h"
#include "datatypes/port.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::url {

Cell* (*http_request)(Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines,
                      bool info) = nullptr;

namespace {

// Takes either case, so 'b' gives 98 - 97 + 10 = 11; the -1 is what makes decode_escape refuse the
// text.
int32_t hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the UTF-8 sequence a lead byte announces (2 to 4), else 0.
int32_t lead_length(uint8_t b) {
  // The ranges go by bit pattern alone, so C0, C1 and F5 to F7 pass here though UTF-8 never uses
  // them; the strict decoder in decode judges the sequence once all its bytes are there.
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 0;
}

}  // namespace

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) {
  string::make_at_unit(c, capacity, unit);
  c->set_type(T_URL);
  return c;
}

Cell* load(const char* utf8, int32_t size, Cell* dst) {
  Cell* c = string::load(utf8, size, dst);
  c->set_type(T_URL);
  return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

bool in_file_table(int32_t c) {
  if (c < 0 || c >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // '%' is not in the list, so a literal percent sign is written as %25 and comes back unchanged
  // from a later decode.
  switch (c) {
    case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case '-': case '.': case '/': case ':': case '=': case '?': case '@': case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

bool in_component_table(int32_t c) {
  if (c < 0 || c >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '.' || c == '_' || c == '~';
}

bool decode_escape(const uint8_t* p, int32_t n, uint8_t* out) {
  // The length test has to come first, since the digits are read at p[1] and p[2].
  if (n < 3 || p[0] != '%') return false;
  int32_t hi = hex_value(p[1]), lo = hex_value(p[2]);
  // For %4A, hi is 4 and lo is 10, which gives 74, the letter J. On failure out is left untouched.
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<uint8_t>(hi * 16 + lo);
  return true;
}

int32_t encode_byte(int32_t mode, uint8_t b, char out[4]) {
  bool plain = mode == 254 ? in_component_table(b) : in_file_table(b);
  if (plain) {
    out[0] = static_cast<char>(b);
    out[1] = 0;
    return 1;
  }
  static const char digits[] = "0123456789ABCDEF";
  out[0] = '%';
  out[1] = digits[b >> 4];
  out[2] = digits[b & 15];
  // The closing zero is why out needs four bytes; the returned length does not count it.
  out[3] = 0;
  return 3;
}

void decode(Cell* source, Cell* target) {
  // The source is copied out first, so appending to the target cannot disturb the text being read.
  std::string text;
  unicode::to_utf8(source, text);
  if (text.empty()) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < size) {
    uint8_t b;
    if (decode_escape(p + i, size - i, &b)) {
      int32_t n = lead_length(b);
      // Zero covers ASCII and also bytes that cannot start a sequence: a lone %A9 becomes the
      // character with code A9h.
      if (n == 0) {
        string::append_char(target, b);
        i += 3;
        continue;
      }
      uint8_t seq[4] = {b, 0, 0, 0};
      bool all = true;
      // Each further byte must be an escape of its own, three characters on. For %C3%A9, n is 2,
      // the second byte is read at i + 3, the character is E9h and i moves by 6. In %C3x the
      // second escape is missing, so the '%' is copied as text and the scan resumes at 'C'.
      for (int32_t k = 1; k < n && all; k++) {
        int32_t at = i + 3 * k;
        all = at < size && decode_escape(p + at, size - at, &seq[k]);
      }
      if (all) {
        int32_t avail = n;
        // The escapes can all be well formed without making a character, as in %C3%41, whose
        // second byte is no continuation byte.
        int32_t cp = unicode::decode_utf8_char_strict(seq, &avail);  // malformed: invalid-utf8
        string::append_char(target, cp);
        i += 3 * n;
        continue;
      }
    }
    // Plain text, or an escape that does not decode: one character as written.
    int32_t cp;
    const uint8_t* next = unicode::fast_decode_utf8_char(p + i, p + size, &cp);
    // A byte the decoder rejects is kept as the character of that value and skipped alone, so the
    // scan still moves on.
    string::append_char(target, cp < 0 ? p[i] : cp);
    i = cp < 0 ? i + 1 : static_cast<int32_t>(next - p);
  }
}

void encode(Cell* source, Cell* target, int32_t mode) {
  std::string text;
  unicode::to_utf8(source, text);
  std::string out;
  out.reserve(text.size());
  char esc[4];
  for (unsigned char b : text) out.append(esc, static_cast<size_t>(encode_byte(mode, b, esc)));
  string::append_bytes(target, reinterpret_cast<const uint8_t*>(out.data()), static_cast<int32_t>(out.size()));
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  std::string text;
  unicode::to_utf8(value, text);
  std::string out;
  int32_t written = 0;
  char esc[4];
  for (unsigned char b : text) {
    // The budget is tested before a byte, not inside its escape: with part 2 a leading space still
    // writes all of %20 and the result is -1. Without arg nothing is cut, but the count is still
    // subtracted.
    if (arg && written >= part) break;
    int32_t n = encode_byte(0, b, esc);
    out.append(esc, static_cast<size_t>(n));
    written += n;
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(out.data()), static_cast<int32_t>(out.size()));
  return part - written;
}

// ---------------------------------------------------------------- make and to

namespace {

inline bool block_spec(const Cell* c) { return c->is(T_BLOCK) || c->is(T_PAREN) || c->is(T_HASH); }

// scheme://host[:port] then "/" before each further value, "#" before an
// issue! (whose form has no "#"). A fragment right after the host keeps its
// "#", so [http host #top] gives http://host#top.
Cell* from_block(Cell* proto, Cell* spec) {
  Root blk(*spec);
  int32_t head = blk->head() < 0 ? 0 : blk->head();
  // The length, like the cells below, is looked up through the node on each use, because forming a
  // value can allocate and move buffers.
  auto length = [&] { return static_cast<int32_t>(memory::buffer(blk->node())->length()); };
  if (head >= length()) {
    Root dt;
    make_datatype(dt, T_URL);
    fire(err::script_bad_to_arg, dt, blk);
  }
  Root out;
  string::rs_make_at(out, 32);
  auto add = [&](int32_t i) {
    Root v(memory::cells(blk->node())[i]);
    actions::form(v, out, nullptr, actions::NO_LIMIT);
  };
  auto type_at = [&](int32_t i) { return memory::cells(blk->node())[i].type(); };
  int32_t i = head;
  add(i++);
  string::append_cstring(out, "://");
  if (i < length()) add(i++);
  if (i < length() && type_at(i) == T_INTEGER) {
    string::append_char(out, ':');
    add(i++);
  }
  for (; i < length(); i++) {
    string::append_char(out, type_at(i) == T_ISSUE ? '#' : '/');
    add(i);
  }
  // proto is written last and the spec was copied at the start, so both may be the same cell.
  out->set_type(T_URL);
  *proto = out.cell;
  return proto;
}

}  // namespace

Cell* make(Cell* proto, Cell* given, int32_t type) {
  if (type == T_URL && block_spec(given)) return from_block(proto, given);
  return string::make(proto, given, type);
}

Cell* to(Cell* proto, Cell* given, int32_t type) {
  if (type == T_URL && block_spec(given)) return from_block(proto, given);
  return string::to(proto, given, type);
}

// ---------------------------------------------------------------- path access

namespace {

// The code point at a string's head + i, or -1 outside it.
int32_t char_at(Cell* s, int32_t i) {
  int32_t len = string::rs_length(s);
  if (i < 0 || i >= len) return -1;
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t u = string::unit_of(b);
  // The offset is in bytes: head 2 and i 3 in a string of two-byte units read at byte 10.
  return string::get_char(b->data() + static_cast<size_t>(s->head() + i) * u, u);
}

}  // namespace

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  Root par(*parent), el(*element);
  // A non-null value means a set-path, which is refused before anything is built.
  if (value) {
    Root p;
    if (path) p.cell = *path;
    else make_none(p);
    fire(err::script_bad_path_set, p, el);
  }
  Root piece;
  string::rs_make_at(piece, 16);
  actions::form(el, piece, nullptr, actions::NO_LIMIT);
  int32_t parent_len = string::rs_length(par);
  Root out;
  string::rs_make_at(out, static_cast<uint32_t>(parent_len + string::rs_length(piece) + 1));
  string::concatenate(out, par, -1, 0, true, string::Concat::append);
  // An empty parent adds no separator: %"" with x is the relative %x.
  if (parent_len > 0) {
    // Exactly one slash must end up at the seam: "a/" with "/b" drops the one in the piece by
    // moving its head, "a" with "b" gains one, and "a/" with "b" needs no change.
    bool parent_slash = char_at(par, parent_len - 1) == '/';
    bool piece_slash = char_at(piece, 0) == '/';
    if (parent_slash && piece_slash) string::rs_skip(piece, 1);
    else if (!parent_slash && !piece_slash) string::append_char(out, '/');
  }
  string::concatenate(out, piece, -1, 0, true, string::Concat::append);
  // The parent's type is kept because file! values are joined here too.
  out->set_type(par->type());
  return stack::push(out);
}

// ---------------------------------------------------------------- I/O actions

namespace {

// Any http or https url, whatever the case of its scheme.
bool http_q(Cell* url) {
  static const char prefix[] = "http";
  for (int32_t i = 0; i < 4; i++) {
    int32_t c = char_at(url, i);
    // Setting bit 20h folds 'H' (48h) to 'h' (68h). Only four characters are compared, which is
    // what lets https through.
    if (c < 0 || (c | 0x20) != prefix[i]) return false;
  }
  return true;
}

Cell* ask_http(uint32_t method_sym, Cell* method_word, Cell* url, Cell* headers, Cell* data, bool binary,
               bool lines, bool info) {
  if (!http_request) file::missing_service("HTTP");
  Root method;
  // A method word from the caller wins over method_sym, which serves as the default.
  if (method_word) method.cell = *method_word;
  else method.cell = *word::push_symbol(method_sym);
  Root u(*url);
  Cell* r = http_request(method, u, headers, data, binary, lines, info);
  if (!r) fire(err::access_no_connect, u);
  return r;
}

// Other schemes go to the port their registered scheme makes.
Cell* open(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow) {
  Root port(*port::from_url(url));
  // Making the port can leave an exit pending; the port must not be used then, and the cell
  // returned only fills the return value.
  if (exit_pending()) return stack::arguments;
  return actions::open(port, new_, read, write, seek, allow);
}

Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
  if (!http_q(source)) {
    Root port(*port::from_url(source));
    if (exit_pending()) return stack::arguments;
    return actions::read(port, part, seek, binary, lines, info, as);
  }
  if (part || seek || as) fire(err::internal_not_done);
  return ask_http(sym::get, nullptr, source, nullptr, nullptr, binary, lines, info);
}

// An http write takes its request from the data: a block [method headers
// data] (all optional, empty meaning get) or, for any other value, a post
// of that value.
Cell* write(Cell* dest, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as) {
  if (!http_q(dest)) {
    Root port(*port::from_url(dest));
    if (exit_pending()) return stack::arguments;
    return actions::write(port, data, binary, lines, info, append, part, seek, allow, as);
  }
  if (seek || allow || as) fire(err::internal_not_done);
  Root method, headers, body;
  make_none(method);
  make_none(headers);
  make_none(body);
  uint32_t method_sym = sym::post;
  if (data->is(T_BLOCK)) {
    // Inside a block the default method changes from post to get, so an empty block sends a plain
    // get with no headers or body.
    method_sym = sym::get;
    Root blk(*data);
    int32_t head = blk->head() < 0 ? 0 : blk->head();
    int32_t n = static_cast<int32_t>(memory::buffer(blk->node())->length()) - head;
    auto at = [&](int32_t i) { return memory::cells(blk->node())[head + i]; };
    if (n > 0) {
      method.cell = at(0);
      if (!method->is(T_WORD)) fire(err::script_invalid_arg, method);
    }
    if (n > 1) {
      headers.cell = at(1);
      if (!headers->is(T_BLOCK)) fire(err::script_invalid_arg, headers);
    }
    if (n > 2) {
      body.cell = at(2);
      if (!body->is(T_STRING) && !body->is(T_BINARY)) fire(err::script_invalid_arg, body);
    }
  } else {
    body.cell = *data;  // any other value is sent as its text
  }
  // Missing parts are still none! here and are passed on as null; this also holds for a none!
  // given as data, which becomes a post without a body.
  return ask_http(method_sym, method->is(T_WORD) ? method.get() : nullptr, dest,
                  headers->is(T_NONE) ? nullptr : headers.get(), body->is(T_NONE) ? nullptr : body.get(),
                  binary, lines, info);
}

}  // namespace

void init() {
  ActionSlots s;
  for (Action a : {A_FORM, A_COMPARE, A_MODIFY}) s.inherit(a);
  // The loop relies on the Action codes from A_APPEND to A_TAKE being consecutive; an action added
  // between them is inherited as well.
  for (int a = A_APPEND; a <= A_TAKE; a++) s.inherit(static_cast<Action>(a));
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_OPEN, static_cast<OpenFn>(open))
      .set(A_READ, static_cast<ReadFn>(read))
      .set(A_WRITE, static_cast<WriteFn>(write));
  datatype::register_type(T_URL, T_STRING, "url!", s);
}

}  // namespace vyn::url
