#include "runtime/case_folding.h"
#include "datatypes/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

TEST(CaseFolding, MapChar) {
  struct Case { int32_t cp, up, low; } cases[] = {
      {0x61, 0x41, 0x61},        {0x41, 0x41, 0x61},        {0x30, 0x30, 0x30},
      {0xDF, 0x53, 0xDF},        {0xFF, 0x178, 0xFF},       {0x130, 0x130, 0x69},
      {0x131, 0x49, 0x131},      {0x149, 0x2BC, 0x149},     {0x17F, 0x53, 0x17F},
      {0x1C4, 0x1C4, 0x1C6},     {0x1C5, 0x1C4, 0x1C6},     {0x1C6, 0x1C4, 0x1C6},
      {0x1F0, 0x4A, 0x1F0},      {0x345, 0x399, 0x345},     {0x390, 0x399, 0x390},
      {0x3C2, 0x3A3, 0x3C2},     {0x1F80, 0x1F08, 0x1F80},  {0x1E9E, 0x1E9E, 0xDF},
      {0x10D0, 0x1C90, 0x10D0},  {0x1C90, 0x1C90, 0x10D0},  {0xFF5A, 0xFF3A, 0xFF5A},
      {0xFF3A, 0xFF3A, 0xFF5A},  {0xA7BB, 0xA7BB, 0xA7BB},  {0xFFFF, 0xFFFF, 0xFFFF},
      // Above FFFFh: the first and last pairs are found like any other.
      {0x10428, 0x10400, 0x10428}, {0x10400, 0x10400, 0x10428}, {0x1E943, 0x1E921, 0x1E943},
      {0x1E922, 0x1E900, 0x1E922}, {0x1E900, 0x1E900, 0x1E922}, {0x1E921, 0x1E921, 0x1E943},
      {0x10427, 0x10427, 0x1044F}, {0x1F600, 0x1F600, 0x1F600}, {0x103FF, 0x103FF, 0x103FF},
      {0x1E944, 0x1E944, 0x1E944}, {0x10FFFF, 0x10FFFF, 0x10FFFF}, {-1, -1, -1},
      {INT32_MIN, INT32_MIN, INT32_MIN}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (auto& c : cases) {
    EXPECT_EQ(case_folding::map_char(c.cp, true), c.up) << std::hex << c.cp;
    EXPECT_EQ(case_folding::map_char(c.cp, false), c.low) << std::hex << c.cp;
  }
  // The inline ASCII answer must be what the tables say.
  for (int32_t cp = 0; cp < 0x80; cp++) {
    EXPECT_EQ(case_folding::map_char(cp, true), case_folding::map_char_tables(cp, true)) << cp;
    EXPECT_EQ(case_folding::map_char(cp, false), case_folding::map_char_tables(cp, false)) << cp;
  }
  EXPECT_EQ(case_folding::other_case(0x61), 0x41);
  EXPECT_EQ(case_folding::other_case(0x41), 0x61);
  EXPECT_EQ(case_folding::other_case(0x31), 0x31);
}

namespace {

// The argument frame of uppercase/lowercase: the string (or char) and an
// optional /part value, on the argument stack.
struct Frame {
  Cell* saved = stack::top;
  Cell* base;
  Frame(const Cell& arg, const Cell* part) {
    base = stack::push(&arg);
    if (part) stack::push(part);
  }
  ~Frame() { stack::top = saved; }
};

Node latin1(const char* text) {
  size_t n = std::strlen(text);
  Node node = memory::make_series(static_cast<uint32_t>(n ? n : 1), 1);
  std::memcpy(memory::buffer(node)->data(), text, n);
  memory::buffer(node)->used = static_cast<uint32_t>(n);
  return node;
}

std::vector<int32_t> chars_of(Node n) {
  SeriesBuffer* b = memory::buffer(n);
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < b->length(); i++) {
    const uint8_t* p = b->data() + static_cast<size_t>(i) * b->unit();
    int32_t v = 0;
    if (b->unit() == 1) v = *p;
    else if (b->unit() == 2) v = p[0] | (p[1] << 8);
    else std::memcpy(&v, p, 4);
    out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(CaseFolding, ChangeCaseOfStringsAndChars) {
  Cell ch;
  make_char(&ch, 0xE9);
  {
    Frame f(ch, nullptr);
    EXPECT_EQ(string::change_case(f.base, -1, true)->w2, 0xC9u);
  }
  struct Case {
    const char* text; int32_t head; bool upper; bool has_part; int32_t part; std::vector<int32_t> out;
  } cases[] = {
      {"abc", 0, true, false, 0, {'A', 'B', 'C'}},
      {"abc", 1, true, false, 0, {'a', 'B', 'C'}},
      {"abc", 9, true, false, 0, {'a', 'b', 'c'}},   // a head past the tail changes nothing
      {"abcd", 0, true, true, 2, {'A', 'B', 'c', 'd'}},
      {"abcd", 0, true, true, 0, {'a', 'b', 'c', 'd'}},
      {"abcd", 0, true, true, -3, {'a', 'b', 'c', 'd'}},
      {"abcd", 2, true, true, 99, {'a', 'b', 'C', 'D'}},
      {"ABC", 0, false, false, 0, {'a', 'b', 'c'}},
      {"a\xFF" "b", 0, true, false, 0, {'A', 0x178, 'B'}},   // widens to 2 bytes and goes on
      {"\xDF\xB5", 0, true, false, 0, {'S', 0x39C}},
  };
  for (auto& c : cases) {
    Cell s;
    make_series_cell(&s, T_STRING, latin1(c.text), c.head);
    Cell part;
    make_integer(&part, c.part);
    Frame f(s, c.has_part ? &part : nullptr);
    Cell* r = string::change_case(f.base, c.has_part ? 1 : -1, c.upper);
    EXPECT_EQ(r, f.base);
    EXPECT_EQ(chars_of(r->node()), c.out) << c.text;
  }
  // /part given as a position in the same series.
  Root s;
  make_series_cell(s.get(), T_STRING, latin1("abcd"), 1);
  Cell pos = *s.get();
  pos.set_head(3);
  {
    Frame f(*s.get(), &pos);
    string::change_case(f.base, 1, true);
    EXPECT_EQ(chars_of(f.base->node()), (std::vector<int32_t>{'a', 'B', 'C', 'd'}));
  }
  // Another series, or another datatype, is refused and nothing changes.
  Root other;
  make_series_cell(other.get(), T_STRING, latin1("xy"), 0);
  Cell as_file = *s.get();
  as_file.set_type(T_FILE);
  for (Cell* bad : {other.get(), &as_file}) {
    Frame f(*s.get(), bad);
    EXPECT_EQ(test::error_code_of([&] { string::change_case(f.base, 1, true); }),
              err::script_invalid_refine_arg);
    EXPECT_EQ(chars_of(f.base->node()), (std::vector<int32_t>{'a', 'B', 'C', 'd'}));
  }
}

// Long texts go through the chunked ASCII path and the per-character path
// by turns: every character must come out as the tables map it, whatever
// chunk it falls in, where the head and the /part end cut a chunk, and when
// a character far into the text widens the buffer.
TEST(CaseFolding, ChangeCaseOfLongTextsMatchesTheTables) {
  auto text = [](uint32_t unit, std::vector<int32_t> cps) {
    Node n = memory::make_series(static_cast<uint32_t>(cps.size()), unit);
    SeriesBuffer* b = memory::buffer(n);
    for (size_t i = 0; i < cps.size(); i++) {
      uint8_t* p = b->data() + i * unit;
      if (unit == 1) *p = static_cast<uint8_t>(cps[i]);
      else if (unit == 2) { uint16_t v = static_cast<uint16_t>(cps[i]); std::memcpy(p, &v, 2); }
      else std::memcpy(p, &cps[i], 4);
    }
    b->set_length(static_cast<uint32_t>(cps.size()));
    return n;
  };
  std::vector<int32_t> ascii;
  for (int i = 0; i < 70; i++) ascii.push_back("The Quick Brown Fox@[`{ 09 jumZz"[i % 32]);
  auto with = [&](std::initializer_list<std::pair<size_t, int32_t>> at) {
    std::vector<int32_t> v = ascii;
    for (auto& [i, cp] : at) v[i] = cp;
    return v;
  };
  struct Case { uint32_t unit; std::vector<int32_t> cps; int32_t head, part; } cases[] = {
      {1, ascii, 0, -1},
      {1, ascii, 3, 37},                              // starts and stops inside chunks
      {1, with({{20, 0xE9}, {21, 0xC9}}), 0, -1},     // Latin-1 inside one chunk
      {1, with({{40, 0xFF}, {60, 0xB5}}), 0, -1},     // widens far into the text
      {1, with({{40, 0xFF}}), 0, 40},                 // the /part end spares the widening
      {2, with({{5, 0x3C3}, {33, 0x1C5}}), 1, -1},
      {4, with({{17, 0x10428}, {50, -5}}), 0, -1},
  };
  for (bool upper : {true, false}) {
    for (auto& c : cases) {
      Cell s;
      make_series_cell(&s, T_STRING, text(c.unit, c.cps), c.head);
      Cell part;
      make_integer(&part, c.part);
      Frame f(s, c.part >= 0 ? &part : nullptr);
      string::change_case(f.base, c.part >= 0 ? 1 : -1, upper);
      std::vector<int32_t> want = c.cps;
      int32_t end = c.part >= 0 ? c.head + c.part : static_cast<int32_t>(want.size());
      for (int32_t i = c.head; i < end; i++) want[i] = case_folding::map_char_tables(want[i], upper);
      EXPECT_EQ(chars_of(f.base->node()), want) << "unit " << c.unit << " head " << c.head;
    }
  }
}
