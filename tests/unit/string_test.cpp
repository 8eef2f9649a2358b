/*
 * Exercises the string! operations by placing characters straight into a buffer, running an
 * operation, and comparing the text and character width read back with expected values. A string
 * is a Cell with a head and a node; the node leads to a SeriesBuffer whose characters take 1, 2 or
 * 4 bytes and whose `used` counts bytes, not characters. Strings sit in Root or NodeRoot holders,
 * and the buffer is looked up afresh through the node after calls that may allocate, because
 * growth, widening or a collection can move it. Many tests walk a table of cases; where edits pile
 * up, a std::u32string model receives the same edits. Tests that push onto the value stack restore
 * stack::top themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;
using namespace std::string_literals;

namespace {

void put(uint8_t* p, uint32_t unit, char32_t c) {
  uint32_t v = c;
  // Copying `unit` bytes drops the higher ones, so a caller must choose a unit wide enough for the
  // character: 0x2603 put with unit 1 would store just 0x03.
  std::memcpy(p, &v, unit);  // little-endian: the low bytes first
}

// Makes `c` a string! of the given unit holding `text`, head 0.
Cell* set_text(Cell* c, const std::u32string& text, uint32_t unit = 1) {
  // The characters are written here without append_char, which would choose the width itself: it
  // turns a 1-byte string into a 2-byte one for 0xE9. Writing directly lets a test start from "é"
  // held in one byte, or from plain ASCII held in four.
  string::make_at_unit(c, static_cast<uint32_t>(text.size()), unit);
  SeriesBuffer* b = memory::buffer(c->node());
  for (size_t i = 0; i < text.size(); i++) put(b->data() + i * unit, unit, text[i]);
  // `used` is in bytes: three characters at unit 2 give 6. Until it is set, readers would not see
  // the characters just written.
  b->used = static_cast<uint32_t>(text.size() * unit);
  return c;
}

// The characters from the head (clamped) to the tail.
std::u32string text(Cell* s) {
  std::u32string out;
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t u = b->unit();
  // Only a local copy of the head is clamped; the cell keeps its own value, so tests can still
  // inspect what an operation left there. A head past the tail needs no special case, since the
  // loop then starts at or beyond `used` and yields an empty text.
  int32_t h = s->head() < 0 ? 0 : s->head();
  for (uint32_t i = static_cast<uint32_t>(h) * u; i < b->used; i += u)
    out.push_back(static_cast<char32_t>(string::get_char(b->data() + i, u)));
  return out;
}

uint32_t unit(const Cell* s) { return memory::buffer(s->node())->unit(); }

// The collector must not have left a stale buffer behind the node.
void expect_consistent(const Cell* s) {
  SeriesBuffer* b = memory::buffer(s->node());
  // The buffer points back to its node as well as the node to the buffer. An operation that moves
  // the characters to a new buffer has to keep both links in step.
  EXPECT_EQ(b->node, s->node());
  EXPECT_LE(b->used, b->size);
  // A remainder would mean a partial character at the tail, for example 5 bytes used in a string
  // of 2-byte characters.
  EXPECT_EQ(b->used % b->unit(), 0u);
}

}  // namespace

// ------------------------------------------------------------------ widening

TEST(StringWidening, AppendCharFollowsTheAppendColumn) {
  // Appending to a 1-byte string keeps one byte per character only up to 0x7F: 0x80 to 0xFF
  // already widen it to 2, although they would fit in a byte. Above 0xFFFF the width becomes 4. A
  // string that is already wide stays so, as with 0x41 appended at unit 4.
  struct Case { uint32_t from; char32_t cp; uint32_t to; } cases[] = {
      {1, 0x41, 1},    {1, 0x7F, 1},     {1, 0x80, 2},    {1, 0xE9, 2},   {1, 0xFF, 2},
      {1, 0xFFFF, 2},  {1, 0x10000, 4},  {1, 0x1F600, 4}, {2, 0xFF, 2},   {2, 0xFFFF, 2},
      {2, 0x10000, 4}, {2, 0x10FFFF, 4}, {4, 0x41, 4},    {4, 0xE9, 4},
  };
  for (const Case& c : cases) {
    Root s;
    // The starting text holds 0xE7 even at unit 1, so the widening must carry over a byte above
    // 0x7F as an unsigned value. Sign extension would turn it into 0xFFE7 at unit 2.
    set_text(s, U"ab\u00E7", c.from);
    string::append_char(s.get(), static_cast<int32_t>(c.cp));
    EXPECT_EQ(unit(s), c.to) << std::hex << static_cast<uint32_t>(c.cp) << " from unit " << c.from;
    EXPECT_EQ(text(s), std::u32string(U"ab\u00E7") + c.cp);
    expect_consistent(s);
  }
}

TEST(StringWidening, InsertOverwritePokeFollowTheEditColumn) {
  // Edits at an index differ from append in the range 0x80 to 0xFF: here these characters stay in
  // a 1-byte string, and widening begins at 0x100. The two rules are separate, so merging the
  // width choice of append and insert would break one of these tables.
  struct Case { uint32_t from; char32_t cp; uint32_t to; } cases[] = {
      {1, 0x41, 1},   {1, 0x80, 1},     {1, 0xE9, 1},     {1, 0xFF, 1},   {1, 0x100, 2},
      {1, 0xFFFF, 2}, {1, 0x10000, 4},  {1, 0x1F600, 4},  {2, 0xFFFF, 2}, {2, 0x10000, 4},
      {4, 0x41, 4},
  };
  enum Op { INSERT, OVERWRITE, POKE };
  for (Op op : {INSERT, OVERWRITE, POKE}) {
    for (const Case& c : cases) {
      Root s;
      set_text(s, U"xyz", c.from);
      int32_t cp = static_cast<int32_t>(c.cp);
      std::u32string want;
      // The edit is at index 1 of "xyz". Insert shifts "yz" along and gives four characters, while
      // overwrite and poke replace "y" and keep three. The last two differ only beyond the tail,
      // which later tests cover.
      switch (op) {
        case INSERT: string::insert_char(s->node(), 1, cp); want = std::u32string(U"x") + c.cp + U"yz"; break;
        case OVERWRITE: string::overwrite_char(s->node(), 1, cp); want = std::u32string(U"x") + c.cp + U"z"; break;
        case POKE: string::poke_char(s->node(), 1, cp); want = std::u32string(U"x") + c.cp + U"z"; break;
      }
      EXPECT_EQ(unit(s), c.to) << "op " << op << " cp " << std::hex << static_cast<uint32_t>(c.cp) << " from " << c.from;
      EXPECT_EQ(text(s), want) << "op " << op << " cp " << std::hex << static_cast<uint32_t>(c.cp);
      expect_consistent(s);
    }
  }
}

TEST(StringWidening, SameCharacterAppendedWidensButPokedKeepsOneByte) {
  Root a, p, i;
  // The same character 0xE9 leads to unit 2 when appended and to unit 1 when poked. Both results
  // hold the same text, so code that compares strings cannot assume equal widths.
  string::rs_make_at(a, 0);
  string::append_char(a.get(), 0xE9);
  EXPECT_EQ(unit(a), 2u);
  EXPECT_EQ(text(a), U"\u00E9");

  set_text(p, U"abc");
  string::poke_char(p->node(), 0, 0xE9);
  EXPECT_EQ(unit(p), 1u);
  EXPECT_EQ(text(p), U"\u00E9bc");

  set_text(i, U"hello, world");
  // One wide character widens the whole string, not just its own place: the 12 ASCII characters
  // before and after index 5 are all rewritten as 4-byte values.
  string::insert_char(i->node(), 5, 0x1F600);
  EXPECT_EQ(unit(i), 4u);
  EXPECT_EQ(text(i), U"hello\U0001F600, world");
}

TEST(StringWidening, WidenToNeverNarrows) {
  Root s;
  set_text(s, U"ab\u0100", 2);
  // The second argument is the current width and the third the wanted one. Asking for 1 from 2 is
  // a no-op, which matters because the text holds 0x100 and could not be stored in single bytes.
  string::widen_to(s->node(), 2, 1);
  EXPECT_EQ(unit(s), 2u);
  string::widen_to(s->node(), 2, 4);
  EXPECT_EQ(unit(s), 4u);
  EXPECT_EQ(text(s), U"ab\u0100");
  Root t;
  set_text(t, U"q");
  string::widen_to(t->node(), 1, 4);
  EXPECT_EQ(unit(t), 4u);
  EXPECT_EQ(text(t), U"q");
}

TEST(StringWidening, WideningInTheMiddleOfAnEditKeepsEverything) {
  // A long 1-byte string filled to its capacity: each edit both widens and grows.
  Root s;
  std::u32string model;
  for (int i = 0; i < 48; i++) model.push_back(U'a' + i % 26);
  set_text(s, model);
  // Index 48 is the tail, so this insert works as an append and widens to 2 bytes. The overwrite
  // that follows widens to 4, and the last insert of 0xFF must then be stored as a 4-byte value
  // without narrowing anything.
  string::insert_char(s->node(), 48, 0x2603);
  model.insert(model.begin() + 48, 0x2603);
  string::overwrite_char(s->node(), 0, 0x1F600);
  model[0] = 0x1F600;
  string::insert_char(s->node(), 10, 0xFF);
  model.insert(model.begin() + 10, 0xFF);
  EXPECT_EQ(unit(s), 4u);
  EXPECT_EQ(text(s), model);
  expect_consistent(s);
}

// ------------------------------------------------------------------ editing

TEST(StringEdit, InsertAtBoundariesAndOutOfRange) {
  Root s;
  set_text(s, U"bc");
  string::insert_char(s->node(), 0, 'a');
  string::insert_char(s->node(), 3, 'd');
  EXPECT_EQ(text(s), U"abcd");
  // The string now has four characters, so valid insert positions are 0 to 4, the last one being
  // the tail. The value 5 is the first one refused, and the two extremes check that the test on
  // the index does not overflow when it is scaled to bytes.
  for (int32_t bad : {-1, 5, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(test::error_code_of([&] { string::insert_char(s->node(), bad, 'x'); }),
              err::script_out_of_range) << bad;
  }
  EXPECT_EQ(text(s), U"abcd");
  // An empty string of capacity 0 takes an insert too.
  Root e;
  make_series_cell(e.get(), T_STRING, memory::make_series(0, 1));
  string::insert_char(e->node(), 0, 'z');
  EXPECT_EQ(text(e), U"z");
}

TEST(StringEdit, OverwriteAtAndPastTheTail) {
  Root s;
  set_text(s, U"abc");
  string::overwrite_char(s->node(), 2, 'C');
  EXPECT_EQ(text(s), U"abC");
  // Index 3 equals the length, so overwriting there extends the string by one character instead of
  // failing.
  string::overwrite_char(s->node(), 3, 'D');
  EXPECT_EQ(text(s), U"abCD");
  // Far past the end of the data area: the buffer grows to fit, and the
  // skipped characters read as NUL rather than stale bytes.
  string::overwrite_char(s->node(), 200, 'Z');
  std::u32string want = U"abCD";
  // Indexes 4 to 199 are the gap, 196 characters, and 'Z' lands at index 200, which makes the
  // length 201.
  want.append(196, U'\0');
  want.push_back('Z');
  EXPECT_EQ(text(s), want);
  expect_consistent(s);
  EXPECT_EQ(test::error_code_of([&] { string::overwrite_char(s->node(), -1, 'x'); }),
            err::script_out_of_range);
}

TEST(StringEdit, PokeKeepsTheTailAndGrowsWhenNeeded) {
  Root s;
  set_text(s, U"ab");  // 16-byte buffer, 2 used
  string::poke_char(s->node(), 1, 'B');
  EXPECT_EQ(text(s), U"aB");
  // Widening to 2 bytes halves the character capacity; index 10 must still fit.
  string::poke_char(s->node(), 10, 0x100);
  // Poke stores the character and widens the buffer but does not advance the tail, so index 10 is
  // written while the text remains "aB". The character has to be read from the data area directly,
  // as text() stops at `used`.
  EXPECT_EQ(unit(s), 2u);
  EXPECT_EQ(text(s), U"aB");
  SeriesBuffer* b = memory::buffer(s->node());
  // Index 10 at 2 bytes per character occupies bytes 20 and 21, hence at least 22 bytes of space
  // and a read at offset 20.
  ASSERT_GE(b->size, 22u);
  EXPECT_EQ(string::get_char(b->data() + 20, 2), 0x100);
  EXPECT_EQ(test::error_code_of([&] { string::poke_char(s->node(), -3, 'x'); }),
            err::script_out_of_range);
}

TEST(StringEdit, RemoveCharAndPartClampToTheString) {
  // Index and count are in characters at each width. A count past the tail is cut, so {4, 100}
  // removes just "ef"; an index that is negative or at the tail, and a count of zero or less,
  // change nothing. None of these raises an error, unlike insert and overwrite with a bad index.
  struct Case { int32_t index, count; const char32_t* want; } cases[] = {
      {0, 1, U"bcdef"}, {5, 1, U"abcde"}, {2, 2, U"abef"},  {6, 1, U"abcdef"},
      {-1, 1, U"abcdef"}, {4, 100, U"abcd"}, {1, 0, U"abcdef"}, {1, -2, U"abcdef"},
      {0, 6, U""},
  };
  for (uint32_t u : {1u, 2u, 4u}) {
    for (const Case& c : cases) {
      Root s;
      set_text(s, U"abcdef", u);
      string::remove_part(s.get(), c.index, c.count);
      EXPECT_EQ(text(s), c.want) << c.index << "," << c.count << " unit " << u;
    }
  }
  Root s;
  set_text(s, U"xyz", 2);
  string::remove_char(s.get(), 1);
  string::remove_char(s.get(), 2);  // at the tail now: nothing
  EXPECT_EQ(text(s), U"xz");
}

TEST(StringEdit, TruncateAndReset) {
  // Truncation only shortens: a length from 0 to the present 6 is accepted, and 7, 1000 or -1
  // leave the string as it was.
  struct Case { int32_t n; const char32_t* want; } cases[] = {
      {3, U"abc"}, {0, U""}, {6, U"abcdef"}, {7, U"abcdef"}, {-1, U"abcdef"}, {1000, U"abcdef"},
  };
  for (const Case& c : cases) {
    Root s;
    set_text(s, U"abcdef", 2);
    string::rs_truncate(s->node(), c.n);
    EXPECT_EQ(text(s), c.want) << c.n;
  }
  Root s;
  set_text(s, U"\U0001F600x", 4);
  s->set_head(1);
  // Reset returns the same cell and puts back more than the length: the head goes to 0 and the
  // width to 1. A buffer once widened by a single emoji thus takes ASCII at one byte per character
  // again.
  EXPECT_EQ(string::rs_reset(s.get()), s.get());
  EXPECT_EQ(unit(s), 1u);
  EXPECT_EQ(s->head(), 0);
  EXPECT_EQ(string::rs_length(s.get()), 0);
  string::append_char(s.get(), 'q');
  EXPECT_EQ(text(s), U"q");
  EXPECT_EQ(unit(s), 1u);
}

TEST(StringEdit, SwapPartsExchangesNeighbouringRanges) {
  // The second range must start at the first plus len1 plus gap, and the gap keeps its contents
  // but may shift. For "ab--XYZ" the ranges start at 0 and 4, and after the swap "--" has moved
  // from offset 2 to offset 3. An empty range leaves the bytes unchanged.
  struct Case { const char* in; int32_t len1, len2, gap; const char* want; } cases[] = {
      {"abcXY", 3, 2, 0, "XYabc"}, {"aXYZ", 1, 3, 0, "XYZa"},  {"ab--XYZ", 2, 3, 2, "XYZ--ab"},
      {"abc", 0, 3, 0, "abc"},     {"abc", 3, 0, 0, "abc"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    auto* p = reinterpret_cast<uint8_t*>(s.data());
    string::swap_parts(p, c.len1, p + c.len1 + c.gap, c.len2, c.gap);
    EXPECT_EQ(s, c.want) << c.in;
  }
  std::string s = "abcd";
  auto* p = reinterpret_cast<uint8_t*>(s.data());
  string::swap_parts(p, 2, p + 3, 1, 0);  // inconsistent addresses: left alone
  EXPECT_EQ(s, "abcd");
}

TEST(StringEdit, MoveCharsInsertsAtTheTargetHeadAndWidens) {
  Root src, dst;
  set_text(src, U"--\u2603\u00E9!", 2);
  src->set_head(2);
  set_text(dst, U"[]");
  dst->set_head(1);
  // The count is in bytes of the source, so 4 means two characters here. They leave the source and
  // enter the target at its head, index 1 between the brackets, after the target has been widened
  // to 2 bytes.
  string::move_chars(src.get(), dst.get(), 4);  // two 2-byte characters
  EXPECT_EQ(unit(dst), 2u);
  // text() reads from the head, so the head goes back to 0 before the whole string is compared.
  dst->set_head(0);
  EXPECT_EQ(text(dst), U"[\u2603\u00E9]");
  src->set_head(0);
  EXPECT_EQ(text(src), U"--!");
  // More bytes than the source holds: only what is there moves.
  src->set_head(2);
  string::move_chars(src.get(), dst.get(), 100);
  EXPECT_EQ(text(src), U"");
  src->set_head(0);
  EXPECT_EQ(text(src), U"--");
}

TEST(StringEdit, CopyUnitsWidensInPlaceOrIntoATarget) {
  Root s;
  set_text(s, U"abc\u00E9");
  // A target of 0 means the string's own node, so the characters are widened where they belong and
  // the buffer is enlarged to the requested 256 bytes at the same time.
  string::copy_units(s->node(), 0, 256, 2, 0, 0, 0, false);
  EXPECT_EQ(unit(s), 2u);
  EXPECT_EQ(text(s), U"abc\u00E9");
  EXPECT_GE(memory::buffer(s->node())->size, 256u);

  Root from, to;
  set_text(from, U"wxyz", 2);
  set_text(to, U"ab", 4);
  // Characters 1 and 2 of the 2-byte source are stored as 4-byte characters in the target. The
  // source keeps both its text and its width.
  string::copy_units(from->node(), to->node(), 0, 4, 1, 2, 3, false);  // "xy" after "ab"
  EXPECT_EQ(text(to), U"abxy");
  EXPECT_EQ(text(from), U"wxyz");
  expect_consistent(to);
}

// ------------------------------------------------------------------ readers

TEST(StringRead, HeadPastTheTailIsClampedAndStored) {
  Root s;
  set_text(s, U"abc");
  s->set_head(10);
  // The length call has a side effect: it corrects a head beyond the tail in the cell itself, from
  // 10 to 3. The head is therefore read after this call.
  EXPECT_EQ(string::rs_length(s.get()), 0);
  EXPECT_EQ(s->head(), 3);
  EXPECT_TRUE(string::rs_tail_q(s.get()));
  EXPECT_EQ(string::rs_head(s.get()), string::rs_tail(s.get()));
  s->set_head(-4);  // counts as the start, never reads before it
  EXPECT_EQ(string::rs_length(s.get()), 3);
  EXPECT_EQ(string::rs_head(s.get()), memory::buffer(s->node())->data());
  // The absolute length counts from the start of the buffer, whatever the head is.
  EXPECT_EQ(string::rs_abs_length(s.get()), 3);
}

TEST(StringRead, SkipStopsAtTheTail) {
  Root s;
  set_text(s, U"abc", 2);
  // The result tells whether the head is at the tail after the move, not whether the move took
  // place. Skipping -1 from the start returns false and leaves the head at 0, just as a successful
  // step to index 1 returns false.
  EXPECT_FALSE(string::rs_next(s.get()));
  EXPECT_EQ(s->head(), 1);
  EXPECT_TRUE(string::rs_skip(s.get(), 2));  // lands on the tail
  EXPECT_EQ(s->head(), 3);
  EXPECT_TRUE(string::rs_skip(s.get(), 5));  // would pass it: stays
  EXPECT_EQ(s->head(), 3);
  EXPECT_FALSE(string::rs_skip(s.get(), -3));
  EXPECT_EQ(s->head(), 0);
  EXPECT_FALSE(string::rs_skip(s.get(), -1));  // before the start: stays
  EXPECT_EQ(s->head(), 0);
}

TEST(StringRead, CharacterAccessAndSearch) {
  for (uint32_t u : {1u, 2u, 4u}) {
    Root s;
    set_text(s, U"xyabcab", u);
    s->set_head(2);
    EXPECT_EQ(string::rs_abs_at(s.get(), 0), 'x');
    EXPECT_EQ(string::rs_abs_at(s.get(), 6), 'b');
    // The result is relative to the head: 'b' sits at index 3 of the buffer and the head is 2,
    // giving 1. By contrast, rs_abs_at counts from the start of the buffer. The 'x' at index 0
    // lies before the head and is not found.
    EXPECT_EQ(string::rs_find_char(s.get(), 'b'), 1);
    EXPECT_EQ(string::rs_find_char(s.get(), 'x'), -1);
    // The low byte of 0x162 is 0x62, the code of 'b'. A search that cut the character down to the
    // width of the string would report a false match here.
    EXPECT_EQ(string::rs_find_char(s.get(), 0x162), -1);
    EXPECT_EQ(string::rs_find_char(s.get(), -1), -1);
    EXPECT_TRUE(string::starts_with_cstring(s.get(), "abc"));
    EXPECT_TRUE(string::starts_with_cstring(s.get(), ""));
    EXPECT_FALSE(string::starts_with_cstring(s.get(), "abd"));
    // Five characters remain from the head, "abcab", and they agree with the start of this text.
    // The comparison must end with false at the tail instead of reading on.
    EXPECT_FALSE(string::starts_with_cstring(s.get(), "abcabx"));
    EXPECT_EQ(test::error_code_of([&] { string::rs_abs_at(s.get(), 7); }), err::script_out_of_range);
    EXPECT_EQ(test::error_code_of([&] { string::rs_abs_at(s.get(), -1); }), err::script_out_of_range);
  }
  Root f;
  set_text(f, U"xaBcD\u00E9", 2);
  f->set_head(1);
  // The third argument is a step in characters from the head. From "aBcDé", a step of 2 visits
  // "a", "c" and "é", so 'C' matches "c" when case is ignored, while "B" is passed over. A step of
  // 4 visits "a" and "é", which is how 0xC9 is found.
  EXPECT_TRUE(string::rs_find_char_folded(f.get(), 'C', 2, false));
  EXPECT_FALSE(string::rs_find_char_folded(f.get(), 'C', 2, true));
  EXPECT_FALSE(string::rs_find_char_folded(f.get(), 'b', 2, false));  // off the step
  EXPECT_TRUE(string::rs_find_char_folded(f.get(), 'b', 1, false));
  EXPECT_TRUE(string::rs_find_char_folded(f.get(), 0xC9, 4, false));
  EXPECT_TRUE(string::rs_find_char_folded(f.get(), 'd', 0, false));  // a step below 1 walks by 1
  EXPECT_FALSE(string::rs_find_char_folded(f.get(), 'x', 1, false));  // before the head
  Root w;
  set_text(w, U"\u0100\u00E9", 2);
  EXPECT_FALSE(string::starts_with_cstring(w.get(), "\xC4"));  // 100h is no byte
  EXPECT_EQ(string::rs_find_char(w.get(), 0xE9), 1);
}

TEST(StringRead, HeadInBitset) {
  // Bits 'a' (61h) and 'c' (63h) set in 13 bytes (bits 0..103).
  Root bits;
  make_series_cell(bits.get(), T_BITSET, memory::make_bytes(16));
  SeriesBuffer* b = memory::buffer(bits->node());
  std::memset(b->data(), 0, 16);
  // Bits are numbered from the high end of each byte. For 0x61 the byte is 12 and the mask 0x80 >>
  // 1, or 0x40; for 0x63 the same byte has the mask 0x10.
  b->data()[0x61 >> 3] |= 0x80 >> (0x61 & 7);
  b->data()[0x63 >> 3] |= 0x80 >> (0x63 & 7);
  b->used = 13;
  Root s;
  set_text(s, U"abc\u4E00", 2);
  // The complement flag does not invert the stored bits: 'a' is found and 'b' is not, with or
  // without it. It decides only for characters outside the 104 stored bits, so 0x4E00 is a member
  // just when the flag is set. At the tail there is no character, and the answer is false either
  // way.
  struct Case { int32_t head; bool plain, complemented; } cases[] = {
      {0, true, true}, {1, false, false}, {2, true, true}, {3, false, true}, {4, false, false},
  };
  for (const Case& c : cases) {
    s->set_head(c.head);
    memory::buffer(bits->node())->flags &= ~(1u << 19);
    EXPECT_EQ(string::head_in_bitset_q(s.get(), bits.get()), c.plain) << c.head;
    memory::buffer(bits->node())->flags |= 1u << 19;
    EXPECT_EQ(string::head_in_bitset_q(s.get(), bits.get()), c.complemented) << c.head;
  }
}

TEST(StringRead, TagAtHead) {
  Root tag, s;
  set_text(tag, U"b");
  // The tag holds its name without brackets, and the match needs "<", the name and ">" in a row at
  // the head. Text after ">" is ignored, but a missing ">" or a longer name such as "bb" fails.
  struct Case { const char32_t* text; bool want; } cases[] = {
      {U"<b>rest", true}, {U"<i>", true}, {U"<b", false}, {U"<bb>", false}, {U"", false}, {U"xb>", false},
  };
  for (const Case& c : cases) {
    set_text(s, c.text, 2);
    EXPECT_EQ(string::tag_at_head_q(s.get(), tag.get()), c.want) << static_cast<int>(&c - cases);
  }
}

// ------------------------------------------------------------------ concatenate

TEST(StringConcatenate, AcrossUnits) {
  // The target is widened to the width of a wider source. When the source is the narrower one,
  // `keep` decides: with true its buffer stays as it is, with false it is widened too, so {2, 1,
  // false} ends with both at 2. The text of the source is the same in both cases.
  struct Case { uint32_t tu, su; bool keep; uint32_t want_tu, want_su; } cases[] = {
      {1, 1, true, 1, 1},  {1, 2, true, 2, 2},  {1, 4, true, 4, 4},  {2, 4, false, 4, 4},
      {2, 1, true, 2, 1},  {4, 1, true, 4, 1},  {4, 2, true, 4, 2},  {2, 1, false, 2, 2},
      {4, 1, false, 4, 4}, {4, 4, false, 4, 4},
  };
  for (const Case& c : cases) {
    Root t, s;
    set_text(t, U"ab", c.tu);
    std::u32string src = U"xyz";
    if (c.su >= 2) src.push_back(0x2603);
    if (c.su == 4) src.push_back(0x1F600);
    set_text(s, src, c.su);
    string::concatenate(t.get(), s.get(), -1, 0, c.keep, string::Concat::append);
    EXPECT_EQ(unit(t), c.want_tu) << c.tu << "<-" << c.su << " keep " << c.keep;
    EXPECT_EQ(unit(s), c.want_su) << c.tu << "<-" << c.su << " keep " << c.keep;
    EXPECT_EQ(text(t), U"ab" + src);
    EXPECT_EQ(text(s), src);
  }
}

TEST(StringConcatenate, PartLimitsAndSourceHead) {
  // The part is a number of characters counted from the head of the source. Zero appends nothing,
  // a number beyond the tail is cut to the four characters left, and a negative one, -7 as well as
  // -1, stands for no limit.
  struct Case { int32_t part; const char32_t* want; } cases[] = {
      {-1, U">cdef"}, {0, U">"}, {2, U">cd"}, {4, U">cdef"}, {9, U">cdef"}, {-7, U">cdef"},
  };
  for (const Case& c : cases) {
    Root t, s;
    set_text(t, U">");
    set_text(s, U"abcdef", 2);
    s->set_head(2);
    string::concatenate(t.get(), s.get(), c.part, 0, true, false);
    EXPECT_EQ(text(t), c.want) << c.part;
  }
}

TEST(StringConcatenate, InsertAndOverwriteAtTheHead) {
  Root t, s;
  set_text(t, U"http://x/path");
  t->set_head(9);
  set_text(s, U"\u00E9/", 2);
  string::concatenate(t.get(), s.get(), -1, 0, false, string::Concat::insert);
  t->set_head(0);
  EXPECT_EQ(text(t), U"http://x/\u00E9/path");
  EXPECT_EQ(unit(t), 2u);

  // Overwriting starts at the head, index 2. A short source leaves the rest of the target in
  // place, a source longer than the four characters there extends it, and an empty source changes
  // nothing.
  struct Case { const char32_t* src; const char32_t* want; } cases[] = {
      {U"XY", U"abXYef"}, {U"XYZW", U"abXYZW"}, {U"XYZWVU", U"abXYZWVU"}, {U"", U"abcdef"},
  };
  for (const Case& c : cases) {
    Root o, p;
    set_text(o, U"abcdef");
    o->set_head(2);
    set_text(p, c.src);
    string::concatenate(o.get(), p.get(), -1, 0, true, string::Concat::overwrite);
    o->set_head(0);
    EXPECT_EQ(text(o), c.want);
  }
}

TEST(StringConcatenate, SourceAndTargetShareTheBuffer) {
  Root t;
  set_text(t, U"abcdefghijklmnop");  // a full 16-byte buffer: appending grows it
  // The copied cell has its own head but shares the node. Growing the target therefore moves the
  // source characters as well, and an address taken from the source before the growth would be
  // stale.
  Root s(*t.get());
  s->set_head(12);
  string::concatenate(t.get(), s.get(), -1, 0, true, false);
  EXPECT_EQ(text(t), U"abcdefghijklmnopmnop");
  // Inserting a buffer's own characters in front of themselves.
  Root a;
  set_text(a, U"xyz", 2);
  Root b(*a.get());
  string::concatenate(a.get(), b.get(), -1, 0, true, true);
  EXPECT_EQ(text(a), U"xyzxyz");
}

TEST(StringConcatenate, FromASymbolText) {
  // A symbol! carries its UTF-8 text (w3) and, once made, a string! (w2).
  Root sym;
  NodeRoot utf8(memory::make_bytes(8));
  std::memcpy(memory::buffer(utf8)->data(), "caf\xC3\xA9", 5);
  memory::buffer(utf8)->used = 5;
  // With w2 at 0 there is no string! yet, so the text has to be decoded from the UTF-8 bytes: 5
  // bytes give the four characters of "café".
  sym.cell = Cell{T_SYMBOL, static_cast<uint32_t>(-1), 0, utf8.node};
  Root t;
  set_text(t, U"<");
  string::concatenate(t.get(), sym.get(), -1, 0, true, false);
  EXPECT_EQ(text(t), U"<caf\u00E9");
  Root made;
  set_text(made, U"Word");
  // Once w2 is set it takes precedence over the UTF-8 text, which the different word makes
  // visible: two characters now come from "Word", not from "café".
  sym->w2 = made->node();
  string::concatenate(t.get(), sym.get(), 2, 0, true, false);
  EXPECT_EQ(text(t), U"<caf\u00E9Wo");
  Root other;
  set_text(other, U"CAF\u00C9", 1);
  sym->w2 = 0;
  EXPECT_EQ(string::equal_part(other.get(), sym.get(), C_STRICT_EQUAL, false), -1);
  EXPECT_EQ(string::equal_part(sym.get(), other.get(), C_CASE_SORT, false), 1);
}

// ------------------------------------------------------------------ comparison

TEST(StringCompare, EqualPartCases) {
  // With `match` false the whole strings are compared; with true, it is enough that the first
  // starts with the second. C_EQUAL, C_FIND and C_SORT ignore case here, while C_STRICT_EQUAL and
  // C_CASE_SORT do not: 'a' (0x61) sorts after 'A' (0x41), giving 1. Unequal lengths yield a plain
  // 1 for C_EQUAL but an ordered -1 or 1 for C_LESSER. An empty second string matches under
  // C_EQUAL, yet not under C_FIND.
  struct Case { const char32_t* a; const char32_t* b; int32_t op; bool match; int32_t want; } cases[] = {
      {U"abc", U"ABC", C_EQUAL, false, 0},
      {U"abc", U"ABC", C_NOT_EQUAL, false, 0},
      {U"abc", U"ABC", C_STRICT_EQUAL, false, 1},
      {U"abc", U"ABC", C_CASE_SORT, false, 1},
      {U"ABC", U"abc", C_CASE_SORT, false, -1},
      {U"abc", U"ABC", C_SORT, false, 0},
      {U"ab", U"abc", C_LESSER, false, -1},
      {U"abc", U"ab", C_LESSER, false, 1},
      {U"ab", U"abc", C_EQUAL, false, 1},
      {U"ab", U"abc", C_FIND, false, 1},
      {U"", U"a", C_LESSER, false, -1},
      {U"a", U"", C_LESSER, false, 1},
      {U"", U"", C_LESSER, false, 0},
      {U"abd", U"abc", C_GREATER, false, 1},
      {U"\u00E9", U"\u00C9", C_EQUAL, false, 0},
      {U"abcdef", U"ABC", C_FIND, true, 0},
      {U"abcdef", U"ABC", C_STRICT_EQUAL, true, 1},
      {U"abcdef", U"", C_FIND, true, 1},
      {U"abcdef", U"", C_EQUAL, true, 0},
      {U"abcdef", U"abcdefg", C_FIND, true, 1},
      {U"abc", U"abd", C_FIND, true, -1},
  };
  for (const Case& c : cases) {
    for (uint32_t ua : {1u, 2u, 4u}) {
      Root a, b;
      set_text(a, c.a, ua);
      // The widths pair up as 1 with 2, 2 with 4, and 4 with 1, so the first string is the
      // narrower one in some runs and the wider one in others. The result must not depend on it.
      set_text(b, c.b, ua == 4 ? 1 : ua * 2);
      EXPECT_EQ(string::equal_part(a.get(), b.get(), c.op, c.match), c.want)
          << "op " << c.op << " match " << c.match << " unit " << ua;
    }
  }
}

TEST(StringCompare, SameBufferAndHead) {
  Root a, b, c;
  set_text(a, U"abc");
  b.cell = *a.get();
  set_text(c, U"abc");
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_NOT_EQUAL, false), 0);
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_SAME, false), 0);
  // C_SAME asks for identity, so equal text in another buffer is not enough, and neither is the
  // same buffer with a different head.
  EXPECT_EQ(string::equal_part(a.get(), c.get(), C_SAME, false), -1);
  EXPECT_EQ(string::equal_part(a.get(), c.get(), C_EQUAL, false), 0);
  b->set_head(1);
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_SAME, false), -1);
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_LESSER, false), -1);  // "abc" < "bc"
}

TEST(StringCompare, InternedSymbols) {
  uint32_t hello = symbol::make("Hello-str-test");
  uint32_t other = symbol::make("hello-str-test");
  Root a(*symbol::get(hello));
  Root b(*symbol::get(other));
  Root twin(*symbol::get(hello));
  Root s;
  set_text(s, U"HELLO-STR-TEST");
  EXPECT_EQ(string::equal_part(a.get(), s.get(), C_EQUAL, false), 0);
  EXPECT_EQ(string::equal_part(s.get(), b.get(), C_STRICT_EQUAL, false), -1);
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_EQUAL, false), 0);
  // The two spellings are equal when case is ignored but remain distinct symbols under C_SAME. A
  // second copy of the same symbol passes that test.
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_SAME, false), -1);
  EXPECT_EQ(string::equal_part(a.get(), twin.get(), C_SAME, false), 0);
  EXPECT_EQ(string::equal_part(a.get(), b.get(), C_CASE_SORT, false), -1);  // "H" < "h"
}

TEST(StringCompare, MatchAtHead) {
  Root s, v;
  set_text(s, U"<B>Text", 2);
  set_text(v, U"<b>");
  EXPECT_TRUE(string::match_at_head(s.get(), v.get(), C_FIND));
  EXPECT_FALSE(string::match_at_head(s.get(), v.get(), C_STRICT_EQUAL));
  v->set_type(T_FILE);
  EXPECT_TRUE(string::match_at_head(s.get(), v.get(), C_EQUAL));
  Root tag;
  set_text(tag, U"b");
  tag->set_type(T_TAG);
  // A tag! is compared with its brackets added, so the name "b" matches "<B>" at the head. The
  // strict comparison fails because of the case of the letter.
  EXPECT_TRUE(string::match_at_head(s.get(), tag.get(), C_EQUAL));
  EXPECT_FALSE(string::match_at_head(s.get(), tag.get(), C_STRICT_EQUAL));
  // Matching past the opening bracket must not leave the head moved.
  EXPECT_EQ(s->head(), 0);
  s->set_head(-5);  // counts as the start
  EXPECT_TRUE(string::match_at_head(s.get(), tag.get(), C_EQUAL));
  s->set_head(0);
  Root ch;
  make_char(ch.get(), '<');
  EXPECT_TRUE(string::match_at_head(s.get(), ch.get(), C_STRICT_EQUAL));
  s->set_head(1);
  make_char(ch.get(), 'b');
  EXPECT_TRUE(string::match_at_head(s.get(), ch.get(), C_EQUAL));
  EXPECT_FALSE(string::match_at_head(s.get(), ch.get(), C_STRICT_EQUAL));
  s->set_head(7);  // at the tail
  EXPECT_FALSE(string::match_at_head(s.get(), ch.get(), C_EQUAL));
  Root n;
  make_integer(n.get(), 1);
  EXPECT_FALSE(string::match_at_head(s.get(), n.get(), C_EQUAL));
}

// ------------------------------------------------------------------ mold buffer

TEST(StringMoldBuffer, CStringsAndBytes) {
  Root s;
  string::rs_make_at(s, 16);
  // An empty text, a null pointer and a count of zero or less are accepted and append nothing.
  string::append_cstring(s.get(), "");
  string::append_cstring(s.get(), nullptr);
  string::append_bytes(s.get(), reinterpret_cast<const uint8_t*>("zz"), 0);
  string::append_bytes(s.get(), reinterpret_cast<const uint8_t*>("zz"), -5);
  EXPECT_EQ(string::rs_length(s.get()), 0);
  string::append_cstring(s.get(), "make ");
  EXPECT_EQ(unit(s), 1u);
  string::append_bytes(s.get(), reinterpret_cast<const uint8_t*>("object!xx"), 7);
  EXPECT_EQ(text(s), U"make object!");
  string::append_cstring(s.get(), "\xE9");  // every byte is a code point: widens like append_char
  EXPECT_EQ(unit(s), 2u);
  EXPECT_EQ(text(s), U"make object!\u00E9");
}

TEST(StringMoldBuffer, AppendingTheBuffersOwnBytesWhileItGrows) {
  Root s;
  set_text(s, U"abcdefghijklmnop");  // full: the append must move the buffer
  // `inside` points into the very buffer that the append has to replace. The eight bytes must
  // still be "efghijkl" after the move, so the source has to be found again or copied beforehand.
  const uint8_t* inside = memory::buffer(s->node())->data() + 4;
  string::append_bytes(s.get(), inside, 8);
  EXPECT_EQ(text(s), U"abcdefghijklmnopefghijkl");
  // Widening moves the bytes too.
  string::append_char(s.get(), 0x2603);
  inside = memory::buffer(s->node())->data();
  string::append_bytes(s.get(), inside, 2);  // the low and high byte of 'a'
  // The s suffix makes a string that keeps the trailing NUL. A plain literal would be read up to
  // the first NUL, and the expected text would lack the last character.
  EXPECT_EQ(text(s), U"abcdefghijklmnopefghijkl\u2603a\0"s);
}

TEST(StringMoldBuffer, TenMillionAppendsAreAmortised) {
  Root s;
  string::rs_make_at(s, 16);
  constexpr int32_t N = 10000000;
  int moves = 0;
  SeriesBuffer* last = memory::buffer(s->node());
  for (int32_t i = 0; i < N; i++) {
    SeriesBuffer* b = string::append_char(s.get(), 'a' + i % 26);
    // A changed address counts as one move. Doubling from 16 bytes passes ten million after about
    // 20 moves, well below the limit of 64, whereas growing by a fixed small amount would exceed
    // it by far and make the total cost quadratic.
    if (b != last) {
      moves++;
      last = b;
    }
  }
  EXPECT_EQ(string::rs_length(s.get()), N);
  EXPECT_LT(moves, 64);
  SeriesBuffer* b = memory::buffer(s->node());
  EXPECT_EQ(b->data()[N - 1], 'a' + (N - 1) % 26);
  string::rs_reset(s.get());
}

TEST(StringMoldBuffer, FormThroughTheRegistry) {
  auto form = reinterpret_cast<FormFn>(datatype::slot(T_STRING, A_FORM));
  ASSERT_NE(form, nullptr);
  EXPECT_NE(datatype::slot(T_STRING, A_MOLD), nullptr);
  EXPECT_STREQ(datatype::name_of(T_STRING), "string!");
  Root buf, v, arg;
  string::rs_make_at(buf, 16);
  set_text(v, U"--h\u00E9llo", 2);
  v->set_head(2);
  // The last argument is the room left, and the result is that room minus the characters formed:
  // 100 - 5 = 95. Forming starts at the head, so the leading "--" is not counted.
  EXPECT_EQ(form(v.get(), buf.get(), nullptr, 100), 95);
  EXPECT_EQ(text(buf), U"h\u00E9llo");
  EXPECT_EQ(unit(v), 2u);
  make_integer(arg.get(), 2);
  // The argument limits the output to two characters, "hé", but the room still falls by all five:
  // 3 - 5 = -2. A caller cannot take the difference as the number of characters appended.
  EXPECT_EQ(form(v.get(), buf.get(), arg.get(), 3), -2);  // the whole length counts
  EXPECT_EQ(text(buf), U"h\u00E9lloh\u00E9");
  // Taking 5 from INT32_MIN + 1 would overflow, so the result stops at INT32_MIN.
  EXPECT_EQ(form(v.get(), buf.get(), nullptr, INT32_MIN + 1), INT32_MIN);
}

// ------------------------------------------------------------------ hex

TEST(StringHex, Digits) {
  // The minimal form drops the leading run of '0' for a positive value and of 'F' for a negative
  // one. So 0x1E becomes "1E", -256 (FFFFFF00) becomes "00" and -1 keeps a single "F". Zero also
  // gives "00", which means the minimal form does not identify the value.
  struct Case { int32_t v; const char* padded; const char* minimal; } cases[] = {
      {255, "000000FF", "FF"},  {-1, "FFFFFFFF", "F"},      {0, "00000000", "00"},
      {0x1E, "0000001E", "1E"}, {0x1F600, "0001F600", "1F600"}, {-256, "FFFFFF00", "00"},
      {INT32_MIN, "80000000", "80000000"}, {0x7, "00000007", "7"},
  };
  for (const Case& c : cases) {
    // Eight digits and the terminating NUL need nine bytes.
    char a[9], b[9];
    string::int_to_hex(c.v, false, a);
    string::int_to_hex(c.v, true, b);
    EXPECT_STREQ(a, c.padded) << c.v;
    EXPECT_STREQ(b, c.minimal) << c.v;
  }
  char x[3], y[3];
  string::byte_to_hex(0xA5, x);
  string::byte_to_hex(0x0F, y);  // storage is the caller's: the first stays intact
  EXPECT_STREQ(x, "A5");
  EXPECT_STREQ(y, "0F");
}

TEST(StringHex, ToFloat) {
  struct Case { const char* text; double value; bool error; } cases[] = {
      {"1.5", 1.5, false}, {"-2e3", -2000.0, false}, {"12x", 12.0, true}, {"", 0.0, true},
  };
  for (const Case& c : cases) {
    bool error = false;
    double v = string::to_float(c.text, static_cast<int32_t>(std::strlen(c.text)), &error);
    EXPECT_EQ(error, c.error) << c.text;
    // After an error just the flag is checked; the number returned is not part of the contract.
    if (!c.error) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  bool error = false;
  string::to_float("1", -1, &error);
  EXPECT_TRUE(error);
}

// ------------------------------------------------------------------ makers and loaders

TEST(StringLoad, MakersSetTheCell) {
  Root c;
  c->header = T_BLOCK | HDR_NEW_LINE;
  string::rs_make_at(c, 0);
  // rs_make_at replaces the whole header, so an old type and the new-line flag both vanish.
  // make_at_unit, used below, sets the type but preserves the flag.
  EXPECT_EQ(c->header, static_cast<uint32_t>(T_STRING));
  EXPECT_EQ(unit(c), 1u);
  EXPECT_GT(memory::buffer(c->node())->size, 0u);
  c->header |= HDR_NEW_LINE;
  string::make_at_unit(c, 0, 4);
  EXPECT_EQ(c->header, T_STRING | HDR_NEW_LINE);
  EXPECT_EQ(unit(c), 4u);
  // A requested size of 0 still yields room, here for four 4-byte characters.
  EXPECT_EQ(memory::buffer(c->node())->capacity(), 4u);
}

TEST(StringLoad, Utf8AndUtf16) {
  // Loading picks the width from the widest character, and "é" fits in one byte here, although
  // append_char would widen for it. One character above 0xFFFF makes the whole string 4 bytes
  // wide.
  struct Case { const char* utf8; uint32_t unit; const char32_t* want; } cases[] = {
      {"plain", 1, U"plain"}, {"\xC3\xA9", 1, U"\u00E9"}, {"\xE2\x82\xAC", 2, U"\u20AC"},
      {"a\xF0\x9F\x98\x80", 4, U"a\U0001F600"}, {"", 1, U""},
  };
  for (const Case& c : cases) {
    Root d;
    string::load(c.utf8, static_cast<int32_t>(std::strlen(c.utf8)), d);
    EXPECT_EQ(d->type(), T_STRING);
    EXPECT_EQ(unit(d), c.unit) << c.utf8;
    EXPECT_EQ(text(d), c.want);
  }
  Cell* before = stack::top;
  Cell* pushed = string::load_push("xy", 2);
  // The new cell takes the slot that was the top, and the top then moves up by one.
  EXPECT_EQ(pushed, before);
  EXPECT_EQ(stack::top, before + 1);
  EXPECT_EQ(text(pushed), U"xy");
  // The last two units are a surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Four units
  // therefore become three characters.
  const uint16_t u16[] = {0x61, 0x20AC, 0xD83D, 0xDE00};
  Cell* p16 = string::load_push_utf16le(u16, 4);
  EXPECT_EQ(unit(p16), 4u);
  EXPECT_EQ(text(p16), U"a\u20AC\U0001F600");
  stack::top = before;

  NodeRoot block(memory::make_cells(1));
  string::load_in("one", 3, block);
  // The block was made for one cell, so the second load has to grow it. The buffer is fetched
  // through the node afterwards for that reason.
  string::load_in_utf16le(u16, 2, block);
  SeriesBuffer* b = memory::buffer(block);
  ASSERT_EQ(b->length(), 2u);
  EXPECT_EQ(text(&memory::buffer(block)->cells()[0]), U"one");
  EXPECT_EQ(text(&memory::buffer(block)->cells()[1]), U"a\u20AC");
}

TEST(StringLoad, FromBinary) {
  Cell* before = stack::top;
  NodeRoot bin(memory::make_bytes(16));
  std::memcpy(memory::buffer(bin)->data(), "ok \xE2\x82\xAC\xE2\x82", 8);
  const uint8_t* p = memory::buffer(bin)->data();
  // The first 6 bytes are "ok " and one complete three-byte character. All 8 bytes end in the
  // first two bytes of another such character, which is an error.
  Cell* s = string::from_binary(p, 6);
  EXPECT_EQ(text(s), U"ok \u20AC");
  stack::top = before;
  // The call may have allocated and moved the binary, so the raw pointer is taken again before
  // each use.
  p = memory::buffer(bin)->data();
  EXPECT_EQ(test::error_code_of([&] { string::from_binary(p, 8); }), err::access_invalid_utf8);
  p = memory::buffer(bin)->data();
  // Byte 4 is a continuation byte, which cannot begin a character. The stack check below shows
  // that neither failed call left a cell behind.
  EXPECT_EQ(test::error_code_of([&] { string::from_binary(p + 4, 1); }), err::access_invalid_utf8);
  EXPECT_EQ(stack::top, before);
  s = string::from_binary(nullptr, 0);
  EXPECT_EQ(string::rs_length(s), 0);
  stack::top = before;
}

TEST(StringLoad, PushCopiesTheCell) {
  Root s;
  set_text(s, U"abc");
  s->set_head(1);
  Cell* before = stack::top;
  Cell* c = string::push(s.get());
  EXPECT_EQ(c->w1, s->w1);
  EXPECT_EQ(c->w2, s->w2);
  EXPECT_EQ(c->type(), T_STRING);
  stack::top = before;
}

// ------------------------------------------------------------------ faults

TEST(StringDeathTest, UnknownUnitStopsWithRuntimeError101) {
  // The statement runs in a child process, so neither the exit nor the damaged flags affect the
  // other tests. The unit bits are set to 3, which is none of the widths 1, 2 and 4.
  EXPECT_EXIT(
      {
        Root s;
        set_text(s, U"abc");
        memory::buffer(s->node())->flags = (memory::buffer(s->node())->flags & ~SB_UNIT_BITS) | 3;
        string::rs_length(s.get());
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EXIT({ Root c; string::make_at_unit(c, 4, 8); }, ::testing::ExitedWithCode(101), "");
}

TEST(StringGc, EditsSurviveCollectionsBetweenThem) {
  Root s;
  string::rs_make_at(s, 4);
  std::u32string model;
  for (int i = 0; i < 300; i++) {
    // The returned node is dropped at once. Its buffer lies among those of the string, so a
    // compacting collection has gaps to close and can move live data.
    memory::make_bytes(64 + i);  // garbage so compaction has work
    // Every fiftieth character is above 0xFF, the first being 0x131 at i = 49. The string
    // therefore widens to 2 bytes part of the way through, between collections.
    char32_t c = (i % 50 == 49) ? char32_t(0x100 + i) : char32_t('a' + i % 26);
    if (i % 3 == 0) {
      string::append_char(s.get(), static_cast<int32_t>(c));
      model.push_back(c);
    } else {
      int32_t at = static_cast<int32_t>(model.size() / 2);
      // The node is read from the rooted cell for each edit, and no buffer pointer is held across
      // a collection.
      string::insert_char(s->node(), at, static_cast<int32_t>(c));
      model.insert(model.begin() + at, c);
    }
    if (i % 40 == 0) collector::collect();
  }
  collector::collect();
  EXPECT_EQ(text(s), model);
  expect_consistent(s);
}
