// The lexer's fixed tables: byte classes with their flag bits, the token
// automaton's transitions, the datatype each state stands for, and the
// float syntax automaton. All are built at compile time.
#include <array>

#include "engine/lexer.h"

namespace vyn::lexer::detail {

namespace {

constexpr uint32_t byte_class(int b) {
  if (b == 0x09 || b == 0x0D || b == 0x20) return 0;
  if (b == 0x0A) return 1;
  if (b >= 0x31 && b <= 0x39) return 2;
  switch (b) {
    case 0x30: return 3;
    case '[': return 4;
    case ']': return 5;
    case '(': return 6;
    case ')': return 7;
    case '{': return 8;
    case '}': return 9;
    case '"': return 10;
    case '#': return 11;
    case '\'': return 12;
    case ':': return 13;
    case 'X': case 'x': return 14;
    case 'T': return 15;
    case 'h': return 16;
    case 'e': return 17;
    case 'E': return 18;
    case '/': return 21;
    case '\\': return 22;
    case '<': return 23;
    case '>': return 24;
    case '=': return 25;
    case '%': return 26;
    case ',': return 27;
    case ';': return 28;
    case '@': return 29;
    case '.': return 30;
    case '$': return 31;
    case '+': return 32;
    case '-': return 33;
    case '^': return 34;
    default: break;
  }
  if ((b >= 'a' && b <= 'd') || b == 'f') return 19;
  if ((b >= 'A' && b <= 'D') || b == 'F') return 20;
  if (b == 0) return 39;
  if (b < 0x20) return 35;
  if (b >= 0x7F && b <= 0xBF) return 36;
  if (b == 0xC0 || b == 0xC1 || b >= 0xF8) return 38;
  return 37;
}

constexpr uint32_t byte_flags(int b) {
  uint32_t f = 0;
  switch (b) {
    case '%': f |= F_PERCENT; break;
    case '>': f |= F_GREATER; break;
    case '<': f |= F_LESSER; break;
    case '+': case '-': f |= F_SIGN; break;
    case 0: f |= F_NUL; break;
    case '#': f |= F_SHARP; break;
    case 'E': case 'e': f |= F_EXPONENT; break;
    case '\'': f |= F_APOSTROPHE; break;
    case ':': f |= F_COLON; break;
    case ',': f |= F_COMMA; break;
    case '.': f |= F_DOT; break;
    case '^': f |= F_CARET; break;
    case '\n': f |= F_LINE; break;
    default: break;
  }
  if (b >= 0x80 && b <= 0xBF) f |= F_CONTINUATION;
  if (b >= 0xC2 && b <= 0xEF) f |= F_UTF8_2_3;
  if (b >= 0xF0 && b <= 0xF7) f |= F_UTF8_4;
  return f;
}

constexpr std::array<uint32_t, 256> make_class_table() {
  std::array<uint32_t, 256> t{};
  for (int b = 0; b < 256; b++) t[b] = byte_class(b) | byte_flags(b);
  return t;
}

// One row per state: "classes:next;..." where classes are numbers and
// ranges separated by spaces, and "*" covers every class not listed.
constexpr const char* rows[STATES] = {
    /*  0 start of a token; blanks, line feeds and control bytes are skipped */
    "0-1 35:0;2-3:23;4:68;5:69;6:70;7:71;8:72;9 22 36 38:67;10:2;11:16;12-13:51;18 20:40;21:13;23:43;25:58;26:6;27:78;28:1;29:57;30:49;31:36;32-33:47;39:66;*:52",
    /*  1 comment after ; */
    "1 39:77;38:67;*:1",
    /*  2 quoted string */
    "1 38-39:67;10:79;34:3;*:2",
    /*  3 after ^ in a quoted string */
    "38-39:67;*:2",
    /*  4 braced string (entry state while a brace is open) */
    "8:72;9:73;34:5;38-39:67;*:4",
    /*  5 after ^ in a braced string */
    "38-39:67;*:4",
    /*  6 after % */
    "0-1 4-7 9 28-29 35 39:80;8:10;10:8;13:54;26:9;38:67;*:7",
    /*  7 unquoted file */
    "0-1 4-9 13 28-29 39:85;10 38:67;*:7",
    /*  8 quoted file (percent and double quote) */
    "1 38-39:67;10:85;*:8",
    /*  9 after %% */
    "0-1 4-7 9-10 22 28 35 39:80;8:10;26:9;38:67;*:7",
    /* 10 raw string body */
    "9:11;38-39:67;*:10",
    /* 11 after } in a raw string */
    "9:11;26:12;38-39:67;*:10",
    /* 12 closing % run of a raw string */
    "0-1 4-8 10 23 28 35 39:100;26:12;*:67",
    /* 13 after / */
    "0-1 4-11 28-29 35 39:80;13:53;21:15;27 38:67;*:14",
    /* 14 refinement */
    "0-1 4-10 21 28-29 35 39:83;13 27 38:67;*:14",
    /* 15 run of slashes */
    "0-1 4-11 28-29 35 39:80;21:15;26-27 31 38:67;*:52",
    /* 16 after # */
    "0-1 5 7 9 13 23-24 27 38:67;4:74;6:21;8:17;10:19;28-29 35 39:81;*:22",
    /* 17 binary body #{...} */
    "0-3 14-21 25 32 37:17;9:86;28:18;*:67",
    /* 18 comment inside a binary */
    "1:17;38-39:67;*:18",
    /* 19 char (# and double quote) */
    "10:84;34:20;38-39:67;*:19",
    /* 20 after ^ in a char */
    "38-39:67;*:19",
    /* 21 construction #(...) */
    "7:76;38-39:67;*:21",
    /* 22 issue */
    "0-1 4-10 28-29 35 39:81;13 21 38:67;*:22",
    /* 23 integer */
    "2-3 12:23;11:16;13:31;14:33;15 21 33:30;16:42;17:26;18:27;19 22 24-25 31-32 34 36-38:67;20:39;26:87;29:56;30:24;*:82",
    /* 24 integer followed by . */
    "0-1 4-10 21 23 27-28 35 39:88;2-3 12:25;11:28;14:33;17-18:26;26:87;*:67",
    /* 25 decimal fraction */
    "2-3 12:25;11 15-16 19-20 22 24-25 31-34 36-38:67;14:33;17-18:26;26:87;29:56;30:29;*:88",
    /* 26 exponent */
    "0-1 4-10 13 21 23 27-28 35 39:88;2-3 32-33:26;29:56;*:67",
    /* 27 digits followed by E */
    "2-3:27;11-12 14-15 17 19 22 24-25 28 31 34 36-38:67;16:42;18 20:40;26:87;29:56;30:29;32-33:26;*:88",
    /* 28 after # in a float */
    "2:88;11-13 26 29 31 34 38:67;14-20 24-25 30 32-33 36-37:28;*:89",
    /* 29 tuple (second dot seen) */
    "0-1 4-10 13 21 23 28 35 39:90;2-3 30:29;*:67",
    /* 30 date */
    "0-1 4-10 23 28 31 35 39:91;26-27 29 34 36 38:67;*:30",
    /* 31 integer followed by : */
    "2-3:32;*:67",
    /* 32 time */
    "0-1 4-10 21 23 28 35 39:94;2-3 13 30:32;*:67",
    /* 33 number followed by x */
    "2-3 32-33:34;29:56;*:67",
    /* 34 second number of a pair */
    "0-1 4-10 13 21 23 28 35 39:92;2-3 17-18 30:34;29:56;*:67",
    /* 35 point literal (x, y ...) (entry state) */
    "0 2-3 5 11 17-20 27 30 32-33 37:35;7:93;*:67",
    /* 36 after $ */
    "2-3:37;*:67",
    /* 37 money digits */
    "0-1 4-11 13 21 23 28 35 39:95;2-3 12:37;30:38;*:67",
    /* 38 money decimals */
    "0-1 4-11 13 21 23 28 35 39:95;2-3 12:38;*:67",
    /* 39 digits with A-F letters */
    "2-3 18 20:39;16:41;29:56;*:67",
    /* 40 word that may still be a hexadecimal integer */
    "2-3 18 20:40;12 14-15 17 19 23-25 30 32-34 36-37:52;13:53;16:41;21:75;26-27 38:67;29:56;31:37;*:80",
    /* 41 hexadecimal digits followed by h */
    "0-1 4-10 22 28 35 39:99;11 26-27 38:67;13:53;21:75;29:56;31:37;*:52",
    /* 42 decimal digits followed by h */
    "0-1 4-10 22-23 28 35 39:99;21:75;29:56;31:37;*:67",
    /* 43 after < */
    "0-1 4-10 28 35 39:80;12:46;13:53;23:43;24-25 33:52;38:67;*:44",
    /* 44 tag */
    "10:45;12:46;24:96;38-39:67;*:44",
    /* 45 double-quoted part of a tag */
    "10:44;38-39:67;*:45",
    /* 46 single-quoted part of a tag */
    "12:44;38-39:67;*:46",
    /* 47 after + or - */
    "0-1 4-11 22 28 35 39:80;2-3:23;12 26 34 38:67;21:75;30:49;31:37;*:52",
    /* 48 after ' or : and a sign */
    "0-1 4-11 22 28 35 39:80;12 26 31 34 38:67;21:75;*:52",
    /* 49 after . */
    "0-1 4-11 22 28 35 39:80;2-3 32-33:50;13:53;21:75;26-27 31 38:67;29:56;*:52",
    /* 50 fraction after a leading . */
    "0-1 4-10 13 21 23 35 39:88;2-3 17-18 32-33:50;14:33;26:87;29:56;*:67",
    /* 51 after ' or : */
    "14-20 24 30 34 36-37:52;21:13;23:43;25:58;26:54;32-33:48;*:67",
    /* 52 word */
    "0-1 4-11 22-23 28 35 39:80;13:53;21:75;26-27 38:67;29:56;31:36;*:52",
    /* 53 word followed by : */
    "0-1 4-10 22 28 35 39:80;23 38:67;*:55",
    /* 54 word of % after a prefix */
    "0-1 4-9 22 28 35 39:80;26:54;*:67",
    /* 55 url */
    "0-1 4-10 22-23 28 35 39:97;24 34 38:67;*:55",
    /* 56 email (after an at sign inside a token) */
    "2-3 14-20 26 30 32-33 36-37:56;11-13 24-25 27 29 31 34 38:67;*:98",
    /* 57 ref (at sign at the token start) */
    "0-1 4-10 23 28 35 39:101;11-12 22 24-25 27 29 31 34 38:67;*:57",
    /* 58 after = */
    "0-1 4-10 13 22 28 35 39:80;11 26-27 29 31 38:67;21:75;*:52",
    /* 59 path component start (entry state after / in a path) */
    "2-3:60;6:70;7:71;10:2;11:63;12-13:61;14-20 24-25 30 36-37:62;23:43;29:57;31:36;32-33:64;*:67",
    /* 60 integer in a path */
    "0-1 4-10 13 21 23 28 35 39:82;2-3 12:60;14:33;17-18:26;26:87;29:56;30:24;*:67",
    /* 61 after ' or : in a path */
    "14-20 23-25 30 32-33 36-37:62;*:67",
    /* 62 word in a path */
    "0-1 4-10 13 21-22 28 35 39:80;11 26-27 38:67;29:56;31:36;*:62",
    /* 63 after # in a path */
    "0-1 5-9 13 21 23-25 27-29 35 38-39:67;4:21;10:19;*:22",
    /* 64 after + or - in a path */
    "2-3:60;11-12 23 26-27 34 38:67;14-20 24-25 30 36-37:62;29:56;31:36;32-33:64;*:80",
};

constexpr int read_number(const char* s, int& i) {
  int n = 0;
  while (s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
  return n;
}

constexpr std::array<std::array<uint8_t, ROW>, STATES> make_transitions() {
  std::array<std::array<uint8_t, ROW>, STATES> t{};
  for (int state = 0; state < STATES; state++) {
    const char* s = rows[state];
    bool set[CLASSES] = {};
    int others = -1;
    int i = 0;
    while (s[i]) {
      bool listed[CLASSES] = {};
      bool star = false;
      while (s[i] != ':') {
        if (s[i] == ' ') { i++; continue; }
        if (s[i] == '*') { star = true; i++; continue; }
        int a = read_number(s, i);
        int b = a;
        if (s[i] == '-') { i++; b = read_number(s, i); }
        for (int c = a; c <= b; c++) listed[c] = true;
      }
      i++;  // ':'
      int next = read_number(s, i);
      if (s[i] == ';') i++;
      if (star) others = next;
      for (int c = 0; c < CLASSES; c++)
        if (listed[c]) {
          if (set[c]) throw "class listed twice";
          set[c] = true;
          t[state][c] = static_cast<uint8_t>(next);
        }
    }
    for (int c = 0; c < CLASSES; c++)
      if (!set[c]) {
        if (others < 0) throw "class without a transition";
        t[state][c] = static_cast<uint8_t>(others);
      }
  }
  return t;
}

constexpr std::array<uint8_t, 102> make_state_type() {
  std::array<uint8_t, 102> t{};
  auto put = [&](std::initializer_list<int> states, uint8_t type) {
    for (int s : states) t[s] = type;
  };
  // Non-final states.
  put({2, 3, 4, 5, 10, 11, 12}, T_STRING);
  put({6, 7, 8, 9}, T_FILE);
  put({13, 15, 41, 47, 48, 49, 51, 52, 54, 58, 61, 62, 64}, T_WORD);
  put({14}, T_REFINEMENT);
  put({16, 22, 63}, T_ISSUE);
  put({17}, T_BINARY);
  put({19, 20}, T_CHAR);
  put({23, 40, 42, 60}, T_INTEGER);
  put({24, 25, 26, 27, 28, 50}, T_FLOAT);
  put({29}, T_TUPLE);
  put({30}, T_DATE);
  put({31, 32}, T_TIME);
  put({33, 34}, T_PAIR);
  put({35}, T_POINT2D);
  put({36, 37, 38}, T_MONEY);
  put({43, 44, 45, 46}, T_TAG);
  put({53}, T_SET_WORD);
  put({55}, T_URL);
  put({56}, T_EMAIL);
  put({57}, T_REF);
  put({59}, T_PATH);
  // Final states.
  put({67}, T_ERROR);
  put({73, 79, 100}, T_STRING);
  put({80}, T_WORD);
  put({81}, T_ISSUE);
  put({82, 99}, T_INTEGER);
  put({83}, T_REFINEMENT);
  put({84}, T_CHAR);
  put({85}, T_FILE);
  put({86}, T_BINARY);
  put({87}, T_PERCENT);
  put({88, 89}, T_FLOAT);
  put({90}, T_TUPLE);
  put({91}, T_DATE);
  put({92}, T_PAIR);
  put({93}, T_POINT2D);
  put({94}, T_TIME);
  put({95}, T_MONEY);
  put({96}, T_TAG);
  put({97}, T_URL);
  put({98}, T_EMAIL);
  put({101}, T_REF);
  return t;
}

// Every non-final state must have somewhere to go at the end of the text.
constexpr bool ends_everywhere() {
  constexpr auto t = make_transitions();
  for (int s = 0; s < STATES; s++)
    if (t[s][CLASS_END] < FIRST_FINAL) return false;
  return true;
}
static_assert(ends_everywhere(), "every state ends at the end of the text");

// Only blanks keep the automaton in its start state, and no other state
// leads back to it: the token loop skips leading blanks on that account.
constexpr bool start_is_left_for_good() {
  constexpr auto t = make_transitions();
  for (int s = 1; s < STATES; s++)
    for (int c = 0; c < CLASSES; c++)
      if (t[s][c] == 0) return false;
  for (int c = 0; c < CLASSES; c++)
    if ((t[0][c] == 0) != (c == 0 || c == 1 || c == 35)) return false;
  return true;
}
static_assert(start_is_left_for_good(), "the start state is left for good");

// Float syntax: classes other 0, sign 1, digit 2, exponent 3, full stop 4,
// apostrophe 5, end 6; state 9 accepts, 10 rejects.
constexpr uint8_t kFloatSyntax[9][7] = {
    /* 0 start */ {10, 0, 1, 10, 4, 10, 10},
    /* 1 integer digits */ {10, 10, 1, 6, 5, 2, 9},
    /* 2 after an apostrophe */ {10, 10, 1, 10, 10, 10, 9},
    /* 3 fraction digits */ {10, 10, 3, 6, 10, 4, 9},
    /* 4 after a leading full stop or a fraction apostrophe */ {10, 10, 3, 10, 10, 10, 9},
    /* 5 after digits and a full stop */ {10, 10, 3, 10, 10, 10, 9},
    /* 6 after the exponent letter */ {10, 7, 8, 10, 10, 10, 10},
    /* 7 after the exponent sign */ {10, 10, 8, 10, 10, 10, 10},
    /* 8 exponent digits */ {10, 10, 8, 10, 10, 10, 9},
};

inline int float_class(uint8_t b) {
  if (b >= '0' && b <= '9') return 2;
  switch (b) {
    case '+': case '-': return 1;
    case 'e': case 'E': return 3;
    case '.': return 4;
    case '\'': return 5;
    default: return 0;
  }
}

}  // namespace

constinit const std::array<uint32_t, 256> class_table = make_class_table();
alignas(64) constinit const std::array<std::array<uint8_t, ROW>, STATES> transitions = make_transitions();

namespace {
constexpr auto kTransitions = make_transitions();
constexpr auto kClassTable = make_class_table();
constexpr std::array<std::array<uint8_t, 256>, STATES> make_byte_transitions() {
  std::array<std::array<uint8_t, 256>, STATES> t{};
  for (int s = 0; s < STATES; s++)
    for (int b = 0; b < 256; b++) t[s][b] = kTransitions[s][kClassTable[b] & 0xFFu];
  return t;
}
}  // namespace

alignas(64) constinit const std::array<std::array<uint8_t, 256>, STATES> byte_transitions =
    make_byte_transitions();
constinit const std::array<uint8_t, 102> state_type = make_state_type();

}  // namespace vyn::lexer::detail

namespace vyn::lexer {

bool float_syntax_q(const uint8_t* start, const uint8_t* end) {
  using namespace detail;
  if (end - start > 312) return false;
  int state = 0;
  for (const uint8_t* p = start; p < end && state < 9; p++) state = kFloatSyntax[state][float_class(*p)];
  if (state < 9) state = kFloatSyntax[state][6];
  return state == 9;
}

}  // namespace vyn::lexer
