#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/context.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

std::string text_of(uint32_t id) { return std::string(symbol::text(id)); }

std::string utf8_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// Keeps the collector off for bulk work that would crawl under stress mode.
struct CollectorOff {
  bool saved = collector::active;
  CollectorOff() { collector::active = false; }
  ~CollectorOff() { collector::active = saved; }
};

}  // namespace

TEST(SymbolIntern, SameTextSameIdAndCaseVariantsAliasTheFirstSpelling) {
  uint32_t before = symbol::count();
  uint32_t foo = symbol::make("symtest-foo");
  EXPECT_EQ(symbol::make("symtest-foo"), foo);
  EXPECT_EQ(symbol::count(), before + 1);
  EXPECT_EQ(symbol::alias_of(foo), -1);
  EXPECT_EQ(symbol::resolve(foo), foo);

  uint32_t Foo = symbol::make("Symtest-Foo");
  uint32_t FOO = symbol::make("SYMTEST-FOO");
  EXPECT_NE(Foo, foo);
  EXPECT_NE(FOO, Foo);
  EXPECT_EQ(symbol::alias_of(Foo), static_cast<int32_t>(foo));
  EXPECT_EQ(symbol::alias_of(FOO), static_cast<int32_t>(foo));  // not Foo's id
  EXPECT_EQ(symbol::resolve(FOO), foo);
  EXPECT_EQ(text_of(Foo), "Symtest-Foo");
  EXPECT_EQ(symbol::count(), before + 3);

  // A text given by length need not end in NUL; the stored copy does.
  uint32_t abc = symbol::intern("symtest-abcdef", 11);
  EXPECT_EQ(abc, symbol::make("symtest-abc"));
  Cell* c = symbol::get(abc);
  SeriesBuffer* b = memory::buffer(c->w3);
  EXPECT_EQ(b->used, 11u);
  EXPECT_EQ(b->data()[11], 0);
}

TEST(SymbolIntern, MakeCaselessAnswersTheCanonicalSpelling) {
  uint32_t lower = symbol::make("symtest-caseless");
  uint32_t before = symbol::count();
  EXPECT_EQ(symbol::make_caseless("SYMTEST-CASELESS"), lower);
  EXPECT_EQ(symbol::count(), before);
  uint32_t mixed = symbol::make("Symtest-Caseless");
  EXPECT_EQ(symbol::make_caseless("Symtest-Caseless"), mixed);  // an exact spelling is itself
  uint32_t fresh = symbol::make_caseless("symtest-caseless-new");
  EXPECT_EQ(symbol::count(), before + 2);
  EXPECT_EQ(text_of(fresh), "symtest-caseless-new");
}

TEST(SymbolIntern, OnlyAsciiLettersFold) {
  struct Pair { const char* a; const char* b; bool variant; } pairs[] = {
      {"symtest-stra\xC3\x9F" "e", "SYMTEST-STRASSE", false},               // sharp s against SS
      {"symtest-\xC3\xA9", "symtest-\xC3\x89", false},                      // e acute against E acute
      {"symtest-\xC3\xA9t\xC3\xA9", "SYMTEST-\xC3\xA9T\xC3\xA9", true},  // only ASCII letters differ
  };
  for (const auto& p : pairs) {
    uint32_t a = symbol::make(p.a);
    uint32_t b = symbol::make(p.b);
    EXPECT_NE(a, b) << p.b;
    if (p.variant) {
      EXPECT_EQ(symbol::resolve(b), a) << p.b;
    } else {
      EXPECT_EQ(symbol::alias_of(b), -1) << p.b;
      EXPECT_NE(symbol::resolve(b), symbol::resolve(a)) << p.b;
    }
  }
}

TEST(SymbolString, MadeOnceFromTheUtf8Copy) {
  uint32_t id = symbol::make("symtest-h\xC3\xA9llo");
  Node first = symbol::make_string(id);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(symbol::get(id)->w2, first);
  EXPECT_EQ(symbol::make_string(id), first);
  Root s;
  make_series_cell(s, T_STRING, first);
  EXPECT_EQ(utf8_of(s), "symtest-h\xC3\xA9llo");
  EXPECT_EQ(string::rs_length(s), 13);  // characters, not bytes

  // A string! interns through its UTF-8 form.
  EXPECT_EQ(symbol::make_from_string(s), id);
  Root other;
  string::load("symtest-from-string", 19, other);
  EXPECT_EQ(text_of(symbol::make_from_string(other)), "symtest-from-string");
}

TEST(SymbolString, TextComparisonFollowsStringOrdering) {
  struct Case { const char* a; const char* b; int32_t op; int32_t want; } cases[] = {
      {"apple", "Banana", C_LESSER, -1},   // folded: A < B
      {"apple", "Banana", C_CASE_SORT, 1},  // 'a' above 'B'
      {"abc", "ABC", C_SORT, 0},
      {"abc", "ABC", C_STRICT_EQUAL, 1},
      {"ab", "abc", C_SORT, -1},           // a prefix sorts first
      {"ab", "abc", C_EQUAL, 1},
      {"b", "abc", C_SORT, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(symbol::compare_texts(symbol::make(c.a), symbol::make(c.b), c.op), c.want)
        << c.a << " " << c.b << " op " << c.op;
}

TEST(SymbolRuntimeWords, ListsAreCompleteAndBound) {
#define VYN_COUNT1(...) +1
  constexpr int symbols = 0 VYN_RUNTIME_SYMBOLS(VYN_COUNT1);
  constexpr int symbol_words = 0 VYN_SYMBOL_WORDS(VYN_COUNT1);
  constexpr int text_words = 0 VYN_RUNTIME_WORDS(VYN_COUNT1);
  constexpr int refinements = 0 VYN_RUNTIME_REFINEMENTS(VYN_COUNT1);
#undef VYN_COUNT1
  EXPECT_EQ(symbols, 112);
  EXPECT_EQ(symbol_words, 25);
  EXPECT_EQ(text_words, 104);  // 105 in the list, "throw" kept once
  EXPECT_EQ(refinements, 6);

  EXPECT_EQ(text_of(sym::self), "self");
  EXPECT_EQ(text_of(sym::bar), "|");
  EXPECT_EQ(text_of(sym::events_q), "events?");
  EXPECT_EQ(text_of(words::put_ed.w2), "put-ed");
  EXPECT_EQ(text_of(words::swaped.w2), "swaped");
  EXPECT_EQ(text_of(sym::on_change), "on-change*");
  EXPECT_EQ(text_of(sym::body_frame), "<body>");
  EXPECT_EQ(sym::changed, words::changed.w2);
  EXPECT_EQ(words::case_.w2, sym::case_);

  for (const Cell* w : {&words::to, &words::bar, &words::at, &words::applied, &words::throw_}) {
    EXPECT_EQ(w->type(), T_WORD);
    EXPECT_EQ(w->w1, context::global);
    EXPECT_GE(static_cast<int32_t>(w->w3), 0);
  }
  for (const Cell* r : {&refs::local, &refs::extern_, &refs::with}) {
    EXPECT_EQ(r->type(), T_REFINEMENT);
    EXPECT_EQ(r->w1, 0u);
  }
  EXPECT_EQ(sym::local, refs::local.w2);
  EXPECT_EQ(text_of(sym::extern_), "extern");
  EXPECT_EQ(datatype::slot(T_SYMBOL, A_COMPARE), reinterpret_cast<ActionSlot>(symbol::compare));

  // The issue #ooo: bound to the global context, its index unresolved, and
  // still bound there after a collection (which may renumber nodes).
  collector::collect();
  EXPECT_EQ(issues::ooo.type(), T_ISSUE);
  EXPECT_EQ(text_of(issues::ooo.w2), "ooo");
  EXPECT_EQ(issues::ooo.w1, context::global);
  EXPECT_EQ(issues::ooo.w3, 0xFFFFFFFFu);
}

// After the table grows, the entries are rehashed and a case variant that is
// itself an alias can come first on a probe sequence; new spellings must
// still resolve to the one canonical id.
TEST(SymbolIntern, CaseVariantsStayEqualAcrossATableRebuild) {
  CollectorOff off;
  uint32_t buckets = hash_table::buckets(symbol::table);
  const int n = 14000;
  std::vector<uint32_t> canon(n);
  char buf[64];
  for (int k = 0; k < n; k++) {
    std::snprintf(buf, sizeof buf, "rz-%d", k);
    canon[k] = symbol::make(buf);
    std::snprintf(buf, sizeof buf, "RZ-%d", k);
    symbol::make(buf);
  }
  EXPECT_GT(hash_table::buckets(symbol::table), buckets);  // the table was rebuilt
  for (int k = 0; k < n; k++) {
    std::snprintf(buf, sizeof buf, "Rz-%d", k);
    uint32_t v = symbol::make(buf);
    std::snprintf(buf, sizeof buf, "RZ-%d", k);
    uint32_t w = symbol::make(buf);
    ASSERT_EQ(symbol::resolve(v), canon[k]) << k;
    ASSERT_EQ(symbol::resolve(w), canon[k]) << k;
    ASSERT_EQ(symbol::alias_of(v), static_cast<int32_t>(canon[k])) << k;
  }
}
