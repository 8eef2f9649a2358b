// The POSIX terminal under the console's line editor: raw mode, key
// decoding, the window size, the cursor position report, and the interrupt
// signal.
//
// Raw mode is entered only for the span of one line edit. The saved mode is
// put back by restore(), at process exit (atexit), and by the handlers of
// the signals that end the process (SIGTERM, SIGHUP, SIGQUIT, SIGINT when no
// evaluation can be halted), which restore it before the signal's default
// action runs again; a terminal is never left raw.
//
// Keys come back as the console's shared key codes: a Unicode code point for
// a character, 13 for Enter, 27 for a lone Escape, the negative codes below
// for the special keys, 0 for a key the editor ignores, -1 at the end of
// input. Everything the terminal sends is read through one buffer, so bytes
// that arrive while the cursor position report is awaited are not lost.
//
// Standard input that is not a terminal is read through the same buffer by
// read_byte(). This layer knows no cell or error of the runtime.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vyn::platform::terminal {

// The shared key codes of the special keys.
enum Key : int32_t {
  KEY_UP = -20, KEY_DOWN = -21, KEY_RIGHT = -22, KEY_LEFT = -23, KEY_END = -24, KEY_HOME = -25,
  KEY_INSERT = -26, KEY_DELETE = -27, KEY_PAGE_UP = -28, KEY_PAGE_DOWN = -29
};

bool stdin_is_terminal();

// Raw mode: no echo, no line discipline, no signal keys (Ctrl-C arrives as
// the key 3), no CR to LF translation. Answers false when standard input is
// not a terminal or its mode cannot be read.
bool enter_raw();
void restore();

// One key; -1 at the end of input or after a read error.
int32_t read_key();

// The window's size in columns and rows; false when the system cannot tell.
bool window_size(int32_t& columns, int32_t& rows);
// Set by SIGWINCH; take_resized() answers it and clears it.
bool take_resized();

// The cursor position (0-based) from the ESC[6n report, read within a short
// wait; false when no report came (not a terminal that answers).
bool cursor_position(int32_t& row, int32_t& column);

// Writes every byte to standard output (retrying after interrupts and
// partial writes).
void write_all(const char* data, size_t size);
inline void write_all(const std::string& s) { write_all(s.data(), s.size()); }

// One byte of standard input, -1 at its end. Shares the key reader's buffer.
int32_t read_byte();
// Up to `room` bytes of standard input at once (what the buffer holds first);
// the count read, 0 at the end, -1 on an error.
long read_bytes(uint8_t* dst, size_t room);

// The interrupt (SIGINT). While halting is armed (an evaluation runs under
// the console's catch) the handler sets `interrupted`, which the interpreter
// polls; a second interrupt before the first is seen, or one while nothing is
// armed, restores the terminal and ends the process as the signal does.
extern volatile std::sig_atomic_t interrupted;
void arm_halt(bool on);
// Installs the signal handlers (once).
void install_handlers();

}  // namespace vyn::platform::terminal
