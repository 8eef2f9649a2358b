/*
 * Checks the typeset! value, a set of datatype ids kept as bits inside one cell: its layout, how
 * specs are read into it, and how it molds, compares, searches and combines. The fixture gives
 * four datatype words their values and puts the shared stack pointers back after a test, while the
 * helpers build cells, blocks and sets and turn molded text into std::string. Expected sets are
 * built with typeset::set, so the layout tests at the top support the later ones. Values that must
 * outlive an allocation are held in Root or pushed on the argument stack.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "datatypes/logic.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class TypesetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything else runs, so TearDown can drop whatever the test leaves on the
    // stacks.
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    // The boot script gives the datatype words their datatypes.
    for (uint8_t id : {T_INTEGER, T_FLOAT, T_BLOCK, T_STRING}) {
      Root w, dt;
      word::load(datatype::entries[id].name, w);
      make_datatype(dt, id);
      // from_block looks a word up to find its datatype; a word without a value makes it fail with
      // script_no_value, so specs naming these types depend on this binding.
      context::set(w, dt);
    }
  }
  // Absolute positions are restored instead of popping, because helpers such as block_of leave
  // cells behind and an expected error can interrupt a call halfway. Clearing thrown keeps one
  // test's error from reaching the next.
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    vyn::system.thrown = 0;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

// The id sits in w1, the same word in which a typeset keeps its first 32 bits.
Cell dt(uint8_t id) { return Cell{T_DATATYPE, id, 0, 0}; }

Cell global_word(const char* text) {
  Cell w;
  word::load(text, &w);
  return w;
}

// A block of the given cells, pushed on the argument stack (so it stays rooted).
Cell* block_of(std::initializer_list<Cell> cells) {
  // The extra cell keeps the requested size above zero when the list is empty.
  Node n = memory::make_cells(static_cast<uint32_t>(cells.size()) + 1);
  // The series is put in a stack cell before it is filled, and its node is read again from that
  // cell for every append instead of keeping a buffer pointer across the calls.
  Cell* b = make_series_cell(stack::push_cell(), T_BLOCK, n);
  for (const Cell& c : cells) *memory::alloc_tail_cell(b->node()) = c;
  return b;
}

// Order and duplicates in the list make no difference, since an id only turns on its own bit.
Cell typeset_of(std::initializer_list<uint8_t> ids) {
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t id : ids) typeset::set(&ts, id);
  return ts;
}

// Takes the first byte of each unit, which is the whole character only for one-byte units or, on a
// little-endian machine, for characters below 256. It reads from the start of the buffer and
// ignores the cell's head.
std::string text_of(const Cell* s) {
  SeriesBuffer* b = memory::buffer(s->node());
  std::string out;
  for (uint32_t i = 0; i < b->length(); i++) out += static_cast<char>(b->data()[i * b->unit()]);
  return out;
}

// The value is rooted here because molding builds a new string; callers can therefore pass a
// temporary cell.
std::string mold(Cell v, bool only = false) {
  Root r(v);
  return text_of(actions::mold_value(r, only));
}

}  // namespace

TEST_F(TypesetTest, BitLayoutIsMostSignificantFirst) {
  // An id lives in byte id / 8 under mask 0x80 >> (id % 8). Integer's 11 gives byte 1 and 0x80 >>
  // 3 = 0x10; datatype's 1 gives byte 0 and 0x40. Read as a little-endian word, bytes 40 10 00 00
  // are 0x1040.
  Cell ts = typeset_of({T_DATATYPE, T_INTEGER});
  EXPECT_EQ(typeset::bytes(&ts)[0], 0x40);  // datatype! (1)
  EXPECT_EQ(typeset::bytes(&ts)[1], 0x10);  // integer! (11)
  EXPECT_EQ(ts.w1, 0x1040u);                // bytes in memory order
  EXPECT_TRUE(typeset::has(&ts, T_INTEGER));
  EXPECT_FALSE(typeset::has(&ts, T_FLOAT));
  EXPECT_FALSE(typeset::has(&ts, 200));     // beyond the 96 bits
  EXPECT_EQ(typeset::count(&ts), 2);

  Cell any;
  typeset::make_any(&any);
  EXPECT_FALSE(typeset::has(&any, T_UNSET));
  EXPECT_TRUE(typeset::has(&any, T_NONE));
  EXPECT_TRUE(typeset::has(&any, T_EVENT));
  // Ids run from 1 to T_EVENT and only unset! is left out, hence one less than T_EVENT.
  EXPECT_EQ(typeset::count(&any), T_EVENT - 1);
}

// has() reads whole words: each id alone must be found at its own byte bit
// and nowhere else, in all three words; ids past the 96 bits never are.
TEST_F(TypesetTest, HasAgreesWithTheByteLayoutForEveryId) {
  for (int id = 0; id < 96; id++) {
    Cell one;
    typeset::make_empty(&one);
    typeset::set(&one, static_cast<uint8_t>(id));
    ASSERT_EQ(typeset::bytes(&one)[id / 8], 0x80u >> (id % 8)) << id;
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop. For id 37
    // the byte check above expects 0x80 >> 5 = 0x04 in byte 4, and this loop expects a hit at 37
    // alone.
    for (int other = 0; other < 256; other++)
      ASSERT_EQ(typeset::has(&one, static_cast<uint8_t>(other)), other == id) << id << " " << other;
  }
  Cell all{T_TYPESET, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  for (int id = 0; id < 256; id++)
    EXPECT_EQ(typeset::has(&all, static_cast<uint8_t>(id)), id < 96) << id;
}

TEST_F(TypesetTest, FromBlockReadsTypeLists) {
  Cell inner = typeset_of({T_CHAR, T_PAIR});
  Root objw(global_word("an-object-word"));
  Root holder(global_word("ts-holder-of-word"));
  context::set(holder, objw);  // a word whose value is a word stands for object!
  // The nested block_of runs before the outer one, so its cell is already on the stack when it is
  // copied into the spec.
  Cell* spec = block_of({global_word("integer!"), dt(T_FLOAT), inner, *holder,
                         *block_of({global_word("string!")})});
  Cell out;
  typeset::from_block(spec, &out);
  EXPECT_EQ(out.type(), T_TYPESET);
  for (uint8_t id : {T_INTEGER, T_FLOAT, T_CHAR, T_PAIR, T_OBJECT}) EXPECT_TRUE(typeset::has(&out, id)) << int(id);
  EXPECT_FALSE(typeset::has(&out, T_STRING));  // nested blocks are skipped
  // Counting as well as testing members shows that nothing beyond the five expected types got in.
  EXPECT_EQ(typeset::count(&out), 5);

  Cell* bad = block_of({global_word("integer!"), make_integer(stack::push_cell(), 5)[0]});
  EXPECT_EQ(test::error_code_of([&] { typeset::from_block(bad, &out); }), err::script_invalid_type_spec);
  // This word has no value at all, which is reported differently from an item that has a value of
  // the wrong kind.
  Root unbound(Cell{T_WORD, 0, symbol::make("ts-unbound"), 0xFFFFFFFFu});
  Cell* bad2 = block_of({*unbound});
  EXPECT_EQ(test::error_code_of([&] { typeset::from_block(bad2, &out); }), err::script_no_value);

  NodeRoot holder_block(memory::make_cells(2));
  typeset::make_any_in(holder_block);
  // Both calls append to the same block: the full set takes slot 0 and the parsed spec slot 1, so
  // the set is compared at index 1.
  typeset::from_block_in(holder_block, spec);
  EXPECT_EQ(memory::buffer(holder_block)->length(), 2u);
  EXPECT_EQ(memory::cells(holder_block)[1].w1, out.w1);
}

TEST_F(TypesetTest, MakeFromBlocksAndErrors) {
  Root proto(dt(T_TYPESET));
  Root words(*block_of({global_word("integer!"), global_word("float!")}));
  Root values(*block_of({dt(T_INTEGER), dt(T_FLOAT)}));
  Cell a = *actions::make(proto, words);
  Cell b = *actions::make(proto, values);
  EXPECT_EQ(a.type(), T_TYPESET);
  EXPECT_EQ(actions::compare_values(&a, &b, C_EQUAL), 0);
  EXPECT_EQ(mold(a), "make typeset! [integer! float!]");

  // Through make, a bad item inside the block surfaces as script_invalid_arg, not as the
  // script_invalid_type_spec that from_block raises when called directly. A source that is no
  // block at all gives a third error, script_bad_to_arg.
  Root five(*block_of({Cell{T_INTEGER, 0, 5, 0}}));
  EXPECT_EQ(test::error_code_of([&] { actions::make(proto, five); }), err::script_invalid_arg);
  Root n(Cell{T_INTEGER, 0, 5, 0});
  EXPECT_EQ(test::error_code_of([&] { actions::make(proto, n); }), err::script_bad_to_arg);
  Root ts(a);
  EXPECT_EQ(actions::to(proto, ts)->w1, a.w1);  // a typeset is taken as it is
}

TEST_F(TypesetTest, MoldAndForm) {
  EXPECT_EQ(mold(typeset_of({})), "make typeset! []");
  EXPECT_EQ(mold(typeset_of({T_INTEGER, T_FLOAT}), true), "integer! float!");
  EXPECT_EQ(mold(typeset_of({}), true), "");
  // Built float first, yet the text lists integer first: output follows the ids, not the order of
  // insertion.
  Root f(typeset_of({T_FLOAT, T_INTEGER}));
  EXPECT_EQ(text_of(actions::form_value(f)), "make typeset! [integer! float!]");

  // Complement of the empty set shows every registered datatype.
  Root empty(typeset_of({}));
  Cell all = *actions::complement(empty);
  std::string text = mold(all, true);
  int names = 0;
  for (uint32_t id = 1; id <= T_EVENT; id++) {
    // Ids without a name have no text to look for, so they must not be counted either.
    if (!datatype::entries[id].name) continue;
    names++;
    EXPECT_NE(text.find(datatype::entries[id].name), std::string::npos) << datatype::entries[id].name;
  }
  // With the wrapper left out, n names are joined by n - 1 spaces; a trailing space or an unnamed
  // entry would break the count.
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), ' ')), names - 1);

  // A /part budget stops the list early.
  Root many(typeset_of({T_INTEGER, T_FLOAT, T_STRING, T_BLOCK}));
  Cell* buf = string::rs_make_at(stack::push_cell(), 16);
  Root part(Cell{T_INTEGER, 0, 20, 0});
  // The opening "make typeset! [" uses 15 of the 20 characters, leaving 5. "block! " takes 7, so
  // the budget falls to -2 and the list ends there without its closing bracket. The text may
  // overrun the budget by part of a name.
  int32_t left = actions::mold(many, buf, false, false, false, part, 20, 0);
  EXPECT_LE(left, 0);
  EXPECT_EQ(text_of(buf), "make typeset! [block! ");
}

TEST_F(TypesetTest, CompareAndFind) {
  Root a(typeset_of({T_INTEGER}));
  Root b(typeset_of({T_INTEGER}));
  Root c(typeset_of({T_INTEGER, T_FLOAT}));
  Root i(Cell{T_INTEGER, 0, 1, 0});
  EXPECT_EQ(typeset::compare(a, b, C_EQUAL), 0);
  EXPECT_EQ(typeset::compare(a, c, C_NOT_EQUAL), 1);
  EXPECT_EQ(typeset::compare(a, c, C_SORT), -1);
  EXPECT_EQ(typeset::compare(c, a, C_CASE_SORT), 1);
  // Here -2 means the comparison is not supported, not that one side is smaller; actions::compare
  // turns it into script_invalid_compare.
  EXPECT_EQ(typeset::compare(a, c, C_LESSER), -2);
  EXPECT_EQ(typeset::compare(a, i, C_EQUAL), -2);
  EXPECT_EQ(test::error_code_of([&] { actions::compare(a, c, C_LESSER); }), err::script_invalid_compare);

  Root integer(dt(T_INTEGER));
  Root flt(dt(T_FLOAT));
  // A hit is checked by address, as find hands back the shared true cell; a miss is checked by
  // type and content.
  EXPECT_EQ(actions::find(a, integer, nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false),
            &logic::true_value);
  Cell* r = actions::find(a, flt, nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false);
  EXPECT_EQ(r->type(), T_LOGIC);
  EXPECT_EQ(r->w1, 0u);
  EXPECT_EQ(test::error_code_of([&] {
              actions::find(a, i, nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false);
            }),
            err::script_invalid_arg);
}

TEST_F(TypesetTest, SetOperations) {
  struct Case {
    int32_t op;
    std::vector<uint8_t> left, right, expected;
  };
  const std::vector<Case> cases = {
      {9, {T_INTEGER}, {T_FLOAT}, {T_INTEGER, T_FLOAT}},                          // union
      {11, {T_INTEGER, T_FLOAT, T_PERCENT}, {T_INTEGER}, {T_FLOAT, T_PERCENT}},    // exclude
      {10, {T_INTEGER}, {T_FLOAT}, {}},                                           // intersect
      {12, {T_INTEGER, T_FLOAT}, {T_FLOAT, T_CHAR}, {T_INTEGER, T_CHAR}},         // difference
      {6, {T_INTEGER, T_FLOAT}, {T_FLOAT, T_CHAR}, {T_FLOAT}},                    // and~
      {8, {T_INTEGER}, {T_FLOAT}, {T_INTEGER}},                                   // unique
  };
  for (const Case& k : cases) {
    Cell l, r, e;
    typeset::make_empty(&l);
    typeset::make_empty(&r);
    typeset::make_empty(&e);
    for (uint8_t id : k.left) typeset::set(&l, id);
    for (uint8_t id : k.right) typeset::set(&r, id);
    for (uint8_t id : k.expected) typeset::set(&e, id);
    // do_bitwise takes its operands from the current frame, so one is opened by hand and the two
    // sets are pushed in order, left first.
    Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
    stack::open_native_frame(&w);
    stack::push(&l);
    stack::push(&r);
    typeset::do_bitwise(k.op);
    // The result replaces the first argument. It is copied out before the frame is dropped, since
    // that slot is then free for reuse.
    Cell res = *stack::arguments;
    stack::unwind_drop();
    EXPECT_EQ(res.type(), T_TYPESET) << k.op;
    EXPECT_EQ(typeset::compare(&res, &e, C_STRICT_EQUAL), 0) << k.op;
  }
  // A datatype stands for its one-type set; anything else is refused.
  Root out;
  Root l(typeset_of({T_INTEGER}));
  Root d(dt(T_FLOAT));
  actions::do_frame_action(A_OR_T, out, l, d);
  EXPECT_EQ(out->type(), T_TYPESET);
  EXPECT_TRUE(typeset::has(out, T_FLOAT) && typeset::has(out, T_INTEGER));
  Root bad(Cell{T_INTEGER, 0, 1, 0});
  EXPECT_EQ(test::error_code_of([&] { actions::do_frame_action(A_XOR_T, out, l, bad); }), err::script_invalid_arg);
}

// The entry the set-operation natives call: the result may replace the
// first operand, a datatype stands for its one-type set, unique answers
// the first set.
TEST_F(TypesetTest, SetOperationEntry) {
  Root a(typeset_of({T_INTEGER, T_FLOAT})), b(typeset_of({T_FLOAT, T_CHAR})), out;
  struct Case {
    int32_t op;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {{9, {T_INTEGER, T_FLOAT, T_CHAR}}, {10, {T_FLOAT}}, {11, {T_INTEGER}},
                        {12, {T_INTEGER, T_CHAR}}, {8, {T_INTEGER, T_FLOAT}}};
  for (const Case& k : cases) {
    Cell e = typeset_of({});
    for (uint8_t id : k.expected) typeset::set(&e, id);
    typeset::set_operation(out, a, b, k.op);
    EXPECT_EQ(typeset::compare(out, &e, C_STRICT_EQUAL), 0) << k.op;
  }
  Root d(dt(T_CHAR));
  // The first operand is also the output, so its bits must be read before they are overwritten:
  // integer and float plus char make 3.
  typeset::set_operation(a, a, d, 9);
  EXPECT_EQ(typeset::count(a), 3);
  Root bad(Cell{T_INTEGER, 0, 1, 0});
  EXPECT_EQ(test::error_code_of([&] { typeset::set_operation(out, a, bad, 9); }), err::script_invalid_arg);
  // A missing second operand is refused with the same error as one of the wrong type.
  EXPECT_EQ(test::error_code_of([&] { typeset::set_operation(out, a, nullptr, 10); }), err::script_invalid_arg);
}

TEST_F(TypesetTest, ToBlockListsMemberWords) {
  Root ts(typeset_of({T_FLOAT, T_INTEGER}));
  Root out;
  typeset::to_block(ts, out);
  SeriesBuffer* b = memory::buffer(out->node());
  ASSERT_EQ(b->length(), 2u);
  // w2 holds a word's symbol, so this compares which word it is without looking at its binding.
  // Integer comes first because members are listed by id.
  EXPECT_EQ(b->cells()[0].w2, datatype::entries[T_INTEGER].word.w2);
  EXPECT_EQ(b->cells()[1].w2, datatype::entries[T_FLOAT].word.w2);
}

TEST_F(TypesetTest, TripleMolds) {
  // The three numbers fill the three payload words. The cast is needed because a negative constant
  // in braces may not narrow to uint32_t; mold must read the word back as signed.
  Root t(Cell{T_TRIPLE, 1, static_cast<uint32_t>(-2), 3});
  EXPECT_EQ(mold(*t), "make triple! [1 -2 3]");
  EXPECT_EQ(text_of(actions::form_value(t)), "make triple! [1 -2 3]");
}
