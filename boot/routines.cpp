// The boot routines: routine! values with C++ bodies, bound to global words
// before any library file runs. They reach what the language alone cannot:
// ending the process, quiet writes that skip change handlers, bit shifts,
// the current directory, OS information, tuples from integers, counting
// UTF-8 characters, the argument and call stacks, raw standard output.
//
// Each body checks its arguments against its spec itself (the `need`
// calls), which spares the interpreter's walk of the spec on every call;
// its answer is the routine's result.
#include "boot/routines.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "datatypes/block.h"
#include "datatypes/file.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "platform/platform.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace vyn::boot {

namespace {

// script expect-arg naming the running routine, the value's datatype and
// the argument word.
[[noreturn]] void fire_expect_arg(const Cell* value, const char* argument) {
  Root call, dt, w;
  stack::get_call(call);
  make_datatype(dt, value->type());
  context::get_or_global(0, symbol::make(argument), w);
  fire(err::script_expect_arg, call, dt, w);
}

// Refuses an argument whose datatype is not the one its spec names.
inline void need(Cell* args, int i, uint8_t type, const char* argument) {
  if (args[i].type() != type) fire_expect_arg(args + i, argument);
}

inline void need_integers(Cell* args, std::initializer_list<const char*> names) {
  int i = 0;
  for (const char* n : names) need(args, i++, T_INTEGER, n);
}

// The local path of a file! (UTF-8, as the system takes it).
std::string local_path(Cell* path) {
  Root p(*path), out;
  string::rs_make_at(out, static_cast<uint32_t>(string::rs_length(p)));
  file::to_local_path(p, out, false);
  std::string text;
  unicode::to_utf8(out, text);
  return text;
}

// ---------------------------------------------------------------------------

Cell quit_return(Cell* args) {
  need(args, 0, T_INTEGER, "status");
  console_out::flush();
  std::fflush(stdout);
  std::exit(args[0].i2());
}

Cell set_quiet(Cell* args) {
  uint8_t t = args[0].type();
  if (t != T_WORD && t != T_SET_WORD && t != T_LIT_WORD && t != T_GET_WORD) fire_expect_arg(args, "word");
  Root word(args[0]), value(args[1]);
  if (!word->w1) fire(err::script_not_defined, word);
  context::set_in(word, value, word->w1, false);
  args[0] = value.cell;
  return value.cell;
}

Cell set_slot_quiet(Cell* args) {
  uint8_t t = args[0].type();
  if (t != T_BLOCK && t != T_PAREN && t != T_PATH && t != T_LIT_PATH && t != T_SET_PATH && t != T_GET_PATH)
    fire_expect_arg(args, "series");
  if (block::rs_length(args) > 0) *block::rs_head(args) = args[1];
  make_unset(args);
  return args[0];
}

// Shifts as the shift native does them: a negative count is 0, and a count
// of 32 or more shifts every bit out.
int32_t shift_count(const Cell* c) { return c->i2() < 0 ? 0 : c->i2(); }

Cell shift_right(Cell* args) {
  need_integers(args, {"data", "bits"});
  int32_t data = args[0].i2(), n = shift_count(args + 1);
  Cell r;
  return *make_integer(&r, n >= 32 ? (data < 0 ? -1 : 0) : data >> n);
}

Cell shift_left(Cell* args) {
  need_integers(args, {"data", "bits"});
  int32_t n = shift_count(args + 1);
  uint32_t data = static_cast<uint32_t>(args[0].i2());
  Cell r;
  return *make_integer(&r, n >= 32 ? 0 : static_cast<int32_t>(data << n));
}

Cell shift_logical(Cell* args) {
  need_integers(args, {"data", "bits"});
  int32_t n = shift_count(args + 1);
  uint32_t data = static_cast<uint32_t>(args[0].i2());
  Cell r;
  return *make_integer(&r, n >= 32 ? 0 : static_cast<int32_t>(data >> n));
}

Cell last_lf_q(Cell*) {
  Cell r;
  return *make_logic(&r, natives::last_lf_q);
}

Cell get_current_dir(Cell* args) {
  Cell* saved = stack::top;
  Cell dir = *file::get_current_dir();
  stack::top = saved;
  args[0] = dir;
  return dir;
}

Cell set_current_dir(Cell* args) {
  need(args, 0, T_FILE, "path");
  if (!platform::set_current_dir(local_path(args))) fire(err::access_cannot_open, args);
  make_unset(args);
  return args[0];
}

Cell create_dir(Cell* args) {
  need(args, 0, T_FILE, "path");
  if (::mkdir(local_path(args).c_str(), 0777) != 0) fire(err::access_no_create, args);
  make_unset(args);
  return args[0];
}

Cell exists_q(Cell* args) {
  need(args, 0, T_FILE, "path");
  struct stat st;
  Cell r;
  return *make_logic(&r, ::stat(local_path(args).c_str(), &st) == 0);
}

// The leading numbers of a release text ("6.1.0-18-amd64" gives 6, 1 and
// 0), then the number after the first "-" as the build.
void parse_release(const char* text, int32_t version[3], int32_t* build) {
  const char* p = text;
  for (int i = 0; i < 3; i++) {
    version[i] = 0;
    while (*p >= '0' && *p <= '9') version[i] = version[i] * 10 + (*p++ - '0');
    if (*p == '.') p++;
    else break;
  }
  *build = 0;
  if (const char* dash = std::strchr(text, '-'))
    for (p = dash + 1; *p >= '0' && *p <= '9'; p++) *build = *build * 10 + (*p - '0');
}

Cell os_info(Cell* args) {
  utsname u{};
  if (::uname(&u) != 0) {
    std::snprintf(u.sysname, sizeof u.sysname, "Linux");
    u.release[0] = u.machine[0] = 0;
  }
  int32_t version[3], build;
  parse_release(u.release, version, &build);
  std::string arch = u.machine[0] ? u.machine : "unknown";
  for (char& ch : arch)
    if (ch == '_') ch = '-';
  char text[512];
  std::snprintf(text, sizeof text, "make object! [name: none arch: '%s version: %d.%d.%d build: %d]", arch.c_str(),
                version[0] & 0xFF, version[1] & 0xFF, version[2] & 0xFF, build);
  Cell* saved = stack::top;
  Root code, name;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text), std::strlen(text), code);
  file::load_os_text(u.sysname, std::strlen(u.sysname), name);
  // The name goes in as a value, whatever characters it holds.
  Cell* body = block::rs_head(block::rs_head(code) + 2);
  body[1] = name.cell;
  interpreter::eval_block(code, false);
  Cell result = *(stack::top - 1);
  stack::top = saved;
  args[0] = result;
  return result;
}

// Components are checked in order; the first negative one is refused.
void check_components(Cell* args, int n) {
  for (int i = 0; i < n; i++)
    if (args[i].i2() < 0) fire(err::script_invalid_arg, args + i);
}

Cell as_color(Cell* args) {
  need_integers(args, {"r", "g", "b"});
  check_components(args, 3);
  uint8_t bytes[3] = {static_cast<uint8_t>(args[0].i2()), static_cast<uint8_t>(args[1].i2()),
                      static_cast<uint8_t>(args[2].i2())};
  tuple::make_at(args, bytes, 3);
  return args[0];
}

// The components overlap: a large one spills into the bytes after it.
Cell as_ipv4(Cell* args) {
  need_integers(args, {"a", "b", "c", "d"});
  check_components(args, 4);
  uint32_t w = static_cast<uint32_t>(args[0].i2()) | (static_cast<uint32_t>(args[1].i2()) << 8) |
               (static_cast<uint32_t>(args[2].i2()) << 16) | (static_cast<uint32_t>(args[3].i2()) << 24);
  uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                      static_cast<uint8_t>(w >> 24)};
  tuple::make_at(args, bytes, 4);
  return args[0];
}

// Counts within the binary only: a position past its tail, or in another
// binary, counts no further than the tail.
Cell count_chars(Cell* args) {
  need(args, 0, T_BINARY, "start");
  need(args, 1, T_BINARY, "pos");
  int32_t from = args[0].head() < 0 ? 0 : args[0].head();
  int32_t to = args[1].head();
  SeriesBuffer* b = memory::buffer(args[0].node());
  int32_t tail = static_cast<int32_t>(b->length());
  if (args[1].node() != args[0].node() || to > tail) to = tail;
  const uint8_t* bytes = b->data();
  int32_t n = 0;
  for (int32_t i = from; i < to; n++) {
    int32_t len = unicode::utf8_seq_length(bytes[i]);
    i += len > 0 ? len : 1;
  }
  Cell r;
  return *make_integer(&r, n);
}

Cell stack_size_q(Cell*) {
  Cell r;
  return *make_integer(&r, static_cast<int32_t>(stack::top - stack::bottom));
}

// The routine's own argument, the last cell, is outside the range.
Cell pick_stack(Cell* args) {
  need(args, 0, T_INTEGER, "idx");
  int32_t idx = args[0].i2();
  int32_t size = static_cast<int32_t>(stack::top - stack::bottom);
  if (idx > 0 && idx < size) args[0] = stack::bottom[idx - 1];
  else make_none(args);
  return args[0];
}

Cell frame_index_q(Cell* args) {
  Cell r;
  return *make_integer(&r, static_cast<int32_t>(stack::index_of(args)));
}

Cell collect_calls(Cell* args) {
  need(args, 0, T_BLOCK, "blk");
  Root blk(args[0]);
  stack::collect_calls(blk);
  make_unset(args);
  return args[0];
}

Cell tracing_q(Cell*) {
  Cell r;
  return *make_logic(&r, interpreter::tracing());
}

Cell write_stdout(Cell* args) {
  Root data(args[0]);
  if (data->is(T_BINARY)) {
    SeriesBuffer* b = memory::buffer(data->node());
    int32_t head = data->head() < 0 ? 0 : data->head();
    int32_t len = static_cast<int32_t>(b->length()) - head;
    if (len > 0) console_out::write(b->data() + head, static_cast<uint32_t>(len), 1, false);
  } else {
    Cell* saved = stack::top;
    Root text(data->is(T_STRING) ? data.cell : *actions::mold_value(data, false, false, false, actions::NO_LIMIT));
    std::string out;
    unicode::to_utf8(text, out);
    stack::top = saved;
    // UTF-8 bytes as they are: the writer's 1-byte unit passes each byte.
    console_out::write(reinterpret_cast<const uint8_t*>(out.data()), static_cast<uint32_t>(out.size()), 1, false);
  }
  console_out::flush();
  make_unset(args);
  return args[0];
}

struct RoutineDef {
  const char* word;
  const char* spec;
  routine::Body body;
  int32_t return_type;
};

const RoutineDef k_routines[] = {
    {"quit-return",
     "\"Stops evaluation and exits the program with a given status\" status [integer!] \"Process termination value to return\"",
     quit_return, -1},
    {"set-quiet",
     "\"Set an object's field to a value without triggering eventual object's events\" word [any-type!] value [any-type!] return: [any-type!]",
     set_quiet, -1},
    {"set-slot-quiet",
     "\"Set a value in series without triggering eventual owner's events\" series [any-type!] value [any-type!]",
     set_slot_quiet, -1},
    {"shift-right", "\"Shift bits to the right\" data [integer!] bits [integer!]", shift_right, T_INTEGER},
    {"shift-left", "\"Shift bits to the left\" data [integer!] bits [integer!]", shift_left, T_INTEGER},
    {"shift-logical", "\"Shift bits to the right (unsigned)\" data [integer!] bits [integer!]", shift_logical,
     T_INTEGER},
    {"last-lf?", "\"Internal Use Only\" return: [logic!]", last_lf_q, T_LOGIC},
    {"get-current-dir", "\"Returns the platform's current directory for the process\"", get_current_dir, -1},
    {"set-current-dir", "\"Sets the platform's current process directory\" path [file!]", set_current_dir, -1},
    {"create-dir", "\"Create the given directory\" path [file!]", create_dir, -1},
    {"exists?", "\"Returns TRUE if the file exists\" path [file!] return: [logic!]", exists_q, T_LOGIC},
    {"os-info", "\"Returns detailed operating system version information\"", os_info, -1},
    {"as-color", "\"Combine R, G and B values into a tuple\" r [integer!] g [integer!] b [integer!]", as_color, -1},
    {"as-ipv4", "\"Combine a, b, c and d values into a tuple\" a [integer!] b [integer!] c [integer!] d [integer!]",
     as_ipv4, -1},
    {"as-rgba",
     "\"Combine R, G, B and A color components into a tuple\" r [integer!] g [integer!] b [integer!] a [integer!]",
     as_ipv4, -1},
    {"count-chars",
     "\"Count UTF-8 encoded characters between two positions in a binary series\" start [binary!] pos [binary!] return: [integer!]",
     count_chars, T_INTEGER},
    {"stack-size?", "return: [integer!]", stack_size_q, T_INTEGER},
    {"pick-stack", "idx [integer!]", pick_stack, -1},
    {"frame-index?", "return: [integer!]", frame_index_q, T_INTEGER},
    {"collect-calls", "blk [block!]", collect_calls, -1},
    {"tracing?", "return: [logic!]", tracing_q, T_LOGIC},
    {"write-stdout", "\"Write data to STDOUT\" data [any-type!]", write_stdout, -1},
};

}  // namespace

void define_routines() {
  for (const RoutineDef& r : k_routines) natives::bind_routine(r.word, r.spec, r.body, r.return_type, true);
}

}  // namespace vyn::boot
