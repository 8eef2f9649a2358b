#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/registry.h"
#include "runtime/symbol.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;
namespace ht = vyn::hash_table;

namespace {

// A block of integers.
Node int_block(std::initializer_list<int32_t> values) {
  Node n = memory::make_cells(static_cast<uint32_t>(values.size()));
  Cell* c = memory::cells(n);
  for (int32_t v : values) make_integer(c++, v);
  memory::buffer(n)->set_length(static_cast<uint32_t>(values.size()));
  return n;
}

Cell block_cell(Node n, uint8_t type = T_BLOCK) {
  Cell c;
  make_series_cell(&c, type, n);
  return c;
}

Cell integer(int32_t v) {
  Cell c;
  make_integer(&c, v);
  return c;
}

Cell word(const char* text, uint8_t type = T_WORD) { return Cell{type, 0, symbol::make(text), 0}; }

// A text value of the given unit holding these code points.
Cell text(std::initializer_list<int32_t> cps, uint32_t unit) {
  Node n = memory::make_codepoints(static_cast<uint32_t>(cps.size()), unit);
  uint8_t* p = memory::buffer(n)->data();
  for (int32_t cp : cps) {
    std::memcpy(p, &cp, unit);  // little-endian units
    p += unit;
  }
  memory::buffer(n)->set_length(static_cast<uint32_t>(cps.size()));
  Cell c;
  make_series_cell(&c, T_STRING, n);
  return c;
}

Node hash_of(Node block) {
  Cell b = block_cell(block, T_HASH);
  return ht::init(memory::buffer(block)->length(), &b, ht::HASH, 0);
}

// Every cell of a hash! block must be found at its own position when the
// search starts there, and live must count the distinct values.
void expect_consistent(Node table) {
  Node blk = ht::block_of(table);
  uint32_t len = memory::buffer(blk)->length();
  std::vector<int32_t> distinct;
  for (uint32_t i = 0; i < len; i++) {
    Root v(memory::cells(blk)[i]);
    EXPECT_EQ(ht::find_value(table, v, static_cast<int32_t>(i), 1, C_EQUAL, false, false), static_cast<int32_t>(i))
        << "cell " << i;
    bool seen = false;
    for (int32_t d : distinct) seen |= d == v->i2();
    if (!seen) distinct.push_back(v->i2());
  }
  EXPECT_EQ(ht::live(table), distinct.size());
}

// Fills node frames, keeps one node in a hundred alive and collects until a
// collection has evacuated sparse frames (renumbering the kept nodes).
// `keep` receives the survivors as block! cells of one integer each.
// Answers the evacuation count before it, for evacuated_since().
uint32_t make_sparse_survivors(Node keep) {
  // The setup needs no collection at every step, only the ones asked below.
  bool stress = collector::stress;
  collector::stress = false;
  collector::collect();
  {
    NodeRoot tmp(memory::make_cells(0));
    for (int32_t i = 0; i < 40000; i++) {
      NodeRoot n(int_block({i}));
      Cell* c = memory::alloc_tail_cell(i % 100 == 0 ? keep : tmp.node);
      make_series_cell(c, T_BLOCK, n);
    }
  }
  collector::stress = stress;
  return collector::stats.nodes_cycles;
}

// Collects until node frames were evacuated after `since` (at most ten times).
bool evacuated_since(uint32_t since) {
  for (int i = 0; i < 10 && collector::stats.nodes_cycles == since; i++) collector::collect();
  return collector::stats.nodes_cycles != since;
}

// A block of fresh byte series (record-table keys).
Node key_block(int n) {
  NodeRoot keys(memory::make_cells(0));
  for (int i = 0; i < n; i++) {
    NodeRoot k(memory::make_bytes(4));
    make_series_cell(memory::alloc_tail_cell(keys), T_BINARY, k);
  }
  return keys;
}

// The ownership test's table is reached by the collector through these.
Node g_ownership = 0;
void mark_ownership() { ht::mark(&g_ownership); }
void sweep_ownership() {
  if (g_ownership) ht::sweep(g_ownership);
}

}  // namespace

// ---------------------------------------------------------------------------
// Hashing

TEST(Hashing, Murmur3ReferenceVectors) {
  // Expected values come from an independent implementation of the algorithm;
  // the seed-0 and empty-input rows are the algorithm's published vectors.
  std::string all(256, '\0');
  for (int i = 0; i < 256; i++) all[i] = static_cast<char>(i);
  struct Case { std::string data; uint32_t seed, want; } cases[] = {
      {"", 0, 0x00000000}, {"", 1, 0x514E28B7}, {"", 0xFFFFFFFF, 0x81F16F39},
      {"hello", 0, 0x248BFA47}, {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723},
      {"", hashing::SEED, 0x91778CD6}, {"a", hashing::SEED, 0x4653FEE3},
      {"ab", hashing::SEED, 0x7415F647}, {"abc", hashing::SEED, 0xFDE3EBCA},
      {"abcd", hashing::SEED, 0x767984C6}, {"abcde", hashing::SEED, 0xED93EDC7},
      {"Hello, world!", hashing::SEED, 0xA0F17D1E},
      {"The quick brown fox jumps over the lazy dog", hashing::SEED, 0xA5665787},
      {all, hashing::SEED, 0xBF61E384},
  };
  for (auto& c : cases) {
    EXPECT_EQ(hashing::murmur3_32(c.data.data(), static_cast<uint32_t>(c.data.size()), c.seed), c.want)
        << "'" << c.data.substr(0, 20) << "' seed " << c.seed;
    if (c.seed == hashing::SEED) {
      EXPECT_EQ(hashing::bytes(c.data.data(), static_cast<uint32_t>(c.data.size())), c.want);
    }
  }
  struct Fin { uint32_t v, want; } fins[] = {
      {0, 0}, {1, 0x514E28B7}, {2, 0x30F4C306}, {0x80000000u, 0x6D3C65A0}, {0xFFFFFFFFu, 0x81F16F39}, {12345, 0x3C46C9DC},
  };
  for (auto& f : fins) EXPECT_EQ(hashing::int_(f.v), f.want) << f.v;
}

TEST(Hashing, SymbolTextsHashLoweredAndCompareWithoutAsciiCase) {
  EXPECT_EQ(hashing::lowered_text("Hello-World_42", 14), 0x1BDFB069u);
  EXPECT_EQ(hashing::lowered_text("PRINT", 5), 0x5FAA3418u);
  EXPECT_EQ(hashing::lowered_text("foo", 3), hashing::lowered_text("FoO", 3));
  // Only A-Z fold: the UTF-8 of e-acute and E-acute differ.
  EXPECT_NE(hashing::lowered_text("\xC3\xA9", 2), hashing::lowered_text("\xC3\x89", 2));
  char out[5];
  hashing::lowercase_copy("AbC@[", 5, out);
  EXPECT_EQ(std::string(out, 5), "abc@[");
  EXPECT_TRUE(hashing::text_equal("Print", "pRINT", 5, false));
  EXPECT_FALSE(hashing::text_equal("Print", "pRINT", 5, true));
  EXPECT_FALSE(hashing::text_equal("\xC3\xA9", "\xC3\x89", 2, false));
  EXPECT_FALSE(hashing::text_equal("[", "{", 1, false));  // not letters
}

TEST(Hashing, ValueHashFollowsTheDatatype) {
  Cell c = integer(12345);
  EXPECT_EQ(hashing::value(&c, false), 0x3C46C9DCu);
  c = Cell{T_UNSET, 0, 0, 0};
  EXPECT_EQ(hashing::value(&c, false), 0xFFFFFFFEu);
  c = Cell{T_NONE, 7, 7, 7};
  EXPECT_EQ(hashing::value(&c, false), 0xFFFFFFFFu);
  c = Cell{T_BLOCK, 3, 77, 99};  // head and node only
  EXPECT_EQ(hashing::value(&c, false), 0x3B13EB2Cu);
  make_float(&c, 1.5);
  EXPECT_EQ(hashing::value(&c, false), 0xDA1F7B7Bu);
  c = Cell{T_LOGIC, 1, 5, 6};
  EXPECT_EQ(hashing::value(&c, false), hashing::int_(1));
  c = Cell{T_NATIVE, 1, 2, 3};
  EXPECT_EQ(hashing::value(&c, false), hashing::int_(3));
  c = Cell{T_CONTEXT, 1, 2, 3};  // no hash of its own
  EXPECT_EQ(hashing::value(&c, false), 0u);

  // A tuple hashes only its bytes; money only its sign among header flags.
  Cell t1{T_TUPLE | (3u << 19), 0x00030201, 0xAAAA, 0xBBBB};
  Cell t2{T_TUPLE | (3u << 19), 0x00040201, 0, 0};
  uint8_t rgb[3] = {1, 2, 3};
  EXPECT_EQ(hashing::value(&t1, false), hashing::bytes(rgb, 3));
  EXPECT_NE(hashing::value(&t1, false), hashing::value(&t2, false));
  Cell m1{T_MONEY | HDR_NEW_LINE, 1, 2, 3}, m2{T_MONEY, 1, 2, 3}, m3{T_MONEY | (1u << 14), 1, 2, 3};
  EXPECT_EQ(hashing::value(&m1, false), hashing::value(&m2, false));
  EXPECT_NE(hashing::value(&m2, false), hashing::value(&m3, false));

  // Words hash by their canonical symbol, whatever their type and spelling.
  Cell w1 = word("hashtest-word"), w2 = word("HashTest-Word", T_SET_WORD);
  ASSERT_NE(w1.w2, w2.w2);
  EXPECT_EQ(hashing::value(&w1, false), hashing::value(&w2, false));
  EXPECT_EQ(hashing::value(&w1, false), hashing::int_(w1.w2));

  Cell blk{T_BLOCK, 0, 77, 0}, obj{T_OBJECT, 77, 0, 0};
  EXPECT_TRUE(hashing::reference_type(&blk));
  EXPECT_TRUE(hashing::reference_type(&obj));
  Cell i = integer(1), s = text({'a'}, 1);
  EXPECT_FALSE(hashing::reference_type(&i));
  EXPECT_FALSE(hashing::reference_type(&s));
}

TEST(Hashing, StringsHashTheirCodePointsFoldedUnlessCaseSensitive) {
  // Equal to MurmurHash3 of the UTF-32LE text, upper-cased unless case-sensitive.
  struct Case { std::initializer_list<int32_t> cps; uint32_t unit, cs, ci; } cases[] = {
      {{'H', 'e', 'l', 'l', 'o'}, 1, 0xE541DA0A, 0x7CB147EF},
      {{'H', 'E', 'L', 'L', 'O'}, 2, 0x7CB147EF, 0x7CB147EF},
      {{}, 1, 0x91778CD6, 0x91778CD6},
      {{0xE9, 't', 0xE9}, 1, 0x38DE9659, 0x3BEF9A7D},  // e-acute folds to E-acute
      {{0x1F600, 'x'}, 4, 0x81AA952B, 0xDE6530B2},
  };
  for (auto& c : cases) {
    Root r(text(c.cps, c.unit));
    EXPECT_EQ(hashing::string(r, true), c.cs);
    EXPECT_EQ(hashing::string(r, false), c.ci);
    EXPECT_EQ(hashing::value(r, false), c.ci);
    EXPECT_EQ(hashing::value(r, true), c.cs);
  }
  // The hash starts at the head.
  Root r(text({'x', 'H', 'e', 'l', 'l', 'o'}, 1));
  r->set_head(1);
  EXPECT_EQ(hashing::string(r, true), 0xE541DA0Au);
}

// ---------------------------------------------------------------------------
// Sizing and the record tables (kinds 3-4)

TEST(HashTable, Sizing) {
  struct P { uint32_t n, want; } pows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}};
  for (auto& p : pows) EXPECT_EQ(ht::round_pow2(p.n), p.want) << p.n;

  // Below 4 the size is 4: 4 / 0.77 truncates to 5, rounded up to 8 buckets.
  for (uint32_t size : {0u, 1u, 3u}) {
    TableRoot t(ht::init(size, nullptr, ht::RECORDS, 1));
    ht::Info i = ht::info(t);
    EXPECT_EQ(i.buckets, 8u);
    EXPECT_EQ(i.upper, 6u);
    EXPECT_NE(i.stamp, 0u);  // node keys
  }
  TableRoot s(ht::init(4000, nullptr, ht::SYMBOLS, 0));  // asks for twice as many
  EXPECT_EQ(ht::buckets(s), 16384u);
  TableRoot m(ht::init(100, nullptr, ht::MAP, 0));
  EXPECT_EQ(ht::info(m).upper, 197u);  // 256 x 0.77

  // A hash! re-indexed for 0 or 1 cells: 4 buckets, upper bound 0.
  for (int cells : {0, 1}) {
    NodeRoot blk(cells ? int_block({7}) : int_block({}));
    TableRoot h(hash_of(blk));
    ht::rebuild_index(h, memory::buffer(blk)->length());
    EXPECT_EQ(ht::info(h).buckets, 4u);
    EXPECT_EQ(ht::info(h).upper, 0u);
    expect_consistent(h);
    // So the next entry resizes it, and everything stays findable.
    make_integer(memory::alloc_tail_cell(blk), 8);
    int32_t st = -1;
    ht::put_value_at(h, memory::buffer(blk)->length() - 1, &st);
    EXPECT_EQ(st, 2);
    expect_consistent(h);
  }
}

TEST(HashTable, RecordTablePutGetRemoveAndGrowth) {
  NodeRoot keys(key_block(300));
  auto key = [&](int i) { return memory::cells(keys)[i].node(); };
  TableRoot t(ht::init(0, nullptr, ht::RECORDS, 2));
  for (int i = 0; i < 300; i++) {
    int32_t at = ht::put(t, key(i));
    ASSERT_GE(at, 1);
    Cell* v = ht::record_cells(t, at);
    EXPECT_EQ(v[0].type(), T_UNSET);
    EXPECT_EQ(v[1].type(), T_UNSET);
    make_integer(&v[0], i);
    make_integer(&v[1], -i);
  }
  EXPECT_EQ(ht::live(t), 300u);
  EXPECT_GE(ht::buckets(t), 512u);
  EXPECT_EQ(ht::put(t, key(5)), ht::get(t, key(5)));  // an existing key keeps its record
  for (int i = 0; i < 300; i += 2) EXPECT_GE(ht::remove(t, key(i)), 1);
  EXPECT_EQ(ht::remove(t, key(0)), -1);
  EXPECT_EQ(ht::live(t), 150u);
  for (int i = 0; i < 300; i++) {
    int32_t at = ht::get(t, key(i));
    if (i % 2 == 0) {
      EXPECT_EQ(at, -1) << i;
    } else {
      ASSERT_GE(at, 1) << i;
      EXPECT_EQ(ht::record_cells(t, at)[0].i2(), i);
      EXPECT_EQ(ht::record_cells(t, at)[1].i2(), -i);
    }
  }
  // Keys survive being put back after deletion.
  for (int i = 0; i < 300; i += 2) make_integer(ht::record_cells(t, ht::put(t, key(i))), 1000 + i);
  EXPECT_EQ(ht::live(t), 300u);
  EXPECT_EQ(ht::record_cells(t, ht::get(t, key(4)))[0].i2(), 1004);
  EXPECT_EQ(ht::record_cells(t, ht::get(t, key(5)))[0].i2(), 5);
}

TEST(HashTable, FullTableWithFewLiveKeysIsRebuiltAtTheSameSize) {
  NodeRoot keys(key_block(8));
  auto key = [&](int i) { return memory::cells(keys)[i].node(); };
  TableRoot t(ht::init(0, nullptr, ht::RECORDS, 1));
  for (int i = 0; i < 6; i++) ht::put(t, key(i));
  for (int i = 0; i < 5; i++) ht::remove(t, key(i));
  EXPECT_EQ(ht::info(t).occupied, 6u);
  ht::put(t, key(6));
  ht::Info i = ht::info(t);
  EXPECT_EQ(i.buckets, 8u);
  EXPECT_EQ(i.live, 2u);
  EXPECT_EQ(i.occupied, 2u);
  EXPECT_EQ(ht::get(t, key(0)), -1);
  EXPECT_GE(ht::get(t, key(5)), 1);
  EXPECT_GE(ht::get(t, key(6)), 1);
}

TEST(HashTable, RepeatedPutAndRemoveOfOneKeyKeepsTheBlockBounded) {
  NodeRoot k(memory::make_bytes(4));
  TableRoot t(ht::init(0, nullptr, ht::RECORDS, 1));
  for (int i = 0; i < 5000; i++) {
    make_integer(ht::record_cells(t, ht::put(t, k)), i);
    if (i < 4999) ht::remove(t, k);
  }
  EXPECT_EQ(ht::live(t), 1u);
  EXPECT_EQ(ht::record_cells(t, ht::get(t, k))[0].i2(), 4999);
  EXPECT_LE(memory::buffer(ht::block_of(t))->length(), 2u * 2 * ht::buckets(t) + 2);
}

TEST(HashTable, RecordTableFollowsRenumberedNodes) {
  NodeRoot keep(memory::make_cells(0));
  uint32_t since = make_sparse_survivors(keep);
  TableRoot t(ht::init(16, nullptr, ht::RECORDS, 1));
  uint32_t n = memory::buffer(keep)->length();
  for (uint32_t i = 0; i < n; i++) {
    Node key = memory::cells(keep)[i].node();
    make_integer(ht::record_cells(t, ht::put(t, key)), static_cast<int32_t>(i));
  }
  ASSERT_TRUE(evacuated_since(since)) << "no node frame was evacuated";
  for (uint32_t i = 0; i < n; i++) {
    Node key = memory::cells(keep)[i].node();
    int32_t at = ht::get(t, key);
    ASSERT_GE(at, 1) << i;
    EXPECT_EQ(ht::record_cells(t, at)[0].i2(), static_cast<int32_t>(i));
    // The key cell holds the renumbered node too.
    EXPECT_EQ(ht::record_cells(t, at - 1)->w1, key);
  }
  EXPECT_EQ(ht::info(t).stamp, collector::node_stamp());
  EXPECT_EQ(ht::live(t), n);
}

TEST(HashTable, OwnershipSweepDropsRecordsOfDeadOwnersOnly) {
  static bool registered = false;
  if (!registered) {
    collector::register_sweeper(sweep_ownership);
    registered = true;
  }
  collector::register_marker(mark_ownership);
  g_ownership = ht::init(16, nullptr, ht::OWNERSHIP, 3);

  Root live_owner(Cell{T_OBJECT, memory::make_unset_cells(2), 0, 0});
  NodeRoot owned_a(memory::make_bytes(4)), owned_b(memory::make_bytes(4));
  Root field(word("owned-field"));
  auto bind = [&](NodeRoot& owned, Root& owner) {
    Cell* rec = ht::record_cells(g_ownership, ht::put(g_ownership, owned));
    make_series_cell(&rec[0], T_BINARY, owned);
    rec[1] = owner.cell;
    rec[2] = field.cell;
  };
  bind(owned_a, live_owner);
  {
    Root doomed(Cell{T_OBJECT, memory::make_unset_cells(2), 0, 0});
    bind(owned_b, doomed);
  }
  collector::collect();
  EXPECT_GE(ht::get(g_ownership, owned_a), 1);
  EXPECT_EQ(ht::get(g_ownership, owned_b), -1);
  EXPECT_EQ(ht::live(g_ownership), 1u);
  // The owner is held weakly: it outlives its record only while referenced.
  EXPECT_EQ(ht::record_cells(g_ownership, ht::get(g_ownership, owned_a))[1].w1, live_owner->w1);

  collector::unregister_marker(mark_ownership);
  g_ownership = 0;
}

TEST(HashTable, OwnershipRecordsFollowRenumberedOwners) {
  static bool registered = false;
  if (!registered) {
    collector::register_sweeper(sweep_ownership);
    registered = true;
  }
  NodeRoot keep(memory::make_cells(0));
  uint32_t since = make_sparse_survivors(keep);  // owners' nodes, in frames about to be evacuated
  collector::register_marker(mark_ownership);
  g_ownership = ht::init(16, nullptr, ht::OWNERSHIP, 3);
  NodeRoot owned(key_block(50));
  Root field(word("owned-field"));
  // The last survivors lie in the sparse frames.
  auto owner_at = [&](int i) { return memory::cells(keep)[memory::buffer(keep)->length() - 50 + i].node(); };
  for (int i = 0; i < 50; i++) {
    Node key = memory::cells(owned)[i].node();
    Cell* rec = ht::record_cells(g_ownership, ht::put(g_ownership, key));
    rec[0] = memory::cells(owned)[i];
    rec[1] = Cell{T_OBJECT, owner_at(i), 0, 0};
    rec[2] = Cell{T_WORD, owner_at(i), field->w2, 0};
  }
  ASSERT_TRUE(evacuated_since(since)) << "no node frame was evacuated";
  EXPECT_EQ(ht::live(g_ownership), 50u);
  for (int i = 0; i < 50; i++) {
    int32_t at = ht::get(g_ownership, memory::cells(owned)[i].node());
    ASSERT_GE(at, 1) << i;
    Node owner = owner_at(i);
    EXPECT_EQ(ht::record_cells(g_ownership, at)[1].w1, owner) << i;
    EXPECT_EQ(ht::record_cells(g_ownership, at)[2].w1, owner) << i;
  }
  collector::unregister_marker(mark_ownership);
  g_ownership = 0;
}

// ---------------------------------------------------------------------------
// Symbol tables (kind 2)

TEST(HashTable, InterningKeepsSpellingsAndAliasesTheCanonicalOne) {
  TableRoot t(ht::init(4, nullptr, ht::SYMBOLS, 0));
  auto intern = [&](const char* s, bool caseless = false) {
    return ht::intern_text(t, s, static_cast<uint32_t>(std::strlen(s)), caseless);
  };
  auto alias = [&](uint32_t id) { return static_cast<int32_t>(memory::cells(ht::block_of(t))[id - 1].w1); };
  uint32_t foo = intern("foo");
  EXPECT_EQ(foo, 1u);
  EXPECT_EQ(alias(foo), -1);
  uint32_t Foo = intern("Foo");
  EXPECT_NE(Foo, foo);
  EXPECT_EQ(alias(Foo), static_cast<int32_t>(foo));
  EXPECT_EQ(intern("foo"), foo);
  EXPECT_EQ(intern("Foo"), Foo);
  EXPECT_EQ(intern("FOO", true), foo);  // caseless: the canonical variant, nothing added
  EXPECT_EQ(intern("Foo", true), Foo);  // an exact spelling wins
  uint32_t FOO = intern("FOO");
  EXPECT_EQ(alias(FOO), static_cast<int32_t>(foo));
  // Only ASCII letters fold.
  uint32_t e1 = intern("\xC3\xA9t\xC3\xA9"), e2 = intern("\xC3\x89t\xC3\x89");
  EXPECT_EQ(alias(e2), -1);
  EXPECT_NE(e1, e2);
  EXPECT_EQ(alias(intern("stra\xC3\x9F" "e")), -1);
  EXPECT_EQ(alias(intern("STRASSE")), -1);

  // The cell: symbol!, no string yet, the text with a NUL after its used length.
  Cell* c = &memory::cells(ht::block_of(t))[Foo - 1];
  EXPECT_EQ(c->type(), T_SYMBOL);
  EXPECT_EQ(c->w2, 0u);
  SeriesBuffer* b = memory::buffer(c->w3);
  EXPECT_EQ(b->used, 3u);
  EXPECT_EQ(std::memcmp(b->data(), "Foo", 4), 0);
  EXPECT_EQ(intern(""), intern(""));
}

TEST(HashTable, SymbolTableGrowthKeepsEveryCaseVariantCanonical) {
  // Many rebuilds reorder probe sequences: a variant met first may itself be
  // an alias, yet every new variant must alias the first spelling.
  TableRoot t(ht::init(4, nullptr, ht::SYMBOLS, 0));
  std::vector<uint32_t> canon;
  const char* forms[] = {"w%dab", "W%dab", "w%dAB", "W%dAb", "w%daB", "W%dAB"};
  for (int round = 0; round < 6; round++) {
    for (int i = 0; i < 400; i++) {
      char buf[32];
      std::snprintf(buf, sizeof buf, forms[round], i);
      uint32_t id = ht::intern_text(t, buf, static_cast<uint32_t>(std::strlen(buf)), false);
      if (round == 0) {
        canon.push_back(id);
        continue;
      }
      Cell* c = &memory::cells(ht::block_of(t))[id - 1];
      ASSERT_EQ(c->w1, canon[i]) << buf;
      ASSERT_EQ(ht::intern_text(t, buf, static_cast<uint32_t>(std::strlen(buf)), false), id);
      ASSERT_EQ(ht::intern_text(t, buf, static_cast<uint32_t>(std::strlen(buf)), true), id);
    }
  }
  EXPECT_EQ(ht::live(t), 2400u);
  EXPECT_GE(ht::buckets(t), 4096u);
}

TEST(HashTable, AliasMetFirstAfterARebuildStillGivesTheCanonicalId) {
  // A text whose canonical spelling takes the last of 8 buckets: its variant
  // wraps to bucket 0, and the rebuild, walking buckets in order, places the
  // variant first on the shared probe sequence.
  std::string lower, upper, mixed;
  for (int n = 0;; n++) {
    lower = "qz" + std::to_string(n);
    if ((hashing::lowered_text(lower.data(), static_cast<uint32_t>(lower.size())) & 7) == 7) break;
  }
  upper = "QZ" + lower.substr(2);
  mixed = "Qz" + lower.substr(2);
  TableRoot t(ht::init(4, nullptr, ht::SYMBOLS, 0));
  auto intern = [&](const std::string& s) {
    return ht::intern_text(t, s.data(), static_cast<uint32_t>(s.size()), false);
  };
  uint32_t canon = intern(lower);
  uint32_t variant = intern(upper);
  for (const char* other : {"other-1", "other-2", "other-3", "other-4", "other-5"}) intern(other);
  ASSERT_GT(ht::buckets(t), 8u);  // rebuilt
  uint32_t id = intern(mixed);
  Cell* c = &memory::cells(ht::block_of(t))[id - 1];
  EXPECT_EQ(c->w1, canon);
  EXPECT_EQ(memory::cells(ht::block_of(t))[variant - 1].w1, canon);
}

TEST(HashTable, ContextSymbolTableAddsFindsAndGrowsSixteenfold) {
  NodeRoot ctx(memory::make_unset_cells(2));
  TableRoot t(ht::init(0, nullptr, ht::SYMBOLS, 0));
  ASSERT_EQ(ht::buckets(t), 8u);
  std::vector<uint32_t> syms;
  for (int i = 0; i < 7; i++) syms.push_back(symbol::make(("ctxtest-" + std::to_string(i)).c_str()));
  for (int i = 0; i < 7; i++) {
    int32_t out = -5;
    EXPECT_EQ(ht::find_or_add_symbol(t, syms[i], false, ctx, &out), -1);
    EXPECT_EQ(out, i);
    Cell* w = &memory::cells(ht::block_of(t))[i];
    EXPECT_EQ(w->type(), T_WORD);
    EXPECT_EQ(w->w1, ctx.node);
    EXPECT_EQ(w->w2, syms[i]);
    EXPECT_EQ(w->w3, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(ht::buckets(t), 256u);  // 16 x 9 = 144, rounded up
  for (int i = 0; i < 7; i++) {
    int32_t out = -5;
    EXPECT_EQ(ht::find_or_add_symbol(t, syms[i], false, ctx, &out), i);
    EXPECT_EQ(out, i);
  }
  // A case variant is found only without case.
  uint32_t variant = symbol::make("CTXTEST-3");
  ASSERT_EQ(symbol::resolve(variant), syms[3]);
  EXPECT_EQ(ht::find_or_add_symbol(t, variant, false, 0, nullptr), -1);
  EXPECT_EQ(ht::find_or_add_symbol(t, variant, true, 0, nullptr), 3);
  EXPECT_EQ(ht::live(t), 7u);

  // A table made over a word block enters its words; a clone is independent.
  Cell words = block_cell(ht::block_of(t));
  TableRoot over(ht::init(7, &words, ht::SYMBOLS, 0));
  EXPECT_EQ(ht::find_or_add_symbol(over, syms[6], false, 0, nullptr), 6);
  TableRoot clone(ht::clone_from(t));
  EXPECT_NE(ht::block_of(clone), ht::block_of(t));
  int32_t out;
  EXPECT_EQ(ht::find_or_add_symbol(clone, symbol::make("ctxtest-new"), false, ctx, &out), -1);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(ht::find_or_add_symbol(t, symbol::make("ctxtest-new"), false, 0, nullptr), -1);
  EXPECT_EQ(ht::find_or_add_symbol(clone, syms[2], true, 0, nullptr), 2);
}

// ---------------------------------------------------------------------------
// hash! (kind 0)

TEST(HashTable, HashKeepsDuplicatesInOneBucket) {
  NodeRoot blk(int_block({5, 9, 5, 7, 5}));
  TableRoot t(hash_of(blk));
  EXPECT_EQ(ht::live(t), 3u);
  expect_consistent(t);
  Root five(integer(5));
  // Removing two of the three fives keeps the bucket live.
  ht::remove_value(t, 0);
  ht::remove_value(t, 2);
  EXPECT_EQ(ht::live(t), 3u);
  EXPECT_EQ(ht::find_value(t, five, 0, 1, C_EQUAL, false, false), 4);
  ht::remove_value(t, 4);
  EXPECT_EQ(ht::live(t), 2u);
  EXPECT_EQ(ht::find_value(t, five, 0, 1, C_EQUAL, false, false), -1);
  ht::put_value_at(t, 2, nullptr);  // entered again
  EXPECT_EQ(ht::find_value(t, five, 0, 1, C_EQUAL, false, false), 2);
  // Entering a cell again after its value changed drops its old key.
  make_integer(&memory::cells(blk)[2], 9);
  ht::put_value_at(t, 2, nullptr);
  EXPECT_EQ(ht::find_value(t, five, 0, 1, C_EQUAL, false, false), -1);
  EXPECT_EQ(ht::live(t), 2u);
}

TEST(HashTable, HashFindHonoursStartSkipLastAndReverse) {
  NodeRoot blk(int_block({1, 2, 1, 2, 1, 2, 1}));
  TableRoot t(hash_of(blk));
  Root one(integer(1)), two(integer(2)), three(integer(3));
  struct Case { Cell* v; int32_t start, skip; bool last, reverse; int32_t want; } cases[] = {
      {one, 0, 1, false, false, 0}, {one, 1, 1, false, false, 2}, {two, 0, 1, false, false, 1},
      {one, 1, 2, false, false, -1},  // 1 + 2k holds only twos
      {two, 1, 2, false, false, 1}, {one, 3, 3, false, false, 6}, {one, 7, 1, false, false, -1},
      {three, 0, 1, false, false, -1},
      {one, 0, 1, true, false, 6}, {two, 2, 1, true, false, 5},
      {one, 5, 1, false, true, 4}, {two, 5, 1, false, true, 3}, {one, 0, 1, false, true, -1},
      {one, 7, 2, false, true, 6}, {two, 7, 2, false, true, -1},
  };
  for (auto& c : cases)
    EXPECT_EQ(ht::find_value(t, c.v, c.start, c.skip, C_EQUAL, c.last, c.reverse), c.want)
        << c.v->i2() << " start " << c.start << " skip " << c.skip << " last " << c.last << " rev " << c.reverse;
}

TEST(HashTable, HashFindWithWordsAndComparisonOps) {
  NodeRoot blk(memory::make_cells(4));
  // Words are made first: making a symbol may allocate.
  Cell w[4] = {word("hashfind-a", T_SET_WORD), word("hashfind-a"), word("HashFind-A"), word("hashfind-b")};
  std::memcpy(memory::cells(blk), w, sizeof w);
  memory::buffer(blk)->set_length(4);
  TableRoot t(hash_of(blk));
  EXPECT_EQ(ht::live(t), 3u);  // set-word, word (two spellings), word
  Root a(word("hashfind-a")), A(word("HashFind-A")), sa(word("hashfind-a", T_SET_WORD));
  // Equality is the compare action's: under plain equality a word and a
  // set-word of one spelling are equal (as a block search finds them).
  EXPECT_EQ(ht::find_value(t, a, 0, 1, C_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(t, A, 0, 1, C_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(t, a, 0, 1, C_STRICT_EQUAL, false, false), 1);
  EXPECT_EQ(ht::find_value(t, A, 0, 1, C_STRICT_EQUAL, false, false), 2);
  EXPECT_EQ(ht::find_value(t, sa, 0, 1, C_EQUAL, false, false), 0);
  // Buckets are chosen under plain equality, candidates kept under the op asked.
  EXPECT_EQ(ht::find_value(t, A, 0, 1, C_WORD_CASE, false, false), 2);
  EXPECT_EQ(ht::find_value(t, a, 2, 1, C_WORD, false, false), 2);
}

TEST(HashTable, HashIndexFollowsShiftsAndMoves) {
  NodeRoot blk(int_block({10, 20, 30, 40, 50, 20}));
  TableRoot t(hash_of(blk));
  auto cells = [&] { return memory::cells(blk); };
  // Insert 2 cells at 1.
  memory::alloc_tail_cell(blk);
  memory::alloc_tail_cell(blk);
  std::memmove(cells() + 3, cells() + 1, 5 * sizeof(Cell));
  make_integer(&cells()[1], 60);
  make_integer(&cells()[2], 10);
  EXPECT_EQ(ht::shift_indexes(t, 2, 1, 5, false), 0);
  for (uint32_t i : {1u, 2u}) ht::put_value_at(t, i, nullptr);
  expect_consistent(t);  // 10 60 10 20 30 40 50 20
  // Remove the 2 cells at 2 (10 20).
  std::memmove(cells() + 2, cells() + 4, 4 * sizeof(Cell));
  memory::buffer(blk)->set_length(6);
  EXPECT_EQ(ht::shift_indexes(t, -2, 4, 4, true), 0);
  expect_consistent(t);  // 10 60 30 40 50 20
  // Move the run [30 40] to the end, then back to the front.
  Cell run[2] = {cells()[2], cells()[3]};
  std::memmove(cells() + 2, cells() + 4, 2 * sizeof(Cell));
  cells()[4] = run[0];
  cells()[5] = run[1];
  ht::move_indexes(t, 4, 2, 2);
  expect_consistent(t);  // 10 60 50 20 30 40
  Cell back[2] = {cells()[4], cells()[5]};
  std::memmove(cells() + 2, cells(), 4 * sizeof(Cell));
  cells()[0] = back[0];
  cells()[1] = back[1];
  ht::move_indexes(t, 0, 4, 2);
  expect_consistent(t);  // 30 40 10 60 50 20
  // Too long a run is refused and left to a rebuild.
  EXPECT_EQ(ht::shift_indexes(t, 1, 0, 30001, false), 1);
  expect_consistent(t);
  // Removing the whole block resets the table.
  ht::remove_range(t, 0, 6);
  EXPECT_EQ(ht::info(t).live, 0u);
  EXPECT_EQ(ht::info(t).occupied, 0u);
  Root thirty(integer(30));
  EXPECT_EQ(ht::find_value(t, thirty, 0, 1, C_EQUAL, false, false), -1);
}

TEST(HashTable, HashShiftMovesDuplicateListsOnce) {
  // Each list holds cells both inside and outside the shifted run.
  NodeRoot blk(int_block({1, 2, 1, 2, 1, 2}));
  TableRoot t(hash_of(blk));
  memory::alloc_tail_cell(blk);
  std::memmove(memory::cells(blk) + 4, memory::cells(blk) + 3, 3 * sizeof(Cell));
  make_integer(&memory::cells(blk)[3], 3);
  EXPECT_EQ(ht::shift_indexes(t, 1, 3, 3, false), 0);
  ht::put_value_at(t, 3, nullptr);
  expect_consistent(t);  // 1 2 1 3 2 1 2
}

TEST(HashTable, HashGrowsWhileCellsAreAppended) {
  NodeRoot blk(memory::make_cells(0));
  TableRoot t(hash_of(blk));
  int rebuilt = 0;
  for (int32_t i = 0; i < 2000; i++) {
    make_integer(memory::alloc_tail_cell(blk), i % 700);
    int32_t st;
    ht::put_value_at(t, static_cast<uint32_t>(i), &st);
    rebuilt += st == 2;
  }
  EXPECT_GT(rebuilt, 3);
  EXPECT_EQ(ht::live(t), 700u);
  EXPECT_LE(ht::info(t).occupied, ht::info(t).buckets);
  expect_consistent(t);
  ht::rebuild_index(t, 2000);
  expect_consistent(t);
}

TEST(HashTable, HashOfBlocksIsReindexedAfterNodesMoved) {
  NodeRoot keep(memory::make_cells(0));
  uint32_t since = make_sparse_survivors(keep);
  Cell hb = block_cell(keep, T_HASH);
  TableRoot t(ht::init(memory::buffer(keep)->length(), &hb, ht::HASH, 0));
  EXPECT_NE(ht::info(t).stamp, 0u);  // blocks hash by node
  ASSERT_TRUE(evacuated_since(since)) << "no node frame was evacuated";
  uint32_t n = memory::buffer(keep)->length();
  for (uint32_t i = 0; i < n; i++) {
    Root v(memory::cells(keep)[i]);
    ASSERT_EQ(ht::find_value(t, v, 0, 1, C_EQUAL, false, false), static_cast<int32_t>(i)) << i;
  }
  EXPECT_EQ(ht::info(t).stamp, collector::node_stamp());
}

TEST(HashTable, CopyAndClear) {
  NodeRoot blk(int_block({4, 4, 8, 4}));
  TableRoot t(hash_of(blk));
  NodeRoot blk2(memory::copy_series(blk));
  TableRoot c(ht::copy(t, blk2));
  EXPECT_EQ(ht::block_of(c), blk2.node);
  expect_consistent(c);
  // The copy owns its duplicate lists.
  ht::remove_value(c, 1);
  Root four(integer(4));
  EXPECT_EQ(ht::find_value(t, four, 1, 1, C_EQUAL, false, false), 1);
  EXPECT_EQ(ht::find_value(c, four, 1, 1, C_EQUAL, false, false), 3);
  ht::clear(t);
  EXPECT_EQ(ht::live(t), 0u);
  EXPECT_EQ(memory::buffer(blk)->length(), 0u);
  EXPECT_EQ(ht::find_value(t, four, 0, 1, C_EQUAL, false, false), -1);
  Root eight(integer(8));
  EXPECT_EQ(ht::find_value(c, four, 0, 1, C_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(c, eight, 0, 1, C_EQUAL, false, false), 2);
}

// ---------------------------------------------------------------------------
// map! (kind 1)

TEST(HashTable, MapBuildMergesRepeatedKeysAndRemovesByValueCell) {
  NodeRoot blk(memory::make_cells(6));
  Cell w[6] = {word("maptest-a"), integer(1), word("maptest-b", T_LIT_WORD), integer(2),
               word("maptest-a", T_GET_WORD), integer(3)};
  std::memcpy(memory::cells(blk), w, sizeof w);
  memory::buffer(blk)->set_length(6);
  Cell mc = block_cell(blk, T_MAP);
  TableRoot t(ht::init(6, &mc, ht::MAP, 0));
  ASSERT_EQ(memory::buffer(blk)->length(), 4u);  // a: 3 b: 2, a first
  uint32_t sym_a = symbol::make("maptest-a");
  Cell* c = memory::cells(blk);
  EXPECT_EQ(c[0].type(), T_SET_WORD);
  EXPECT_EQ(c[0].w2, sym_a);
  EXPECT_EQ(c[1].i2(), 3);
  EXPECT_EQ(c[2].type(), T_SET_WORD);
  EXPECT_EQ(c[3].i2(), 2);
  EXPECT_EQ(ht::live(t), 2u);

  // Any word type finds the key; strict equality still ignores the word type.
  Root a(word("maptest-a")), la(word("maptest-a", T_LIT_WORD)), A(word("MAPTEST-A"));
  EXPECT_EQ(ht::find_value(t, a, 0, 0, C_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(t, la, 0, 0, C_STRICT_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(t, A, 0, 0, C_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(t, A, 0, 0, C_STRICT_EQUAL, false, false), -1);

  // Removal zeroes the value cell and keeps the bucket; revival counts it again.
  uint32_t occupied = ht::info(t).occupied;
  ht::remove_value(t, 0);
  EXPECT_EQ(memory::cells(blk)[1].header, 0u);
  EXPECT_EQ(ht::live(t), 1u);
  ht::remove_value(t, 0);
  EXPECT_EQ(ht::live(t), 1u);
  EXPECT_EQ(ht::info(t).occupied, occupied);
  EXPECT_EQ(ht::find_value(t, a, 0, 0, C_EQUAL, false, false), 0);
  ht::revive(t, 0);
  EXPECT_EQ(ht::live(t), 2u);
}

TEST(HashTable, MapGrowsAndWalksEqualKeys) {
  NodeRoot blk(memory::make_cells(0));
  Cell mc = block_cell(blk, T_MAP);
  TableRoot t(ht::init(2, &mc, ht::MAP, 0));
  for (int32_t i = 0; i < 500; i++) {
    make_integer(memory::alloc_tail_cell(blk), i * 7);
    make_integer(memory::alloc_tail_cell(blk), i);
    ht::put_value_at(t, static_cast<uint32_t>(2 * i), nullptr);
  }
  EXPECT_EQ(ht::live(t), 500u);
  for (int32_t i = 0; i < 500; i++) {
    Root k(integer(i * 7));
    ASSERT_EQ(ht::find_value(t, k, 0, 0, C_STRICT_EQUAL, false, false), 2 * i);
  }
  // Removed keys keep their buckets through growth.
  for (int32_t i = 0; i < 500; i += 2) ht::remove_value(t, 2 * i);
  EXPECT_EQ(ht::live(t), 250u);
  ht::resize(t, ht::buckets(t) + 1);
  EXPECT_EQ(ht::info(t).occupied, 500u);
  Root k(integer(14));
  EXPECT_EQ(ht::find_value(t, k, 0, 0, C_STRICT_EQUAL, false, false), 4);

  // find_next walks the one key equal to the value, then ends.
  int32_t bucket = -1, start = 0, step = 0;
  EXPECT_EQ(ht::find_next(t, k, &bucket, &start, &step), 4);
  EXPECT_EQ(ht::find_next(t, k, &bucket, &start, &step), -1);
  EXPECT_EQ(ht::find_next(t, k, &bucket, &start, &step), -1);
}

TEST(HashTable, MapStringKeysCompareWithOrWithoutCase) {
  NodeRoot blk(memory::make_unset_cells(4));
  memory::buffer(blk)->set_length(4);  // scanned, so the texts stored below stay alive
  Cell k1 = text({'K', 'e', 'y'}, 1);
  memory::cells(blk)[0] = k1;
  memory::cells(blk)[1] = integer(1);
  Cell k2 = text({0xE9, 't', 0xE9}, 2);
  memory::cells(blk)[2] = k2;
  memory::cells(blk)[3] = integer(2);
  Cell mc = block_cell(blk, T_MAP);
  TableRoot t(ht::init(4, &mc, ht::MAP, 0));
  Root key(text({'k', 'E', 'Y'}, 4)), ete(text({0xC9, 'T', 0xC9}, 1));
  EXPECT_EQ(ht::find_value(t, key, 0, 0, C_EQUAL, false, false), 0);
  EXPECT_EQ(ht::find_value(t, key, 0, 0, C_STRICT_EQUAL, false, false), -1);
  EXPECT_EQ(ht::find_value(t, ete, 0, 0, C_EQUAL, false, false), 2);
  EXPECT_EQ(ht::find_value(t, ete, 0, 0, C_STRICT_EQUAL, false, false), -1);
}
