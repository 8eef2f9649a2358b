#include "boot/driver.h"

#include "boot/boot_image.h"

#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "console/console.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "library/embedded.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/print_hooks.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::driver {

namespace {

const Cell kBody{T_WORD, 0, 0, 0xFFFFFFFFu};

// A script's text after its `Vyn [...]` header, when it has one.
std::string strip_header(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) i++;
  if (text.compare(i, 3, "Vyn") != 0) return text;
  size_t j = i + 3;
  while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) j++;
  if (j >= text.size() || text[j] != '[') return text;
  // Skip the header block by scanning one value from it.
  Root hdr;
  int32_t consumed = 0;
  lexer::Options opt;
  opt.one = true;
  opt.consumed = &consumed;
  uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, [&] {
    lexer::scan(hdr, reinterpret_cast<const uint8_t*>(text.data() + j), text.size() - j, opt);
  });
  if (c) {
    system.thrown = 0;
    return text;
  }
  return text.substr(j + static_cast<size_t>(consumed));
}

}  // namespace

void write_out(const std::string& text) {
  if (text.empty()) return;
  Root s;
  make_series_cell(s, T_STRING, unicode::load_utf8(reinterpret_cast<const uint8_t*>(text.data()),
                                                   static_cast<uint32_t>(text.size())));
  print_hooks::emit(s, false);
}

bool eval_text(const std::string& text, Cell* result) {
  Cell* base_top = stack::top;
  stack::open_try_frame(&kBody)->header |= stack::KEEP_STACK;
  uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, [&] {
    Root code;
    lexer::scan(code, reinterpret_cast<const uint8_t*>(text.data()), text.size(), lexer::Options{});
    interpreter::eval_block(code, true);
  });
  bool ok;
  if (c == exits::ERROR) {
    system.thrown = 0;
    *result = *(stack::top - 1);
    error::capture_stack(result);
    ok = false;
  } else if (c) {
    // A break, return or throw with nowhere to go: nothing above can catch it.
    runtime_error(rterr::no_catch);
  } else {
    *result = *stack::arguments;
    stack::unwind_drop();
    ok = true;
  }
  stack::top = base_top;
  return ok;
}

void render_result(Cell* value, std::string& out, int width) {
  Root v(*value);
  if (v->type() == T_UNSET) return;
  Cell* saved = stack::top;
  if (v->type() == T_ERROR) {
    Cell* s = actions::form_value(v);
    unicode::to_utf8(s, out);
    out += "\n\n";
    stack::top = saved;
    return;
  }
  int32_t limit = width > 3 ? width - 3 : 1;
  Cell* s = v->type() == T_FLOAT ? actions::form_value(v, limit + 1) : actions::mold_value(v, false, false, false, limit + 1);
  std::string text;
  unicode::to_utf8(s, text);
  stack::top = saved;
  // Cut by characters, not bytes.
  size_t chars = 0, cut = std::string::npos;
  for (size_t i = 0; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == static_cast<size_t>(limit)) { cut = i; break; }
      chars++;
    }
  }
  out += "== ";
  if (cut != std::string::npos) {
    text.resize(cut);
    text += "...";
  }
  out += text;
  out += "\n";
}

namespace {
// Evaluates a library file's block under a try frame, as eval_text does text.
bool eval_code(Cell* code, Cell* result) {
  Cell* base_top = stack::top;
  stack::open_try_frame(&kBody)->header |= stack::KEEP_STACK;
  uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, [&] { interpreter::eval_block(code, true); });
  bool ok = c == 0;
  if (c == exits::ERROR) {
    system.thrown = 0;
    *result = *(stack::top - 1);
    error::capture_stack(result);
  } else if (c) {
    runtime_error(rterr::no_catch);
  } else {
    *result = *stack::arguments;
    stack::unwind_drop();
  }
  stack::top = base_top;
  return ok;
}

// The status of a start-up that could not complete.
constexpr int STARTUP_FAILURE_STATUS = 1;
}  // namespace

void run_library(const char* name) {
  Root r;
  Root code;
  bool ok;
  // The boot image's block when the executable has one, else the text.
  if (boot_image::load(name, code)) {
    ok = eval_code(code, r);
  } else {
    const char* text = library::find(name);
    if (!text) return;
    ok = eval_text(strip_header(text), r);
  }
  if (ok) {
    // The start-up steps run under a try frame of their own.
    Cell* base_top = stack::top;
    stack::open_try_frame(&kBody);
    uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, [&] { natives::run_library_steps(name); });
    if (c) {
      system.thrown = 0;
      r.cell = *(stack::top - 1);
      ok = false;
    } else {
      stack::unwind_drop();
    }
    stack::top = base_top;
  }
  if (!ok) {
    std::string out = std::string("*** Boot library ") + name + ":\n";
    render_result(r, out, 200);
    write_out(out);
    std::exit(STARTUP_FAILURE_STATUS);
  }
}

// The boot script's order: each library file runs once, top to bottom, in
// this order, before the console or a script starts. A file of the list
// that is not in the executable is skipped.
const char* const kBootOrder[] = {
    "boot",         // constants, typesets, colour names
    "prelude",      // infix operators the files below already use
    "core",         // core library functions
    "types",        // type converters
    "series",       // series and object functions
    "math",         // math and timing functions
    "files",        // files and paths
    "load-save",    // load and save
    "script",       // boot arguments and script files
    "thru",         // the remote-file cache
    "system",       // the system object
    "operators",    // the operators in their final order
    "codecs",       // system/codecs entries
    "codecs-image", // the image codecs of system/codecs
    "reactivity",   // reactive relations
    "url",          // the URL parser
    "preprocessor", // the preprocessor and its macros
    "console",      // the console script's top level
};

void run_prelude() {
  // The console's routines exist before the library, which calls them.
  console::init();
  // The library keeps nearly all it makes: a collection meanwhile would walk
  // the whole heap to free little. The first comes with the script's own
  // allocations.
  CollectorPause paused;
  for (const char* name : kBootOrder) run_library(name);
}

const char* boot_order(size_t i) { return i < std::size(kBootOrder) ? kBootOrder[i] : nullptr; }

std::string library_body(const std::string& text) { return strip_header(text); }

int launch_console() { return console::launch(); }

}  // namespace vyn::driver
