// The system natives: the bridge from the language to the operating system
// (local paths, sleeping, the environment, the clock, opening documents)
// and to the runtime's services (checksums, processes, compression, the
// collector).
//
// Every native checks its arguments completely (types, method words,
// refinement combinations) before it asks a service, so a call that cannot
// succeed fails the same way whether or not the service is there. The
// checksum and compression services come with the services floor
// (engine/service_hooks.h); until they are installed the natives that need
// them raise internal not-done naming the service. Processes are started
// through platform/process.h.
//
// Text crossing to the system is UTF-8. What the system gives back goes
// through file::load_os_text, so a name or value that is not UTF-8 reads
// with U+FFFD instead of failing.
#include <cmath>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/date.h"
#include "datatypes/file.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "engine/service_hooks.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace vyn::service_hooks {
Hooks hooks;
}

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
// Checksums, compression and processes

// script invalid-refine-arg naming the word `with` and the offending value.
[[noreturn]] void fire_with_misuse(const Cell* value) {
  Cell with = vyn::refs::with;
  with.header = T_WORD;
  fire_copy(err::script_invalid_refine_arg, &with, value);
}

// The bytes a value stands for: a binary's from its head, any string's
// text from its head as UTF-8. `held` keeps converted text; binary bytes are
// read in place, so the caller allocates nothing until it is done with them.
struct ByteView {
  const uint8_t* data;
  size_t size;
};
ByteView bytes_of(Cell* v, std::string& held) {
  if (v->is(T_BINARY)) return {binary::rs_head(v), static_cast<size_t>(binary::rs_length(v))};
  unicode::to_utf8(v, held);
  return {reinterpret_cast<const uint8_t*>(held.data()), held.size()};
}

// A service's bytes as a new binary!, made in the result slot.
void sink_binary(void*, const uint8_t* bytes, size_t n) {
  Cell* saved = stack::top;
  Cell b = *binary::load(bytes, static_cast<int32_t>(n));
  stack::top = saved;
  *stack::arguments = b;
}

template <typename Hook>
Hook need(Hook hook, const char* service) {
  if (!hook) file::missing_service(service);
  return hook;
}

// Method words of the digest service, in the order of the words below.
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
  Cell* key = nullptr;
  if (present(refs[0])) {
    Cell* with_arg = arg(refs[0]);
    if (plain_sum) fire_with_misuse(method);
    uint8_t st = with_arg->type();
    if (st == T_BINARY || st == T_STRING) {
      if (m == M_HASH) fire_with_misuse(with_arg);
      key = with_arg;
    } else if (st == T_INTEGER) {
      // The hash-table checksum does not exist; answering 0 would pass
      // for a result.
      fire(err::internal_not_done);
    } else {
      fire_copy(err::script_invalid_arg, with_arg);
    }
  } else if (m == M_HASH) {
    fire_with_misuse(method);
  }
  if (dt == T_FILE) {
    if (!file::io.read) file::missing_service("file services");
    Cell* contents = file::io.read(data, nullptr, nullptr, true, false);
    *data = *contents;  // the argument slot keeps it rooted
  }
  std::string text, key_text;
  ByteView bytes = bytes_of(data, text);
  if (plain_sum) {
    int sum = m == M_TCP ? service_hooks::S_TCP : m == M_CRC32 ? service_hooks::S_CRC32 : service_hooks::S_ADLER32;
    uint32_t v = need(service_hooks::hooks.sum, "checksums")(sum, bytes.data, bytes.size);
    make_integer(stack::arguments, static_cast<int32_t>(v));
    return;
  }
  ByteView k{nullptr, 0};
  if (key) k = bytes_of(key, key_text);
  uint8_t out[64];
  size_t n = need(service_hooks::hooks.digest, "digests")(m - M_MD5, bytes.data, bytes.size,
                                                           key ? k.data : nullptr, k.size, out);
  // FIPS-restricted systems refuse some digests: say so rather than give
  // a made-up value.
  if (n == 0) fire_copy(err::internal_not_here, method);
  sink_binary(nullptr, out, n);
}

// A process stream argument: string! as UTF-8 bytes, binary! as is, file!
// as its local path.
void stream_of(Cell* v, platform::ProcessStream& s, bool capture) {
  if (v->is(T_FILE)) {
    Root path(*v), local;
    string::rs_make_at(local, static_cast<uint32_t>(string::rs_length(path)));
    file::to_local_path(path, local, false);
    unicode::to_utf8(local, s.data);
    s.kind = platform::ProcessStream::file;
    return;
  }
  s.kind = platform::ProcessStream::bytes;
  if (capture) return;
  ByteView b = bytes_of(v, s.data);
  if (v->is(T_BINARY)) s.data.assign(reinterpret_cast<const char*>(b.data), b.size);
}

// Captured bytes go in front of what the target holds from its head: a
// string! gets them as UTF-8 text with CR LF and lone CR made LF.
void deliver(Cell* target, const std::string& bytes) {
  if (bytes.empty() || target->is(T_FILE)) return;
  Cell* saved = stack::top;
  Root t(*target), got;
  if (target->is(T_BINARY)) {
    binary::load_raw(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), nullptr);
    got.cell = *(stack::top - 1);
    stack::top = saved;
    binary::append(t, got, -1, false, 1, false);
    return;
  }
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i++) {
    char c = bytes[i];
    if (c == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') i++;
      c = '\n';
    }
    text += c;
  }
  got.cell = *file::load_os_text(text.data(), text.size(), nullptr);
  stack::top = saved;
  string::insert(t, got, -1, false, 1, false);
}

// call cmd [string! file!] /wait /show /console /shell /input in /output out /error err
void call_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CALL, refs);
  enum { R_WAIT, R_SHOW, R_CONSOLE, R_SHELL, R_INPUT, R_OUTPUT, R_ERROR };
  Cell* cmd = arg(0);
  if (string::rs_length(cmd) == 0) {
    make_integer(stack::arguments, 0);
    return;
  }
  platform::ProcessRequest rq;
  if (cmd->is(T_FILE)) {
    platform::ProcessStream program;
    stream_of(cmd, program, false);
    rq.command = std::move(program.data);
    rq.single_program = true;
  } else {
    unicode::to_utf8(cmd, rq.command);
  }
  rq.wait = present(refs[R_WAIT]);
  rq.console = present(refs[R_CONSOLE]);
  rq.shell = present(refs[R_SHELL]);
  if (present(refs[R_INPUT])) stream_of(arg(refs[R_INPUT]), rq.input, false);
  if (present(refs[R_OUTPUT])) stream_of(arg(refs[R_OUTPUT]), rq.output, true);
  if (present(refs[R_ERROR])) stream_of(arg(refs[R_ERROR]), rq.error, true);

  platform::ProcessResult rs;
  platform::run_process(rq, rs);
  switch (rs.failure) {
    case platform::ProcessResult::ok: break;
    case platform::ProcessResult::not_found: fire_copy(err::access_cannot_open, cmd);
    case platform::ProcessResult::bad_command: fire_copy(err::script_invalid_arg, cmd);
    case platform::ProcessResult::output_file: fire_copy(err::access_cannot_open, arg(refs[R_OUTPUT]));
    case platform::ProcessResult::error_file: fire_copy(err::access_cannot_open, arg(refs[R_ERROR]));
    case platform::ProcessResult::input_file:
    case platform::ProcessResult::system: make_integer(stack::arguments, -1); return;
  }
  if (present(refs[R_OUTPUT])) deliver(arg(refs[R_OUTPUT]), rs.output);
  if (present(refs[R_ERROR])) deliver(arg(refs[R_ERROR]), rs.error);
  make_integer(stack::arguments, static_cast<int32_t>(rs.value));
}

// compress data [any-string! binary!] method [word!]
void compress_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_COMPRESS, refs);
  int32_t m = method_index(arg(1), {"zlib", "deflate", "gzip"});
  if (m < 0) fire_copy(err::script_invalid_arg, arg(1));
  std::string text;
  ByteView in = bytes_of(arg(0), text);
  int r = need(service_hooks::hooks.compress, "compression")(m, in.data, in.size, sink_binary, nullptr);
  if (r != service_hooks::OK) fire(err::internal_no_memory);
}

// decompress data [binary!] method [word!] /size sz [integer!]
void decompress_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_DECOMPRESS, refs);
  int32_t m = method_index(arg(1), {"zlib", "deflate", "gzip"});
  if (m < 0) fire_copy(err::script_invalid_arg, arg(1));
  size_t hint = 0;
  if (present(refs[0]) && arg(refs[0])->i2() > 0) hint = static_cast<size_t>(arg(refs[0])->i2());
  Cell* data = arg(0);
  int r = need(service_hooks::hooks.decompress, "compression")(
      m, binary::rs_head(data), static_cast<size_t>(binary::rs_length(data)), hint, sink_binary, nullptr);
  if (r == service_hooks::DATA_ERROR) fire_copy(err::script_invalid_data, arg(1));
  if (r != service_hooks::OK) fire(err::internal_no_memory);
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
