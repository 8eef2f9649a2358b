// The system natives: the bridge from the language to the operating system
// (local paths, sleeping, the environment, the clock, opening documents)
// and to the runtime's services (checksums, processes, compression, the
// collector).
//
// Every native checks its arguments completely (types, method words,
// refinement combinations) before it asks a service, so a call that cannot
// succeed fails the same way whether or not the service is there. The
// checksum, process and compression services come with the services floor;
// until they are installed the natives that need them raise internal
// not-done naming the service (file::missing_service).
//
// Text crossing to the system is UTF-8. What the system gives back goes
// through file::load_os_text, so a name or value that is not UTF-8 reads
// with U+FFFD instead of failing.
#include <cmath>
#include <string>

#include "datatypes/date.h"
#include "datatypes/file.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "platform/platform.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace vyn::natives {

namespace {

inline Cell* arg(int32_t i) { return stack::arguments + i; }
inline bool present(int32_t ref) { return ref >= 0; }

[[noreturn]] void fire_copy(uint16_t code, const Cell* a1, const Cell* a2 = nullptr) {
  Root r1(*a1);
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  fire(code, r1, a2 ? r2.get() : nullptr);
}

// The text of a string-like value from its head, or of a word's symbol.
std::string name_text(Cell* v) {
  if (is_any_string(v->type())) {
    std::string s;
    unicode::to_utf8(v, s);
    return s;
  }
  return std::string(symbol::text(v->w2));
}

// The index of the method word among the names (compared through their
// canonical symbols, so case does not matter), or -1.
int32_t method_index(const Cell* word, std::initializer_list<const char*> names) {
  uint32_t s = symbol::resolve(word->w2);
  int32_t i = 0;
  for (const char* n : names) {
    if (symbol::resolve(symbol::make(n)) == s) return i;
    i++;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Local paths and sleeping

// to-local-file path [file! string!] /full
void to_local_file_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_TO_LOCAL_FILE, refs);
  Root path(*arg(0)), out;
  string::rs_make_at(out, static_cast<uint32_t>(string::rs_length(path)));
  file::to_local_path(path, out, present(refs[0]));
  *stack::arguments = out.cell;
}

// wait value [number! time! block! none!] /all
void wait_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_WAIT, refs);
  Cell* v = arg(0);
  double seconds;
  switch (v->type()) {
    case T_INTEGER: seconds = v->i2(); break;
    case T_FLOAT:
    case T_TIME: seconds = v->f(); break;
    default: fire_copy(err::script_invalid_arg, v);  // events are not waited for
  }
  platform::sleep_seconds(seconds);
  make_none(stack::arguments);
}

// ---------------------------------------------------------------------------
// Services not built yet: arguments checked, then the service named

// script invalid-refine-arg naming the word `with` and the offending value.
[[noreturn]] void fire_with_misuse(const Cell* value) {
  Cell with = vyn::refs::with;
  with.header = T_WORD;
  fire_copy(err::script_invalid_refine_arg, &with, value);
}

// Method numbers of the digest service, in the order of the words below.
enum ChecksumMethod { M_TCP, M_CRC32, M_MD5, M_SHA1, M_SHA256, M_SHA384, M_SHA512, M_ADLER32, M_HASH };

// checksum data [binary! string! file!] method [word!] /with spec [any-string! binary! integer!]
void checksum_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CHECKSUM, refs);
  Cell* data = arg(0);
  Cell* method = arg(1);
  uint8_t dt = data->type();
  if (dt != T_BINARY && dt != T_STRING && dt != T_FILE) fire_copy(err::script_invalid_arg, data);
  int32_t m = method_index(
      method, {"tcp", "crc32", "md5", "sha1", "sha256", "sha384", "sha512", "adler32", "hash"});
  if (m < 0) fire_copy(err::script_invalid_arg, method);
  bool plain_sum = m == M_TCP || m == M_CRC32 || m == M_ADLER32;
  if (present(refs[0])) {
    Cell* spec = arg(refs[0]);
    if (plain_sum) fire_with_misuse(method);
    uint8_t st = spec->type();
    if (st == T_BINARY || st == T_STRING) {
      if (m == M_HASH) fire_with_misuse(spec);
    } else if (st != T_INTEGER) {
      fire_copy(err::script_invalid_arg, spec);
    }
  } else if (m == M_HASH) {
    fire_with_misuse(method);
  }
  if (dt == T_FILE && !file::io.read) file::missing_service("file services");
  file::missing_service("checksums");
}

// call cmd [string! file!] /wait /show /console /shell /input in /output out /error err
void call_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CALL, refs);
  if (string::rs_length(arg(0)) == 0) {
    make_integer(stack::arguments, 0);
    return;
  }
  file::missing_service("processes");
}

// compress data [any-string! binary!] method [word!]
void compress_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_COMPRESS, refs);
  if (method_index(arg(1), {"zlib", "deflate", "gzip"}) < 0) fire_copy(err::script_invalid_arg, arg(1));
  file::missing_service("compression");
}

// decompress data [binary!] method [word!] /size sz [integer!]
void decompress_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_DECOMPRESS, refs);
  if (method_index(arg(1), {"zlib", "deflate", "gzip"}) < 0) fire_copy(err::script_invalid_arg, arg(1));
  file::missing_service("compression");
}

// ---------------------------------------------------------------------------
// The environment

// set-env var [any-string! any-word!] value [string! none!]
void set_env_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SET_ENV, refs);
  Cell* var = arg(0);
  Cell* value = arg(1);
  std::string name = name_text(var);
  // A name the environment cannot hold would be dropped or cut short.
  if (!platform::env_name_ok(name)) fire_copy(err::script_invalid_arg, var);
  bool done;
  if (value->is(T_NONE)) {
    done = platform::set_env(name, std::nullopt);
  } else {
    std::string text;
    unicode::to_utf8(value, text);
    done = platform::set_env(name, std::string_view(text));
  }
  if (!done) fire_copy(err::script_invalid_arg, value);
  *stack::arguments = *value;
}

// get-env var [any-string! any-word!]
void get_env_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_GET_ENV, refs);
  std::optional<std::string> v = platform::get_env(name_text(arg(0)));
  if (!v) {
    make_none(stack::arguments);
    return;
  }
  Cell* saved = stack::top;
  Cell s = *file::load_os_text(v->data(), v->size(), nullptr);
  stack::top = saved;
  *stack::arguments = s;
}

// list-env: a map! of name to value.
void list_env_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_LIST_ENV, refs);
  auto vars = platform::list_env();
  Cell* saved = stack::top;
  Root pairs;
  make_series_cell(pairs, T_BLOCK, memory::make_cells(static_cast<uint32_t>(vars.size() * 2 + 2)));
  for (const auto& [name, value] : vars) {
    Root n(*file::load_os_text(name.data(), name.size(), nullptr));
    Root v(*file::load_os_text(value.data(), value.size(), nullptr));
    stack::top = saved;
    *memory::alloc_tail_cell(pairs->node()) = n.cell;
    *memory::alloc_tail_cell(pairs->node()) = v.cell;
  }
  stack::top = saved;
  map::make_at(stack::arguments, pairs, 0);
}

// ---------------------------------------------------------------------------
// The clock

// now /year /month /day /time /zone /date /weekday /yearday /precise /utc
void now_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_NOW, refs);
  enum { R_YEAR, R_MONTH, R_DAY, R_TIME, R_ZONE, R_DATE, R_WEEKDAY, R_YEARDAY, R_PRECISE, R_UTC };
  int32_t given = 0;
  for (int32_t r = R_YEAR; r <= R_PRECISE; r++) given += present(refs[r]);
  if (given > 1 && !(present(refs[R_TIME]) && present(refs[R_PRECISE]))) fire(err::script_bad_refines);

  platform::CalendarTime t = platform::now(present(refs[R_UTC]), present(refs[R_PRECISE]));
  Cell* out = stack::arguments;
  *out = Cell{T_DATE, 0, 0, 0};
  if (present(refs[R_DATE])) {
    date::make_at(out, t.year, t.month, t.day, 0, 0, 0, false);
    return;
  }
  date::make_at_offset(out, t.year, t.month, t.day, t.seconds, t.zone_minutes);
  struct { int32_t ref; date::Field field; } const fields[] = {
      {R_YEAR, date::F_YEAR}, {R_MONTH, date::F_MONTH},     {R_DAY, date::F_DAY},
      {R_ZONE, date::F_ZONE}, {R_TIME, date::F_TIME},       {R_WEEKDAY, date::F_WEEKDAY},
      {R_YEARDAY, date::F_YEARDAY},
  };
  for (const auto& f : fields) {
    if (!present(refs[f.ref])) continue;
    Cell d = *out;
    date::get_field(&d, f.field, out);
    return;
  }
}

// ---------------------------------------------------------------------------
// Documents and the collector

// browse url [url! file!]: the opener gets a url as written (percent-
// encoded) and a file as its local path.
void browse_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_BROWSE, refs);
  Root target(*arg(0)), text;
  string::rs_make_at(text, 64);
  if (target->is(T_FILE)) file::to_local_path(target, text, false);
  else url::encode(target, text, 0);
  std::string s;
  unicode::to_utf8(text, s);
  // The opener not starting is a failure to report, not a silent success.
  if (platform::open_document(s) != 0) fire(err::access_cannot_open, target);
  make_unset(stack::arguments);
}

// recycle /on /off
void recycle_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_RECYCLE, refs);
  if (present(refs[0]) || present(refs[1])) {
    collector::active = present(refs[0]);
    make_unset(stack::arguments);
    return;
  }
  collector::recycle(stack::arguments);
}

// ---------------------------------------------------------------------------
// Table

const Definition k_system[] = {
    {N_TO_LOCAL_FILE, "to-local-file",
     R"~(["Gives the local (system) form of a file path"
         path [file! string!]
         /full "Put the current directory in front of a relative path"
         return: [string!]])~",
     to_local_file_},
    {N_WAIT, "wait",
     R"~(["Sleeps for a number of seconds or a time; never waits for events"
         value [number! time! block! none!] "Only integer!, float! and time! are accepted"
         /all "No effect"
         return: [none!]])~",
     wait_},
    {N_CHECKSUM, "checksum",
     R"~(["Computes a checksum, a digest or an HMAC"
         data [binary! string! file!]
         method [word!] "tcp crc32 adler32 md5 sha1 sha256 sha384 sha512 hash"
         /with "HMAC key, or the table size for hash"
           spec [any-string! binary! integer!]
         return: [integer! binary!]])~",
     checksum_},
    {N_SET_ENV, "set-env",
     R"~(["Sets an environment variable; none removes it"
         var [any-string! any-word!]
         value [string! none!]
         return: [string! none!]])~",
     set_env_},
    {N_GET_ENV, "get-env",
     R"~(["Gives the value of an environment variable, or none when it is not set"
         var [any-string! any-word!]
         return: [string! none!]])~",
     get_env_},
    {N_LIST_ENV, "list-env",
     R"~(["Gives every environment variable as a map of name to value"
         return: [map!]])~",
     list_env_},
    {N_NOW, "now",
     R"~(["Gives the current date and time"
         /year "The year only"
         /month "The month only"
         /day "The day of the month only"
         /time "The time of day only"
         /zone "The time zone offset only"
         /date "The date only, without time or zone"
         /weekday "The day of the week (Monday is 1)"
         /yearday "The day of the year (1 January is 1)"
         /precise "With the fraction of the second"
         /utc "In UTC instead of the local zone"
         return: [date! time! integer!]])~",
     now_},
    {N_CALL, "call",
     R"~(["Runs a system command; 0 if success, -1 if error, or a process ID"
         cmd [string! file!]
         /wait "Wait for the command to end"
         /show "Show its window"
         /console "Run it in the console"
         /shell "Run it through the system shell"
         /input "Give it standard input" in [string! file! binary!]
         /output "Capture its standard output" out [string! file! binary!]
         /error "Capture its standard error" err [string! file! binary!]
         return: [integer!]])~",
     call_},
    {N_BROWSE, "browse",
     R"~(["Opens a url or a file with the desktop's opener"
         url [url! file!]])~",
     browse_},
    {N_COMPRESS, "compress",
     R"~(["Compresses data"
         data [any-string! binary!]
         method [word!] "zlib deflate gzip"
         return: [binary!]])~",
     compress_},
    {N_DECOMPRESS, "decompress",
     R"~(["Decompresses data"
         data [binary!]
         method [word!] "zlib deflate gzip"
         /size "The size of the decompressed data, when known"
           sz [integer!]
         return: [binary!]])~",
     decompress_},
    {N_RECYCLE, "recycle",
     R"~(["Runs a full garbage collection and gives the bytes in use"
         /on "Switch the collector on"
         /off "Switch the collector off"
         return: [integer! unset!]])~",
     recycle_},
};

}  // namespace

void register_system() {
  for (const Definition& d : k_system) define_checked(d);
}

}  // namespace vyn::natives
