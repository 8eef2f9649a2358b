#include "datatypes/file.h"

#include <string>

#include "datatypes/string.h"
#include "datatypes/url.h"
#include "platform/platform.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyn::file {

IoHooks io{};

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) {
  string::make_at_unit(c, capacity, unit);
  c->set_type(T_FILE);
  return c;
}

Cell* load(const char* utf8, int32_t size, Cell* dst) {
  Cell* c = string::load(utf8, size, dst);
  c->set_type(T_FILE);
  return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

void missing_service(const char* what) {
  Root name;
  string::load(what, static_cast<int32_t>(std::char_traits<char>::length(what)), name);
  fire(err::internal_not_done, name);
}

namespace {

// The code points of a string-like value from its head (a head past the
// tail reads as empty), copied out so that callers may allocate meanwhile.
std::u32string text_of(Cell* value) {
  std::u32string chars;
  int32_t len = string::rs_length(value);
  SeriesBuffer* b = memory::buffer(value->node());
  uint32_t u = string::unit_of(b);
  int32_t head = value->head() < 0 ? 0 : value->head();
  const uint8_t* h = b->data() + static_cast<size_t>(head) * u;
  chars.reserve(static_cast<size_t>(len));
  for (int32_t i = 0; i < len; i++) chars.push_back(static_cast<char32_t>(string::get_char(h + i * u, u)));
  return chars;
}

// Well-formed UTF-8 at p: its length, else 0 (overlong forms, surrogates
// and values past 10FFFFh are not well formed).
size_t utf8_sequence_at(const uint8_t* p, const uint8_t* end) {
  int32_t cp;
  const uint8_t* next = unicode::fast_decode_utf8_char(p, end, &cp);
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  size_t n = static_cast<size_t>(next - p);
  return n == static_cast<size_t>(unicode::utf8_length_of(cp)) ? n : 0;
}

// Inside the quoted form: the characters that would end the file or start
// an escape, and the control characters, are written as caret escapes so
// that the text reads back as the same file. A double quote ends a quoted
// file even after a caret, so it is written by its code.
void put_quoted_char(Cell* buffer, int32_t c) {
  static const char* const controls = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";
  if (c == 0x1E) {
    string::append_cstring(buffer, "^(1E)");  // its table letter would read as a caret
  } else if (c < 0x20) {
    string::append_char(buffer, '^');
    string::append_char(buffer, controls[c]);
  } else if (c == '"') {
    string::append_cstring(buffer, "^(22)");  // a quote always ends the token, escaped or not
  } else if (c == '^') {
    string::append_cstring(buffer, "^^");
  } else if (c == 0x7F) {
    string::append_cstring(buffer, "^~");
  } else {
    string::append_char(buffer, c);
  }
}

}  // namespace

Cell* load_os_text(const char* bytes, size_t size, Cell* dst) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + size;
  std::string clean;
  clean.reserve(size);
  while (p < end) {
    size_t n = utf8_sequence_at(p, end);
    if (n == 0) {
      clean += "\xEF\xBF\xBD";
      p++;
    } else {
      clean.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return string::load(clean.data(), static_cast<int32_t>(clean.size()), dst);
}

Cell* get_current_dir() {
  std::string dir = platform::current_dir();
  if (dir.empty()) {
    Root here;
    load("./", 2, here);
    fire(err::access_cannot_open, here);
  }
  if (dir.back() != '/') dir += '/';
  return load_os_text(dir.data(), dir.size(), nullptr);
}

void to_local_path(Cell* path, Cell* target, bool full) {
  std::u32string text = text_of(path);
  size_t from = 0;
  if (!text.empty() && text[0] == '/') {
    // A leading "//" is the root itself, not a doubled separator.
    if (text.size() > 1 && text[1] == '/') from = 1;
  } else if (full) {
    Cell* saved = stack::top;
    Root dir(*get_current_dir());
    string::concatenate(target, dir, -1, 0, true, string::Concat::append);
    stack::top = saved;
  }
  for (size_t i = from; i < text.size(); i++) string::append_char(target, static_cast<int32_t>(text[i]));
}

Cell* from_local_path(const char* bytes, size_t size) {
  Cell* c = load_os_text(bytes, size, nullptr);
  c->set_type(T_FILE);
  return c;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  int32_t len = string::rs_length(value);
  if (arg && part < len) len = part < 0 ? 0 : part;
  // The characters are copied out first: the buffer grows while they are written.
  std::u32string chars = text_of(value);
  chars.resize(static_cast<size_t>(len));
  string::append_char(buffer, '%');
  if (chars.empty()) {
    string::append_cstring(buffer, "\"\"");
    return part - 1;
  }
  bool quoted = false;
  for (char32_t c : chars)
    if (c <= 0x7F && !url::in_file_table(static_cast<int32_t>(c))) {
      quoted = true;
      break;
    }
  if (quoted) {
    string::append_char(buffer, '"');
    for (char32_t c : chars) put_quoted_char(buffer, static_cast<int32_t>(c));
    string::append_char(buffer, '"');
  } else {
    for (char32_t c : chars) string::append_char(buffer, static_cast<int32_t>(c));
  }
  return part - len - 1;
}

// ---------------------------------------------------------------- I/O actions

namespace {

const char* const FILE_SERVICES = "file services";

Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
  if (as) fire(err::internal_not_done);
  if (!io.read) missing_service(FILE_SERVICES);
  return io.read(source, part, seek, binary, lines);
}

Cell* write(Cell* dest, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as) {
  if (allow || as) fire(err::internal_not_done);
  if (!io.write) missing_service(FILE_SERVICES);
  io.write(dest, data, part, seek, binary, append, lines);
  return make_unset(stack::push_cell());
}

Cell* remove(Cell* file) {
  if (!io.remove) missing_service(FILE_SERVICES);
  bool done = io.remove(file);
  return make_logic(stack::push_cell(), done);
}

Cell* rename(Cell* from, Cell* to) {
  if (!io.rename) missing_service(FILE_SERVICES);
  bool done = io.rename(from, to);
  return make_logic(stack::push_cell(), done);
}

Cell* query(Cell* file) {
  if (!io.query) missing_service(FILE_SERVICES);
  return io.query(file);
}

}  // namespace

void init() {
  // Registered after url!, whose slots it takes where it has none.
  ActionSlots s;
  s.inherit_all();
  s.set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_DELETE, static_cast<UnaryFn>(remove))
      .set(A_QUERY, static_cast<UnaryFn>(query))
      .set(A_READ, static_cast<ReadFn>(read))
      .set(A_RENAME, static_cast<SwapFn>(rename))
      .set(A_WRITE, static_cast<WriteFn>(write));
  s.slots[A_OPEN - 1] = nullptr;  // a file is opened by its services, not as a port
  datatype::register_type(T_FILE, T_URL, "file!", s);
}

}  // namespace vyn::file
