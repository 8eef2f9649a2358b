// Start-up driver: runs the boot library in its order, then hands over to
// the console engine (console/, library/console.vyn).
#pragma once
#include <cstddef>
#include <string>

#include "runtime/cell.h"

namespace vyn::driver {

constexpr const char* VERSION = "0.1.0";

// Scans and evaluates UTF-8 text under a try frame. Answers false when an
// error escaped; `result` receives the value (or the error!).
bool eval_text(const std::string& text, Cell* result);

// Appends the console's rendering of a result: nothing for unset!, the
// "*** " lines and a blank line for an error!, else "== " and the value
// molded (float! formed), cut to `width` - 3 characters with "...".
void render_result(Cell* value, std::string& out, int width);

// Runs the boot prelude (the infix operators), then the type converters.
void run_prelude();

// The library files' names in the boot order; null past the last.
const char* boot_order(size_t i);
// A library file's text without its `Vyn [...]` header.
std::string library_body(const std::string& text);

// The console: runs a command-line script or the read-eval-print loop;
// answers the process status.
int launch_console();

void write_out(const std::string& text);

}  // namespace vyn::driver
