#include <gtest/gtest.h>

#include <string>

#include "datatypes/bitset.h"
#include "datatypes/block_search.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_eval.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class BitsetTest : public test::StackFixture {};

constexpr int32_t OR = 5, AND = 6, XOR = 7;

std::string bytes_of(const Cell* bits) {
  SeriesBuffer* b = memory::buffer(bits->node());
  return std::string(reinterpret_cast<const char*>(b->data()), b->used);
}

// What each operation makes of one number's membership in its operands.
bool combine(int32_t op, bool a, bool b) {
  switch (op) {
    case OR: case block::SET_UNION: return a || b;
    case AND: case block::SET_INTERSECT: return a && b;
    case block::SET_EXCLUDE: return a && !b;
    default: return a != b;  // xor~ and difference
  }
}

}  // namespace

// The results for plain operands follow the byte rules: the longer length,
// bytes combined over the shorter one, and~ ending at the shorter.
TEST_F(BitsetTest, PlainOperandsFollowTheByteRules) {
  Root ab, longer, out;
  test::run("make bitset! \"ab\"", ab);                  // 13 bytes, 60h last
  test::run("make bitset! [#\"b\" 200]", longer);       // 26 bytes
  struct Case {
    int32_t op;
    uint32_t length;
    uint8_t byte12;   // the byte holding a, b, c
    uint8_t byte25;   // the byte holding 200
  };
  const Case cases[] = {
      {block::SET_UNION, 26, 0x60, 0x80},   {OR, 26, 0x60, 0x80},
      {block::SET_INTERSECT, 26, 0x20, 0x00}, {AND, 13, 0x20, 0},
      {block::SET_EXCLUDE, 26, 0x40, 0x00}, {block::SET_DIFFERENCE, 26, 0x40, 0x80},
      {XOR, 26, 0x40, 0x80},
  };
  for (const Case& k : cases) {
    bitset::set_operation(out, ab, longer, k.op);
    std::string bytes = bytes_of(out);
    ASSERT_EQ(bytes.size(), k.length) << k.op;
    EXPECT_EQ(static_cast<uint8_t>(bytes[12]), k.byte12) << k.op;
    if (k.length > 25) {
      EXPECT_EQ(static_cast<uint8_t>(bytes[25]), k.byte25) << k.op;
    }
    EXPECT_FALSE(memory::buffer(out->node())->flags & bitset::SB_COMPLEMENT) << k.op;
  }
  // unique answers the first set itself.
  bitset::set_operation(out, ab, nullptr, block::SET_UNIQUE);
  EXPECT_EQ(out->node(), ab->node());
}

// Any mix of plain and complemented operands of any lengths: the result
// holds exactly the numbers the operation names, below and beyond all the
// stored bits.
TEST_F(BitsetTest, ComplementedOperandsGiveExactMembers) {
  const char* specs[] = {"make bitset! \"ab\"", "make bitset! [#\"b\" - #\"y\" 250]",
                         "make bitset! [not \"a\"]", "make bitset! [not #\"b\" - #\"y\" 250]",
                         "make bitset! 0", "complement make bitset! 0"};
  Root sets[6];
  for (int i = 0; i < 6; i++) test::run(specs[i], sets[i]);
  Root out;
  for (int32_t op : {OR, AND, XOR, int32_t{block::SET_UNION}, int32_t{block::SET_INTERSECT},
                     int32_t{block::SET_EXCLUDE}, int32_t{block::SET_DIFFERENCE}}) {
    for (Root& x : sets) {
      for (Root& y : sets) {
        bitset::set_operation(out, x, y, op);
        for (int64_t n : {0, 1, 96, 97, 98, 99, 120, 121, 200, 249, 250, 251, 400, 1000000}) {
          ASSERT_EQ(bitset::has(out, n), combine(op, bitset::has(x, n), bitset::has(y, n)))
              << "op " << op << " number " << n;
        }
      }
    }
  }
}

TEST_F(BitsetTest, ResultMayReplaceTheFirstOperand) {
  Root a, b;
  test::run("make bitset! [not \"a\"]", a);
  test::run("make bitset! \"a\"", b);
  bitset::set_operation(a, a, b, block::SET_UNION);
  EXPECT_TRUE(bitset::has(a, 'a'));
  EXPECT_TRUE(bitset::has(a, 'z'));
  EXPECT_TRUE(bitset::has(a, 5000000));
}

TEST_F(BitsetTest, SecondOperandMustBeABitset) {
  Root a, i;
  test::run("make bitset! \"a\"", a);
  make_integer(i, 1);
  for (int32_t op : {OR, int32_t{block::SET_UNION}, int32_t{block::SET_DIFFERENCE}}) {
    EXPECT_EQ(test::error_code_of([&] { bitset::set_operation(a, a, i, op); }), err::script_invalid_type);
    EXPECT_EQ(test::error_code_of([&] { bitset::set_operation(a, a, nullptr, op); }), err::script_invalid_type);
  }
}

// Growing a bitset keeps every number past its bits answering as before:
// the bytes beyond the tail hold the fill, after growth and after copies.
TEST_F(BitsetTest, GrowthKeepsTheFillBeyondTheTail) {
  Root plain, comp;
  test::run("b: make bitset! \"a\"  append b 5000  b", plain);
  test::run("c: make bitset! [not \"a\"]  remove/key c 5000  copy c", comp);
  for (Cell* c : {plain.get(), comp.get()}) {
    SeriesBuffer* b = memory::buffer(c->node());
    bool complemented = (b->flags & bitset::SB_COMPLEMENT) != 0;
    EXPECT_EQ(b->used, 5000u / 8 + 1);
    for (uint32_t i = b->used; i < b->size; i++) ASSERT_EQ(b->data()[i], complemented ? 0xFF : 0x00) << i;
    EXPECT_EQ(bitset::has(c, 5000), !complemented);
    EXPECT_EQ(bitset::has(c, 'a'), !complemented);
    EXPECT_EQ(bitset::has(c, 'b'), complemented);
    EXPECT_EQ(bitset::has(c, 4000), complemented);
    EXPECT_EQ(bitset::has(c, 100000), complemented);
  }
}

TEST_F(BitsetTest, SizePassAndTheCap) {
  Root spec;
  test::run("[#\"a\" \"xyz\" 300 - 310 [17]]", spec);
  EXPECT_EQ(bitset::process(spec, nullptr, bitset::OP_SIZE, bitset::KIND_MAKE), 310);
  for (const char* huge : {"[16777216]", "[0 - 2147483647]", "2147483647.0"}) {
    test::run(huge, spec);
    EXPECT_EQ(test::error_code_of([&] { bitset::process(spec, nullptr, bitset::OP_SIZE, bitset::KIND_MAKE); }),
              err::script_out_of_range)
        << huge;
  }
  test::run("[16777215]", spec);
  EXPECT_EQ(bitset::process(spec, nullptr, bitset::OP_SIZE, bitset::KIND_MAKE), bitset::MAX_BITS - 1);
}

// The string helpers read real charsets: a code point past the bits answers
// the complement flag.
TEST_F(BitsetTest, StringHeadTestsReadCharsets) {
  Root plain, comp, s;
  test::run("make bitset! \"a\"", plain);
  test::run("make bitset! [not \"a\"]", comp);
  struct Case {
    const char* text;
    bool in_plain;
  };
  for (const Case& k : {Case{"\"a\"", true}, Case{"\"b\"", false}, Case{"\"^(4E2D)\"", false}}) {
    test::run(k.text, s);
    EXPECT_EQ(string::head_in_bitset_q(s, plain), k.in_plain) << k.text;
    EXPECT_EQ(string::head_in_bitset_q(s, comp), !k.in_plain) << k.text;
  }
  test::run("\"\"", s);
  EXPECT_FALSE(string::head_in_bitset_q(s, comp));  // nothing at the tail
}
