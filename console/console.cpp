// The console's C++ side: the routines library/console.vyn calls, the halt
// request raised from an interrupt, and the launch the process entry runs.
//
// The engine itself is Vyn code (library/console.vyn). What lives here is
// what Vyn cannot do: the line editor (console/terminal.cpp), arming the
// interrupt while an evaluation runs, the settings file's private write, and
// the stand-ins the console needs until the system object and the file
// services exist (each is used by console.vyn only while the real word is
// missing).
#include "console/console.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/terminal.h"
#include "datatypes/block.h"
#include "datatypes/file.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::console {

namespace {

// Permissions of the settings folder and file: the history can hold secrets.
constexpr mode_t kSettingsDirMode = 0700;
constexpr mode_t kSettingsFileMode = 0600;

Cell unset_cell() { return Cell{T_UNSET, 0, 0, 0}; }

std::string utf8_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// Evaluates Vyn source text; the value is left in `out`.
void eval_source(const char* text, Cell* out) {
  Root code;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text), std::strlen(text), code);
  Cell* t = stack::top;
  interpreter::eval_block(code, false);
  if (exit_pending()) return;
  *out = *t;
  stack::top = t;
}

// The interpreter saw an interrupt: the console's halt request.
void raise_halt() {
  Root r;
  eval_source("throw/name 'halt-request 'console", r);
}

// _console-halt armed? : arms the interrupt while try-do evaluates.
Cell halt_arm(Cell* args) {
  platform::terminal::arm_halt(is_truthy(&args[0]));
  if (!is_truthy(&args[0])) platform::terminal::interrupted = 0;
  return unset_cell();
}

Cell input_ended(Cell*) {
  Cell r;
  return *make_logic(&r, terminal::ended());
}

Cell popped(Cell* pushed) {
  Cell c = *pushed;
  stack::top = pushed;
  return c;
}

// _console-settings-dir: the settings folder, $XDG_CONFIG_HOME/vyn/ (else
// ~/.config/vyn/), or none without a home.
Cell settings_dir(Cell*) {
  std::string d = platform::config_dir();
  if (d.empty()) return Cell{T_NONE, 0, 0, 0};
  d += "/vyn/";
  return popped(file::from_local_path(d.data(), d.size()));
}

std::string local_path(Cell* f) {
  Root target;
  string::rs_make_at(target, 64);
  Root path(*f);
  file::to_local_path(path, target, false);
  return utf8_of(target);
}

bool make_dirs(const std::string& dir) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); i++) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      part = dir.substr(0, i);
      if (mkdir(part.c_str(), kSettingsDirMode) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st{};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// _console-write-settings dir file text: the folder is made when missing;
// the text goes to a private temporary file in it that then replaces the
// settings file, so a failed write never leaves half a file. Answers false
// when any step fails.
Cell write_settings(Cell* args) {
  Cell r;
  if (!args[0].is(T_FILE) || !args[1].is(T_FILE) || !args[2].is(T_STRING)) return *make_logic(&r, false);
  std::string dir = local_path(&args[0]), path = local_path(&args[1]), text = utf8_of(&args[2]);
  if (!make_dirs(dir)) return *make_logic(&r, false);
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return *make_logic(&r, false);
  bool ok = fchmod(fd, kSettingsFileMode) == 0;
  const char* p = text.data();
  size_t left = text.size();
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return *make_logic(&r, ok);
}

// ---------------------------------------------------------------- stand-ins
// Used by console.vyn only while the file services and the system object
// are missing.

// _console-read-text file: the file's text (UTF-8, CR LF read as LF);
// access error cannot-open when it cannot be read (a folder included).
Cell read_text(Cell* args) {
  if (!args[0].is(T_FILE)) fire(err::script_invalid_arg, &args[0]);
  std::string path = local_path(&args[0]);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string data;
  bool ok = f != nullptr;
  if (f) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    if (std::ferror(f)) ok = false;
    std::fclose(f);
  }
  if (!ok) fire(err::access_cannot_open, &args[0]);
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < data.size(); i++) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text += data[i];
  }
  return popped(file::load_os_text(text.data(), text.size(), nullptr));
}

// _console-read-dir dir: the names in the folder (folders ending in "/"),
// as file! values; none when it cannot be read.
Cell read_dir(Cell* args) {
  if (!args[0].is(T_FILE)) return Cell{T_NONE, 0, 0, 0};
  std::string path = local_path(&args[0]);
  DIR* d = opendir(path.empty() ? "." : path.c_str());
  if (!d) return Cell{T_NONE, 0, 0, 0};
  Root blk;
  block::make_at(blk, 16);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    std::string full = (path.empty() ? std::string(".") : path) + "/" + name;
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += '/';
    Root f(popped(file::from_local_path(name.data(), name.size())));
    block::append_cell(blk, f);
  }
  closedir(d);
  return blk.cell;
}

// _console-args: the command line's arguments after the program, as strings.
Cell args_block(Cell*) {
  Root blk;
  block::make_at(blk, system.argc > 1 ? system.argc - 1 : 1);
  for (int i = 1; i < system.argc; i++) {
    Root s(popped(file::load_os_text(system.argv[i], std::strlen(system.argv[i]), nullptr)));
    block::append_cell(blk, s);
  }
  return blk.cell;
}

// _console-args-text: the same arguments as one command-line text, an
// argument holding white space or a quote in double quotes.
Cell args_text(Cell*) {
  std::string text;
  for (int i = 1; i < system.argc; i++) {
    std::string a = system.argv[i];
    if (i > 1) text += ' ';
    if (a.empty() || a.find_first_of(" \t\n\"") != std::string::npos) text += '"' + a + '"';
    else text += a;
  }
  return popped(file::load_os_text(text.data(), text.size(), nullptr));
}

// _console-exit status: ends the process.
Cell exit_process(Cell* args) {
  int status = args[0].is(T_INTEGER) ? args[0].i2() : 0;
  console_out::flush();
  std::fflush(stdout);
  platform::terminal::restore();
  heap::free_all();
  std::_Exit(status);
}

// `init` of the engine object console.vyn made. The field is written
// directly: a routine value evaluated in code would be called.
void bind_init_field() {
  Root value(natives::make_routine("\"Prepares the console\" str [string!]", terminal::console_init));
  Cell* sys = context::global_slot(symbol::make("system"));
  if (!sys || !sys->is(T_OBJECT)) return;
  Cell w{T_WORD, 0, symbol::make("console"), 0xFFFFFFFFu};
  Cell* con = object::get_field(sys, &w);
  if (!con || !con->is(T_OBJECT)) return;
  Cell obj = *con;
  Cell iw{T_WORD, 0, symbol::make("init"), 0xFFFFFFFFu};
  if (Cell* slot = object::get_field(&obj, &iw)) *slot = value.cell;
}

}  // namespace

void init() {
  terminal::init();
  interpreter::halt_hook = raise_halt;
  natives::bind_routine("_console-halt", "armed? [logic!]", halt_arm);
  natives::bind_routine("_console-input-ended?", "", input_ended);
  natives::bind_routine("_console-settings-dir", "", settings_dir);
  natives::bind_routine("_console-write-settings", "dir [file!] file [file!] text [string!]", write_settings);
  natives::bind_routine("_console-read-text", "file [file!]", read_text);
  natives::bind_routine("_console-read-dir", "dir [file!]", read_dir);
  natives::bind_routine("_console-args", "", args_block);
  natives::bind_routine("_console-args-text", "", args_text);
  natives::bind_routine("_console-exit", "status [integer!]", exit_process);
  natives::after_library("console", bind_init_field);
}

int launch() {
  Cell* fn = context::global_slot(symbol::make("cli-console-ctx"));
  if (!fn || !fn->is(T_OBJECT)) return 0;
  Root r;
  make_none(r);
  uint32_t code = stack::catch_exits(exits::CATCH_ERRORS, [&] { eval_source("cli-console-ctx/launch", r); });
  if (code == exits::ERROR) {
    // An error nothing in the console caught: printed as the process ends.
    system.thrown = 0;
    Root err(*(stack::top - 1));
    Root blk;
    block::make_at(blk, 1);
    block::append_cell(blk, err);
    Root printer(*context::global_slot(symbol::make("print")));
    Root out;
    interpreter::apply_values(printer, memory::cells(blk->node()), 1, out);
    return -2 & 0xFF;
  }
  if (code) {
    system.thrown = 0;
    return 0;
  }
  return r->is(T_INTEGER) ? r->i2() & 0xFF : 0;
}

}  // namespace vyn::console
