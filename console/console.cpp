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

// `init` of the engine object console.vyn made.
void bind_init_field() {
  natives::set_routine_field("system/console/init:", "\"Prepares the console\" str [string!]",
                             terminal::console_init);
}

}  // namespace

void init() {
  terminal::init();
  interpreter::halt_hook = raise_halt;
  natives::bind_routine("_console-halt", "armed? [logic!]", halt_arm);
  natives::bind_routine("_console-input-ended?", "", input_ended);
  natives::bind_routine("_console-settings-dir", "", settings_dir);
  natives::bind_routine("_console-write-settings", "dir [file!] file [file!] text [string!]", write_settings);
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
