#include "services/file_io.h"

#include <ctime>
#include <climits>
#include <cmath>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/dispatch.h"
#include "datatypes/file.h"
#include "datatypes/string.h"
#include "engine/natives.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace vyn::file_io {

namespace files = platform::files;

namespace {

constexpr const char LINE_END = '\n';

[[noreturn]] void fire_copy(uint16_t code, const Cell* arg1, const Cell* arg2 = nullptr) {
  Root a(*arg1);
  if (!arg2) fire(code, a);
  Root b(*arg2);
  fire(code, a, b);
}

// The characters of a string-like value from its head.
std::u32string chars_of(Cell* value) {
  std::u32string out;
  int32_t len = string::rs_length(value);
  if (len <= 0) return out;
  SeriesBuffer* b = memory::buffer(value->node());
  uint32_t u = string::unit_of(b);
  const uint8_t* h = b->data() + static_cast<size_t>(value->head()) * u;
  out.reserve(static_cast<size_t>(len));
  for (int32_t i = 0; i < len; i++) out.push_back(static_cast<char32_t>(string::get_char(h + i * u, u)));
  return out;
}

// A backslash is an ordinary character of a Linux name.
bool separator(char32_t c) { return c == '/'; }

// A byte count as the language holds it: an integer! while it fits, past
// that a float! (exact to 2^53 bytes).
Cell* make_size(Cell* c, int64_t n) {
  if (n <= INT32_MAX) return make_integer(c, static_cast<int32_t>(n));
  return make_float(c, static_cast<double>(n));
}

// A /seek offset: an integer! or a whole float! (for offsets past 2 GiB);
// a negative one counts as no offset (-1).
int64_t offset_of(Cell* seek) {
  if (seek->is(T_INTEGER)) return seek->i2() < 0 ? -1 : seek->i2();
  if (seek->is(T_FLOAT)) {
    double d = seek->f();
    if (std::isfinite(d) && d == std::floor(d) && d < 9.2e18) return d < 0 ? -1 : static_cast<int64_t>(d);
  }
  fire_copy(err::script_invalid_arg, seek);
}

// A /part count: integer! only.
int64_t part_of(Cell* part) {
  if (!part->is(T_INTEGER)) {
    Cell word = refs::part;
    word.header = T_WORD;
    fire_copy(err::script_invalid_refine_arg, &word, part);
  }
  return part->i2();
}

// The file's bytes as a series length allows.
int32_t series_size(Cell* file, size_t n) {
  if (n > static_cast<size_t>(INT32_MAX)) fire_copy(err::internal_limit_hit, file);
  return static_cast<int32_t>(n);
}

// One string per line: LF ends a line and a CR before it is dropped; bytes
// after the last LF make a last line, kept whole.
Cell* lines_to_block(Cell* file, const std::string& bytes) {
  Cell* blk = block::make_at(stack::push_cell(), 1);
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); i++) {
    bool end = i == bytes.size();
    if (!end && bytes[i] != '\n') continue;
    if (end && start == bytes.size()) break;
    size_t stop = i;
    if (!end && stop > start && bytes[stop - 1] == '\r') stop--;
    string::load_in(bytes.data() + start, series_size(file, stop - start), blk->node());
    start = i + 1;
  }
  return blk;
}

Cell* read_dir(Cell* file) {
  std::string path = local_path(file);
  if (!path.empty() && path.back() == '.') path += '/';
  auto entries = files::list_dir(path);
  if (!entries) fire_copy(err::access_cannot_open, file);
  Cell* blk = block::make_at(stack::push_cell(), static_cast<int32_t>(entries->size()) + 1);
  for (files::Entry& e : *entries) {
    if (e.dir) e.name += '/';
    Cell* name = file::from_local_path(e.name.data(), e.name.size());
    block::append_cell(blk, name);
    stack::top--;
  }
  return blk;
}

Cell* read(Cell* file, Cell* part, Cell* seek, bool binary, bool lines) {
  if (dir_path_q(file)) return read_dir(file);
  int64_t limit = part ? part_of(part) : -1;
  int64_t from = seek ? offset_of(seek) : -1;
  std::string bytes;
  if (!files::read_file(local_path(file), from, limit, bytes)) fire_copy(err::access_cannot_open, file);
  int32_t n = series_size(file, bytes.size());
  if (binary) return binary::load(reinterpret_cast<const uint8_t*>(bytes.data()), n);
  if (lines) return lines_to_block(file, bytes);
  NodeRoot text(unicode::string_from_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(n),
                                          nullptr, nullptr, true));
  return make_series_cell(stack::push_cell(), T_STRING, text.node);
}

// The bytes a value writes: a string! as UTF-8 (part: characters), a
// binary! as it is (part: bytes), anything else molded, then as a string.
void to_bytes(Cell* value, int64_t part, std::string& out) {
  if (value->is(T_BINARY)) {
    int32_t len = binary::rs_length(value);
    if (part >= 0 && part < len) len = static_cast<int32_t>(part);
    if (len > 0) out.append(reinterpret_cast<const char*>(binary::rs_head(value)), static_cast<size_t>(len));
    return;
  }
  int32_t chars = part < 0 || part > INT32_MAX ? -1 : static_cast<int32_t>(part);
  if (value->is(T_STRING)) {
    unicode::to_utf8(value, out, chars);
    return;
  }
  Cell* saved = stack::top;
  Cell* text = actions::mold_value(value);
  unicode::to_utf8(text, out, chars);
  stack::top = saved;
}

void write(Cell* file, Cell* data, Cell* part, Cell* seek, bool binary, bool append, bool lines) {
  int64_t limit = part ? part_of(part) : -1;
  if (part && limit < 0) return;  // a negative /part writes nothing
  int64_t at = seek ? offset_of(seek) : -1;

  std::string bytes;
  if (lines && data->is(T_BLOCK)) {
    int32_t n = block::rs_length(data);
    for (int32_t i = 0; i < n; i++) {
      Root item(*block::rs_abs_at(data, data->head() + i));
      to_bytes(item, -1, bytes);
      bytes += LINE_END;
    }
  } else {
    to_bytes(data, limit, bytes);
    if (lines) bytes += LINE_END;
  }

  int mode = files::OPEN_WRITE;
  if (append) mode |= files::OPEN_APPEND;
  if (at >= 0) mode |= files::OPEN_SEEK;
  int fd = files::open_file(local_path(file), mode);
  if (fd < 0) fire_copy(err::access_cannot_open, file);
  bool ok = true;
  if (append) ok = files::seek_end(fd) >= 0;  // /append wins over /seek
  else if (at > 0) ok = files::seek(fd, at) == at;
  if (ok) ok = files::write_all(fd, bytes.data(), static_cast<int64_t>(bytes.size()));
  bool closed = files::close_file(fd);
  if (!ok) fire_copy(err::access_cannot_open, file);
  // Some file systems report a failed write only at the close.
  if (!closed) fire_copy(err::access_cannot_close, file);
}

bool remove(Cell* file) {
  std::string path = local_path(file);
  return dir_path_q(file) ? files::remove_dir(path) : files::remove_file(path);
}

bool rename(Cell* from, Cell* to) { return files::rename_path(local_path(from), local_path(to)); }

// The last write as a date! in UTC; none for a missing file, or for a
// folder name ("/" at the end) that names a plain file.
Cell* query(Cell* file) {
  Cell* out = stack::push_cell();
  auto st = files::info(local_path(file));
  std::u32string text = chars_of(file);
  if (!st || (!text.empty() && separator(text.back()) && !st->dir)) return make_none(out);
  time_t secs = static_cast<time_t>(st->mtime_sec);
  struct tm tm;
  if (!gmtime_r(&secs, &tm)) return make_none(out);
  double seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + (st->mtime_nsec / 1000000) / 1000.0;
  return date::make_at(out, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, seconds, 0, 0, true);
}

// size?: none for a folder or a file that cannot be opened.
Cell* size(Cell* file) {
  Cell* out = stack::push_cell();
  if (dir_path_q(file)) return make_none(out);
  int fd = files::open_file(local_path(file), files::OPEN_READ);
  if (fd < 0) return make_none(out);
  int64_t n = files::file_size(fd);
  files::close_file(fd);
  return n < 0 ? make_none(out) : make_size(out, n);
}

// ---------------------------------------------------------------- routines

Cell get_current_dir_(Cell*) {
  Cell* dir = file::get_current_dir();
  Cell r = *dir;
  return r;
}

Cell set_current_dir_(Cell* args) {
  if (!platform::set_current_dir(local_path(&args[0]))) fire_copy(err::access_cannot_open, &args[0]);
  Cell r;
  return *make_unset(&r);
}

Cell create_dir_(Cell* args) {
  if (!files::make_dir(local_path(&args[0]))) fire_copy(err::access_no_create, &args[0]);
  Cell r;
  return *make_unset(&r);
}

Cell exists_q_(Cell* args) {
  Cell r;
  return *make_logic(&r, files::exists(local_path(&args[0])));
}

}  // namespace

bool dir_path_q(Cell* file) {
  std::u32string t = chars_of(file);
  size_t n = t.size();
  if (n == 0) return false;
  char32_t c = t[n - 1];
  if (separator(c)) return true;
  if (c != '.') return false;
  if (n == 1 || separator(t[n - 2])) return true;
  return t[n - 2] == '.' && (n == 2 || separator(t[n - 3]));
}

std::string local_path(Cell* file) {
  Root text;
  string::rs_make_at(text, static_cast<uint32_t>(string::rs_length(file) + 1));
  file::to_local_path(file, text, false);
  std::string out;
  unicode::to_utf8(text, out);
  return out;
}

void init() {
  file::io.read = read;
  file::io.write = write;
  file::io.remove = remove;
  file::io.rename = rename;
  file::io.query = query;
  file::io.size = size;

  natives::bind_routine("get-current-dir", "\"Returns the platform's current directory for the process\"",
                        get_current_dir_);
  natives::bind_routine("set-current-dir",
                        "\"Sets the platform's current process directory\" path [file!]", set_current_dir_);
  natives::bind_routine("create-dir", "\"Create the given directory\" path [file!]", create_dir_);
  natives::bind_routine("exists?", "\"Returns TRUE if the file exists\" path [file!] return: [logic!]",
                        exists_q_, T_LOGIC);
}

}  // namespace vyn::file_io
