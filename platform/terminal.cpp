#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vyn::platform::terminal {

namespace {

// How long a lone ESC waits for the rest of a sequence, and how long the
// cursor position report may take. A terminal sends a sequence in one write,
// so its bytes are there at once; the wait only tells the Escape key apart.
constexpr int kSequenceWaitMs = 40;
constexpr int kReportWaitMs = 300;

termios g_saved;
volatile std::sig_atomic_t g_raw = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_armed = 0;
bool g_handlers = false;

// Input buffer shared by the key reader, the report reader and read_byte.
uint8_t g_in[4096];
size_t g_in_pos = 0, g_in_len = 0;
bool g_eof = false;

void restore_now() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = 0;
  }
}

// A signal that ends the process: the terminal first, then the default action.
void fatal_signal(int sig) {
  restore_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_interrupt(int sig) {
  if (g_armed > 0 && !interrupted) {
    interrupted = 1;
    return;
  }
  fatal_signal(sig);
}

void on_winch(int) { g_resized = 1; }

// Fills the buffer; waits at most `wait_ms` (-1: as long as it takes).
// Answers false when nothing came.
bool fill(int wait_ms) {
  if (g_in_pos < g_in_len) return true;
  if (g_eof) return false;
  if (wait_ms >= 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r;
    do r = poll(&p, 1, wait_ms); while (r < 0 && errno == EINTR && !interrupted);
    if (r <= 0) return false;
  }
  for (;;) {
    ssize_t n = read(STDIN_FILENO, g_in, sizeof g_in);
    if (n > 0) {
      g_in_pos = 0;
      g_in_len = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) {
      if (g_resized && wait_ms < 0 && g_raw) return false;  // the editor redraws
      continue;
    }
    g_eof = true;
    return false;
  }
}

int32_t next_byte(int wait_ms) {
  if (!fill(wait_ms)) return -1;
  return g_in[g_in_pos++];
}

// The rest of a CSI or SS3 sequence after ESC and its introducer.
int32_t decode_sequence(int32_t intro) {
  char params[16];
  size_t n = 0;
  int32_t final = -1;
  for (;;) {
    int32_t b = next_byte(kSequenceWaitMs);
    if (b < 0) return 0;
    if (b >= 0x40 && b <= 0x7E) {
      final = b;
      break;
    }
    if (n + 1 < sizeof params) params[n++] = static_cast<char>(b);
  }
  params[n] = 0;
  switch (final) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case '~':
      if (intro != '[') return 0;
      switch (std::atoi(params)) {
        case 1: case 7: return KEY_HOME;
        case 4: case 8: return KEY_END;
        case 2: return KEY_INSERT;
        case 3: return KEY_DELETE;
        case 5: return KEY_PAGE_UP;
        case 6: return KEY_PAGE_DOWN;
        default: return 0;  // function keys and the like
      }
    default: return 0;
  }
}

}  // namespace

volatile std::sig_atomic_t interrupted = 0;

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

void install_handlers() {
  if (g_handlers) return;
  g_handlers = true;
  std::atexit(restore_now);
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = fatal_signal;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_interrupt;
  sigaction(SIGINT, &sa, nullptr);
  // No SA_RESTART: a read waiting for a key returns, so the editor redraws.
  sa.sa_handler = on_winch;
  sigaction(SIGWINCH, &sa, nullptr);
}

bool enter_raw() {
  if (g_raw) return true;
  if (!stdin_is_terminal() || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  termios raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw = 1;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    g_raw = 0;
    return false;
  }
  return true;
}

void restore() { restore_now(); }

int32_t read_key() {
  for (;;) {
    int32_t b = next_byte(-1);
    if (b < 0) {
      if (g_eof) return -1;
      return 0;  // a resize woke the read
    }
    if (b == 27) {
      int32_t c = next_byte(kSequenceWaitMs);
      if (c < 0) return 27;
      if (c == '[' || c == 'O') return decode_sequence(c);
      return 0;  // Alt with a key: nothing the editor does
    }
    if (b == '\n') return 13;
    if (b < 0x80) return b;
    // A UTF-8 sequence; a malformed one reads as U+FFFD.
    int32_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0) return 0xFFFD;
    int32_t cp = b & (0x3F >> (len - 1));
    for (int32_t i = 1; i < len; i++) {
      int32_t c = next_byte(kSequenceWaitMs);
      if (c < 0 || (c & 0xC0) != 0x80) return 0xFFFD;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
  }
}

bool window_size(int32_t& columns, int32_t& rows) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  if (ws.ws_col == 0 || ws.ws_row == 0) return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

bool take_resized() {
  bool r = g_resized;
  g_resized = 0;
  return r;
}

bool cursor_position(int32_t& row, int32_t& column) {
  if (!g_raw) return false;
  write_all("\x1b[6n", 4);
  // Keys typed ahead stay in the buffer before the report; the report is
  // looked for after them and cut out.
  for (int tries = 0; tries < 64; tries++) {
    for (size_t i = g_in_pos; i + 1 < g_in_len; i++) {
      if (g_in[i] != 27 || g_in[i + 1] != '[') continue;
      size_t j = i + 2;
      int32_t r = 0, c = 0;
      bool semi = false, digits = false;
      for (; j < g_in_len; j++) {
        uint8_t ch = g_in[j];
        if (ch >= '0' && ch <= '9') {
          (semi ? c : r) = (semi ? c : r) * 10 + (ch - '0');
          digits = true;
        } else if (ch == ';' && !semi) {
          semi = true;
        } else {
          break;
        }
      }
      if (j < g_in_len && g_in[j] == 'R' && semi && digits) {
        std::memmove(g_in + i, g_in + j + 1, g_in_len - j - 1);
        g_in_len -= j + 1 - i;
        row = r - 1;
        column = c - 1;
        return true;
      }
    }
    // Wait for more bytes, appended after what is already there.
    if (g_in_pos > 0) {
      std::memmove(g_in, g_in + g_in_pos, g_in_len - g_in_pos);
      g_in_len -= g_in_pos;
      g_in_pos = 0;
    }
    if (g_in_len == sizeof g_in) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, kReportWaitMs) <= 0) return false;
    ssize_t n = read(STDIN_FILENO, g_in + g_in_len, sizeof g_in - g_in_len);
    if (n <= 0) return false;
    g_in_len += static_cast<size_t>(n);
  }
  return false;
}

void write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

int32_t read_byte() {
  for (;;) {
    int32_t b = next_byte(-1);
    if (b >= 0 || g_eof) return b;
  }
}

long read_bytes(uint8_t* dst, size_t room) {
  if (room == 0) return 0;
  if (g_in_pos < g_in_len) {
    size_t n = std::min(room, g_in_len - g_in_pos);
    std::memcpy(dst, g_in + g_in_pos, n);
    g_in_pos += n;
    return static_cast<long>(n);
  }
  if (g_eof) return 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, dst, room);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) g_eof = true;
    return n;
  }
}

void arm_halt(bool on) {
  if (on) {
    g_armed = g_armed + 1;
  } else if (g_armed > 0) {
    g_armed = g_armed - 1;
  }
}

}  // namespace vyn::platform::terminal
