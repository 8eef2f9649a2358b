// The console's line editor (`terminal`): reads one line for `ask` and
// `input`.
//
// On a terminal it edits in raw mode (platform/terminal.h) with a history
// and TAB completion, and draws the prompt and the line itself with cursor
// sequences relative to where the prompt began, so a line wider than the
// window wraps over several rows and scrolling never confuses it. Raw mode
// lasts for one edit only and is restored on every way out of it.
//
// Standard input that is not a terminal is read as UTF-8 lines with no
// prompt; once it has ended every read gives an empty line at once and
// `ended()` answers true, so the console loop can end.
//
// The line being edited lives in C++ during the edit and is written into the
// `ask` string at the end; the history block and that string are held in
// collector roots between `_set-buffer-history` and `_read-input`.
#pragma once
#include "runtime/cell.h"

namespace vyn::console::terminal {

// Binds the editor's routines (`_set-buffer-history`, `_read-input`,
// `_terminate-console`, `input-stdin`, `read-stdin`) and registers its roots.
void init();

// The body of `system/console/init`: sets the window title, records whether
// standard input is a terminal, and sets `system/console/size`.
Cell console_init(Cell* args);

// Standard input is not a terminal and has ended.
bool ended();

}  // namespace vyn::console::terminal
