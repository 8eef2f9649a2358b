// Console output: UTF-8 of every string unit, buffered writes that never
// split an escape sequence, the number and C-string writers, and the print
// hooks with the default printer.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/string.h"
#include "runtime/console_output.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/print_hooks.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

namespace vyn {
namespace {

// Every write(2) the writer makes, as it was made.
std::vector<std::string> g_writes;

// Stands in for write(2) and claims to have taken all the bytes, so one entry in g_writes is one
// call by the writer.
ssize_t capture_write(int fd, const void* data, size_t size) {
  EXPECT_EQ(fd, STDOUT_FILENO);
  g_writes.emplace_back(static_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

// A descriptor that takes at most 7 bytes per call.
ssize_t short_write(int, const void* data, size_t size) {
  // Reporting fewer bytes than offered obliges the caller to come back with the rest, starting
  // right after the last byte taken.
  size_t n = size < 7 ? size : 7;
  g_writes.emplace_back(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

// Joining hides where one write ended and the next began; tests that care about the boundaries
// look at g_writes itself.
std::string joined() {
  std::string s;
  for (const auto& w : g_writes) s += w;
  return s;
}

// Lays code points out as string units of the given width, low byte first: 0x20AC in 2-byte units
// becomes AC 20. Higher bits that do not fit the width are dropped.
std::vector<uint8_t> units(const std::vector<int32_t>& cps, uint32_t unit) {
  std::vector<uint8_t> out;
  for (int32_t cp : cps)
    for (uint32_t i = 0; i < unit; i++) out.push_back(static_cast<uint8_t>(cp >> (8 * i)));
  return out;
}

std::vector<std::string> g_raw;
// The text comes with a length, so the copy is made by count and does not rely on a terminating
// zero.
void raw_hook(const char* text, int32_t length, int32_t reserved) {
  EXPECT_EQ(reserved, 0);
  g_raw.emplace_back(text, static_cast<size_t>(length));
}

// Swaps the writer's output function for the capturing one and puts the saved one back afterwards.
// Tests may replace write_fn again in between, since TearDown restores the value from before
// SetUp.
class ConsoleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    g_writes.clear();
    g_raw.clear();
    saved_ = console_out::write_fn;
    console_out::write_fn = capture_write;
  }
  void TearDown() override { console_out::write_fn = saved_; }
  console_out::WriteFn saved_ = nullptr;
};

TEST_F(ConsoleOutput, EveryUnitIsWrittenAsUtf8) {
  struct Case {
    std::vector<int32_t> cps;
    uint32_t unit;
    const char* expected;
  } cases[] = {
      {{'a', 0xE9, 0xFF}, 1, "a\xC3\xA9\xC3\xBF"},
      {{0x20AC, 0x7FF, 'z'}, 2, "\xE2\x82\xAC\xDF\xBFz"},
      {{0x1F600, 0x10FFFF}, 4, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      // A surrogate pair in 2-byte text is the one character it encodes.
      {{0xD83D, 0xDE00}, 2, "\xF0\x9F\x98\x80"},
      // A lone surrogate has nothing to pair with: its own 3 bytes.
      {{0xD83D, 'x'}, 2, "\xED\xA0\xBDx"},
      {{'x', 0xDE00}, 2, "x\xED\xB8\x80"},
      // No code point: the replacement character.
      {{0x110000, -5}, 4, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    g_writes.clear();
    std::vector<uint8_t> text = units(c.cps, c.unit);
    // The size is passed in bytes, not units, here and in the calls below.
    console_out::write(text.data(), static_cast<uint32_t>(text.size()), c.unit, false);
    EXPECT_EQ(joined(), c.expected) << "unit " << c.unit;
    g_writes.clear();
    console_out::write(text.data(), static_cast<uint32_t>(text.size()), c.unit, true);
    EXPECT_EQ(joined(), std::string(c.expected) + "\n") << "unit " << c.unit;
  }
}

TEST_F(ConsoleOutput, LongTextGoesOutInBufferSizedWrites) {
  // 1021 one-byte characters are the most this test sees go out in one write; adding the line end
  // to the same text takes a second write.
  std::string text(1021, 'a');
  console_out::write_latin1(reinterpret_cast<const uint8_t*>(text.data()), 1021);
  ASSERT_EQ(g_writes.size(), 1u);  // nothing empty is written after it
  EXPECT_EQ(g_writes[0], text);

  g_writes.clear();
  console_out::write_latin1_line(reinterpret_cast<const uint8_t*>(text.data()), 1021);
  ASSERT_EQ(g_writes.size(), 2u);
  EXPECT_EQ(g_writes[0], text);
  EXPECT_EQ(g_writes[1], "\n");

  // Multi-byte characters across the buffer boundary stay whole.
  g_writes.clear();
  std::vector<int32_t> cps;
  // The cycle encodes to 3, 4 and 1 bytes, so 3000 units give 8000 bytes and a line end, and
  // characters of different widths land on the buffer boundaries.
  for (int i = 0; i < 3000; i++) cps.push_back(i % 3 == 0 ? 0x20AC : i % 3 == 1 ? 0x1F600 : 'q');
  std::vector<uint8_t> wide = units(cps, 4);
  console_out::write_ucs4_line(wide.data(), static_cast<uint32_t>(wide.size()));
  std::string expected;
  for (int i = 0; i < 1000; i++) expected += "\xE2\x82\xAC\xF0\x9F\x98\x80q";
  expected += "\n";
  EXPECT_EQ(joined(), expected);
  EXPECT_GT(g_writes.size(), 3u);
  for (const auto& w : g_writes) {
    EXPECT_LE(w.size(), console_out::BUFFER_SIZE);
    // Every write starts on a character boundary.
    EXPECT_NE(static_cast<uint8_t>(w[0]) & 0xC0, 0x80);
  }
}

TEST_F(ConsoleOutput, ShortWritesAreCarriedOn) {
  console_out::write_fn = short_write;
  std::string text = "a text longer than seven bytes";
  // The text and its line end are 31 bytes, so at 7 bytes a call the writer has to make at least
  // five calls.
  console_out::write_latin1_line(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(joined(), text + "\n");
}

TEST_F(ConsoleOutput, EscapeSequencesPassThroughWhole) {
  const char* samples[] = {
      "\x1b[31mred\x1b[0m",
      "\x1b[1;33;44mbold\x1b[22m",
      "\x1b[2J\x1b[5;3H\x1b[?25l",
      "\x1bxtext",          // no sequence: written as text, ESC included
      "tail cut \x1b[3",    // cut short by the end of the text
  };
  for (const char* s : samples) {
    g_writes.clear();
    console_out::write_latin1(reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(std::strlen(s)));
    EXPECT_EQ(joined(), s);
    // The same through 2-byte text.
    g_writes.clear();
    std::vector<int32_t> cps;
    for (const char* p = s; *p; p++) cps.push_back(static_cast<uint8_t>(*p));
    std::vector<uint8_t> wide = units(cps, 2);
    console_out::write_ucs2(wide.data(), static_cast<uint32_t>(wide.size()));
    EXPECT_EQ(joined(), s);
  }

  // A sequence that would cross the buffer boundary goes out in the next
  // write, whole.
  g_writes.clear();
  // The sequence is 7 bytes long. After 1018 letters it would end at byte 1025, beyond the 1021
  // that the test above gets into one write, so the letters are flushed first.
  std::string text = std::string(1018, 'a') + "\x1b[1;31m" + "x";
  console_out::write_latin1(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  ASSERT_EQ(g_writes.size(), 2u);
  EXPECT_EQ(g_writes[0], std::string(1018, 'a'));
  EXPECT_EQ(g_writes[1], "\x1b[1;31mx");
}

// Zero means that no complete sequence starts at the pointer: the text is cut short, the first
// character is not ESC, or a byte inside does not belong.
TEST_F(ConsoleOutput, SequenceLengthStopsAtTheTextEnd) {
  struct Case {
    const char* text;
    uint32_t length;
  } cases[] = {
      {"\x1b[31m", 5},        {"\x1b[1;33;44mX", 10}, {"\x1b[m", 3},    {"\x1b[?25l", 6},
      {"\x1b[5;3H", 6},       {"\x1b[s", 3},          {"\x1b(B", 3},    {"\x1b" "7", 2},
      {"\x1b[", 0},           {"\x1b[12;", 0},        {"\x1b", 0},      {"a\x1b[m", 0},
      {"\x1b[3\x01m", 0},     {"\x1b\x01", 0},
  };
  for (const Case& c : cases) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(c.text);
    // The failure message skips the leading ESC so that the terminal does not act on the sample.
    EXPECT_EQ(ansi::sequence_length(p, p + std::strlen(c.text), 1), c.length) << c.text + 1;
  }
  // Whole units are compared: a wide character whose low byte is "m" is no final byte.
  std::vector<uint8_t> wide = units({0x1B, '[', '3', 0x16D}, 2);
  // 0x16D has the low byte 0x6D, which is "m"; a comparison of bytes would wrongly accept it and
  // answer 4.
  EXPECT_EQ(ansi::sequence_length(wide.data(), wide.data() + wide.size(), 2), 0u);
  wide = units({0x1B, '[', '3', 'm'}, 4);
  // The answer counts units, not bytes: 4 here, although the text takes 16 bytes.
  EXPECT_EQ(ansi::sequence_length(wide.data(), wide.data() + wide.size(), 4), 4u);
}

TEST_F(ConsoleOutput, NumberAndCStringWritersReachTheRawHooks) {
  // The two arguments are separate lists, and a null leaves its list without a new entry, so this
  // registers a raw hook alone.
  print_hooks::add(nullptr, raw_hook);
  EXPECT_EQ(console_out::print_int(-42), -42);
  EXPECT_EQ(console_out::print_hex_byte(0xA), 0xA);
  // The hexadecimal writer shows the 32-bit pattern, so -1 prints as eight F digits, while the
  // byte writer above pads 0xA to two digits.
  EXPECT_EQ(console_out::print_hex(-1), -1);
  EXPECT_EQ(console_out::print_float(0.1), 0.1);
  EXPECT_EQ(console_out::print_float32(1.5f), 1.5f);
  console_out::print_cstring("plain \xC3\xA9");
  print_hooks::remove(nullptr, raw_hook);
  console_out::print_int(7);  // no longer heard
  std::vector<std::string> expected = {"-42", "0A", "FFFFFFFF", "0.1", "1.5", "plain \xC3\xA9"};
  EXPECT_EQ(g_raw, expected);
  // The final 7 reached the output but is absent from g_raw, so removing the hook silences the
  // hook and not the writer.
  EXPECT_EQ(joined(), "-420AFFFFFFFF0.11.5plain \xC3\xA9" "7");
}

TEST_F(ConsoleOutput, UnknownUnitStopsTheProcess) {
  uint8_t text[8] = {'a'};
  // The statement runs in a child process, so redirecting its stdout and changing write_fn there
  // leave this process untouched.
  EXPECT_EXIT(
      {
        // The stop's own message is not this test's output.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        console_out::write_fn = saved_;
        console_out::write(text, 3, 3, false);
      },
      ::testing::ExitedWithCode(101), "");
}

TEST_F(ConsoleOutput, RedirectedOutputReachesTheDescriptor) {
  console_out::write_fn = saved_;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Text still waiting in the stdio buffer must leave before the descriptor is swapped, or it
  // could end up in the pipe and spoil the comparison.
  std::fflush(stdout);
  int saved_fd = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  // Run after the redirection so that is_console is worked out for the pipe. The answer is copied
  // at once, because the second init below works it out again for the restored descriptor.
  console_out::init();
  bool console = console_out::is_console;
  std::vector<uint8_t> text = units({'o', 'k', 0x263A}, 2);
  console_out::write_ucs2_line(text.data(), static_cast<uint32_t>(text.size()));
  dup2(saved_fd, STDOUT_FILENO);
  close(saved_fd);
  // With both copies of the write end closed, the read below returns 0 if nothing was written
  // instead of waiting forever.
  close(fds[1]);
  console_out::init();
  char got[64] = {};
  ssize_t n = read(fds[0], got, sizeof got - 1);
  close(fds[0]);
  EXPECT_FALSE(console);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "ok\xE2\x98\xBA\n");
}

// ---------------------------------------------------------------------------
// Print hooks

std::vector<std::string> g_calls;
// Records the text it was given, with a bar standing for the newline flag, so that one string
// shows both arguments.
void hook_a(Cell* text, bool newline) {
  std::string s;
  unicode::to_utf8(text, s);
  g_calls.push_back("a:" + s + (newline ? "|" : ""));
}
void hook_b(Cell*, bool) { g_calls.push_back("b"); }
void hook_c(Cell*, bool) { g_calls.push_back("c"); }
void before() { g_calls.push_back("before"); }
void after() { g_calls.push_back("after"); }

// Adds the state of the print hooks to the capture: an empty call log, lists that already exist,
// and tty hooks cleared afterwards so that later tests do not run them. Print hooks that a test
// adds are its own to remove.
class ConsoleOutputPrintHooks : public ConsoleOutput {
 protected:
  void SetUp() override {
    ConsoleOutput::SetUp();
    g_calls.clear();
    print_hooks::add(nullptr, nullptr);  // the lists exist from here on
  }
  void TearDown() override {
    tty::before_print = nullptr;
    tty::after_print = nullptr;
    ConsoleOutput::TearDown();
  }
};

TEST_F(ConsoleOutputPrintHooks, CallbacksRunInOrderAfterTheDefaultPrinter) {
  // A reference to the live list, so count and entries read through it follow the additions and
  // removals below.
  const print_hooks::List<print_hooks::PrintFn>& l = print_hooks::print_list;
  ASSERT_GE(l.count, 1u);
  EXPECT_EQ(l.entries[0], &print_hooks::default_print);
  uint32_t before_count = l.count;

  print_hooks::add(hook_a, nullptr);
  print_hooks::add(hook_b, nullptr);
  print_hooks::remove(hook_c, nullptr);  // never added: nothing changes
  EXPECT_EQ(l.count, before_count + 2);
  Root s;
  string::load("hi", 2, s);
  print_hooks::emit(s, true);
  EXPECT_EQ(joined(), "hi\n");  // the default printer wrote it
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:hi|", "b"}));

  print_hooks::remove(hook_a, nullptr);
  g_calls.clear();
  print_hooks::emit(s, false);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b"}));
  print_hooks::remove(hook_b, nullptr);
  EXPECT_EQ(l.count, before_count);
}

TEST_F(ConsoleOutputPrintHooks, ListsGrowByFiveKeepingTheirOrder) {
  const print_hooks::List<print_hooks::PrintFn>& l = print_hooks::print_list;
  uint32_t start = l.count;
  ASSERT_LE(start, 5u);
  print_hooks::PrintFn fns[] = {hook_a, hook_b, hook_c, hook_a, hook_b, hook_c};
  // The same functions appear twice on purpose, so the list holds duplicates and removal has to
  // choose between them.
  uint32_t added = 0;
  while (l.count < 6) print_hooks::add(fns[added++], nullptr);
  // Passing five entries takes one growth step, from room for 5 to room for 10.
  EXPECT_EQ(l.capacity, 10u);
  EXPECT_EQ(l.entries[0], &print_hooks::default_print);
  for (uint32_t i = 0; i < added; i++) EXPECT_EQ(l.entries[start + i], fns[i]) << i;
  // The first occurrence goes; the entries after it move down.
  print_hooks::remove(hook_a, nullptr);
  if (added >= 4) {
    // The second hook_a stood at start + 3, behind a, b and c; with the first one gone it moves
    // down to start + 2.
    EXPECT_EQ(l.entries[start + 2], hook_a);
  }
  // Takes out up to two of each hook. Which ones were added depends on the starting count, and
  // removing one that is not in the list changes nothing.
  print_hooks::remove(hook_a, nullptr);
  print_hooks::remove(hook_b, nullptr);
  print_hooks::remove(hook_b, nullptr);
  print_hooks::remove(hook_c, nullptr);
  print_hooks::remove(hook_c, nullptr);
  EXPECT_EQ(l.count, start);
}

TEST_F(ConsoleOutputPrintHooks, DefaultPrinterWritesFromHeadToTailBetweenTheTtyHooks) {
  tty::before_print = before;
  tty::after_print = after;
  Root s;
  // 2-byte text.
  std::vector<uint16_t> u = {'a', 0x20AC, 'b'};
  string::load_utf16le(u.data(), 3, s);
  print_hooks::default_print(s, true);
  EXPECT_EQ(joined(), "a\xE2\x82\xAC" "b\n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"before", "after"}));

  g_writes.clear();
  // The head counts characters, not bytes: 1 skips the "a" although it takes two bytes in this
  // text.
  s->set_head(1);
  print_hooks::default_print(s, false);
  EXPECT_EQ(joined(), "\xE2\x82\xAC" "b");
  g_writes.clear();
  s->set_head(9);  // past the tail: only the line end
  print_hooks::default_print(s, true);
  EXPECT_EQ(joined(), "\n");

  // A buffer of another unit is no text: a diagnostic line instead.
  g_writes.clear();
  Root odd;
  // The cell claims to be a string while its buffer has 8-byte units, so the printer has to go by
  // the buffer's unit and not by the cell's type.
  make_series_cell(odd, T_STRING, memory::make_series(4, 8));
  print_hooks::default_print(odd, false);
  EXPECT_EQ(joined(), "Error: unknown string encoding: 8\n");
}

}  // namespace
}  // namespace vyn
