// Vynbin and the LZ codec: exact images of small values, round trips of
// every serialisable type through both forms, shared and cyclic structure,
// and the reader's refusals of malformed images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "engine/natives.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "services/lz.h"
#include "services/vynbin.h"
#include "test_eval.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class VynbinTest : public test::StackFixture {};

using Bytes = std::vector<uint8_t>;

Bytes encode_text(const char* code, bool compact) {
  Root v;
  test::run(code, v);
  Bytes out;
  vynbin::encode(v, compact, out);
  return out;
}

// Decodes into a new block bound to the global word `decoded`; answers
// the error code raised, or -1.
int decode_bytes(const Bytes& image) {
  Root dest;
  block::make_at(dest, 4);
  Root arg;
  make_none(arg);
  int code = test::error_code_of([&] { vynbin::decode(image.data(), image.size(), dest, arg); });
  Root none;
  test::run("decoded: none", none);
  test::set_global("decoded", dest);
  return code;
}

Bytes with_header(std::initializer_list<uint8_t> rest) {
  Bytes b{'V', 'Y', 'N', 'B', 'I', 'N', 2};
  b.insert(b.end(), rest);
  return b;
}

}  // namespace

TEST_F(VynbinTest, CompactImagesOfSmallValues) {
  struct Case { const char* code; Bytes records; };
  const Case cases[] = {
      {"5", {0x85}},
      {"64", {0x0B, 0x80, 0x01}},
      {"\"abc\"", {0x07, 0x0C, 'a', 'b', 'c'}},
      {"2.0", {0x4C, 0x04}},
      {"2.5", {0x0C, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"50%", {0x66, 100}},
      {"1.2.3", {0x27, 1, 2, 3}},
      {"1.2.3.4", {0x67, 4, 1, 2, 3, 4}},
      {"next next [1 2 3]", {0x45, 2, 3, 0x81, 0x82, 0x83}},
      {"[1 \"a\" 1.5]", {0x05, 0x03, 0x81, 0x07, 0x04, 'a', 0x0C, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"b: [] append/only b b b", {0x05, 0x01, 0xC1, 0x05, 0x01, 0x00}},
      {"s: \"x\" reduce [s s]", {0x05, 0x02, 0x07, 0x04, 'x', 0xC1, 0x07, 0x02, 0x00, 0x00}},
      // pixels B, G, R, A; the second one half transparent
      {"next make image! [2x1 #{010203040506} #{0080}]", {0x75, 1, 2, 1, 3, 2, 1, 0xFF, 6, 5, 4, 0x7F}},
      {"i: make image! [1x1 #{010203}] reduce [i next i]",
       {0x05, 0x02, 0x35, 1, 1, 3, 2, 1, 0xFF, 0xC1, 0x75, 1, 0x02, 0x00, 0x00}},
      {"make image! 3x0", {0x35, 3, 0}},
  };
  for (const Case& c : cases) {
    Bytes image = encode_text(c.code, true);
    Bytes expected = with_header({0x01, 0x01, static_cast<uint8_t>(c.records.size())});
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    EXPECT_EQ(image, expected) << c.code;
  }
}

TEST_F(VynbinTest, SymbolTableAndClassicImage) {
  Bytes image = encode_text("[a b a]", true);
  Bytes expected = with_header({0x05, 0x01, 0x08, 0x02, 0x04, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0,
                                0x05, 0x03, 0x0F, 0x00, 0x0F, 0x01, 0x0F, 0x00});
  EXPECT_EQ(image, expected);

  Bytes classic = encode_text("5", false);
  EXPECT_EQ(classic, with_header({0x00, 1, 0, 0, 0, 8, 0, 0, 0, 0x0B, 0, 0, 0, 5, 0, 0, 0}));
}

// Every serialisable type through both forms; the decoded value molds as
// the original does.
TEST_F(VynbinTest, RoundTripsEveryType) {
  const char* values[] = {
      "none", "true", "false", "0", "63", "64", "-1", "-2147483648", "2147483647", "2.5", "-0.0", "3e9",
      "1.#INF", "0.5%", "50%", "12:30:15.5", "-1:00", "#\"a\"", "#\"^(2603)\"", "3x-4", "(1.5, 2)",
      "(1, 2, 3)", "1.2.3", "1.2.3.4.5.6.7.8.9.10.11.12", "$1.50", "-$2", "USD$3.25",
      "2024-01-31", "2024-01-31/10:15:00+2:00", "integer!", "#issue", "\"latin é\"",
      "\"wide ☃\"", "\"astral 😀\"", "%a/b.txt", "http://x.y/z", "<tag a=\"1\">", "a@b.c", "@ref",
      "#{00FF10}", "next #{0102}", "make bitset! [1 5 200]", "complement make bitset! \"abc\"",
      "make typeset! [integer! block!]", "make vector! [1 2 3]", "make vector! [float! 64 [1.5 2.5]]",
      "make vector! [char! 16 [#\"a\"]]", "[a b: :c 'd /e]", "to paren! [1 + 2]", "'a/b/c", "to set-path! [a b]",
      "to get-path! [a b]", "make hash! [a 1 b 2]", "#[a: 1 \"k\" [2]]", "next next [1 2 3 [4]]",
      "make object! [a: 1 b: \"x\" c: [1 2]]", "make object! [a: none]", "func [x /y z] [add x 1]",
      ":append", ":if", "make op! :subtract", "next make image! [2x1 #{010203040506} #{0080}]",
      "make image! 0x0", "make image! 0x2",
  };
  for (bool compact : {true, false}) {
    for (const char* code : values) {
      Root v;
      test::run(code, v);
      std::string original = test::mold(v);
      Bytes image;
      vynbin::encode(v, compact, image);
      ASSERT_EQ(decode_bytes(image), -1) << code << (compact ? " compact" : " classic");
      EXPECT_EQ(test::eval_mold("mold/all pick decoded 1"), test::eval_mold((std::string("mold/all ") + code).c_str()))
          << code << (compact ? " compact" : " classic") << " was " << original;
      EXPECT_EQ(test::eval_mold("length? decoded"), "1") << code;
    }
  }
}

// Identity survives: shared series stay one series, cycles close, words
// stay bound to their rebuilt objects and functions, and those work.
TEST_F(VynbinTest, SharedStructureAndBindingsRebuild) {
  struct Case { const char* setup; const char* check; const char* expected; };
  const Case cases[] = {
      {"b: [1] append/only b b b", "b: pick decoded 1 same? b pick b 2", "true"},
      {"s: \"x\" reduce [s s]", "b: pick decoded 1 append pick b 1 \"y\" pick b 2", "\"xy\""},
      {"s: \"abc\" reduce [s next s]", "b: pick decoded 1 same? head pick b 2 pick b 1", "true"},
      {"o: make object! [a: 1 f: func [] [multiply a 10]] o", "o2: pick decoded 1 o2/a: 5 o2/f", "50"},
      {"o: make object! [a: 1 self-ref: none] o/self-ref: o o", "o2: pick decoded 1 same? o2 o2/self-ref", "true"},
      {"f: func [x /y z] [either y [add x z] [multiply x 2]] :f", "g: pick decoded 1 reduce [g 4 g/y 4 1]",
       "[8 5]"},
      {"o: make object! [v: 7] reduce [in o 'v in o 'v o]",
       "b: pick decoded 1 set pick b 1 8 reduce [get pick b 2 get in pick b 3 'v]", "[8 8]"},
      {"m: make map! [k 1] reduce [m m]", "b: pick decoded 1 put pick b 1 'k 9 select pick b 2 'k", "9"},
      {"h: make hash! [a 1] reduce [h h]", "b: pick decoded 1 append pick b 1 [c 3] select pick b 2 'c", "3"},
      {"f: func [a] [add a 1] reduce [:f :f]", "b: pick decoded 1 same? pick b 1 pick b 2", "true"},
      {"e: try [divide 1 0] e", "e2: pick decoded 1 reduce [e2/type e2/id]", "[math zero-divide]"},
      {"make op! func [a b] [subtract a b]", "minus: pick decoded 1 10 minus 3", "7"},
      {"i: make image! [2x1 #{010203040506}] reduce [i next i]",
       "b: pick decoded 1 poke pick b 1 2 9.9.9 reduce [index? pick b 2 pick pick b 2 1]", "[2 9.9.9.0]"},
      {"reduce [make image! 0x0 make image! 0x0]", "b: pick decoded 1 reduce [pick b 1 pick b 2]",
       "[make image! [0x0 #{}] make image! [0x0 #{}]]"},
  };
  for (bool compact : {true, false}) {
    for (const Case& c : cases) {
      Bytes image = encode_text(c.setup, compact);
      ASSERT_EQ(decode_bytes(image), -1) << c.setup;
      EXPECT_EQ(test::eval_mold(c.check), c.expected) << c.setup << (compact ? " compact" : " classic");
    }
  }
}

TEST_F(VynbinTest, ValuesWithoutCodecAreRefused) {
  EXPECT_EQ(test::error_of("v: make vector! [1] x: make object! [] b: reduce [1 :print] b"), -1);
  Root v;
  test::run("reduce [1 make object! [r: :print]]", v);  // a routine, if print is one, else fine
  Bytes out;
  int code = test::error_code_of([&] {
    Root h;
    test::run("reduce [1 (1, 2, 3)]", h);
    Cell t{T_TRIPLE, 1, 2, 3};
    block::append_cell(h, &t);
    vynbin::encode(h, true, out);
  });
  EXPECT_EQ(code, err::access_no_codec);
}

// Malformed images: each names the check that refuses it.
TEST_F(VynbinTest, MalformedImagesAreRefused) {
  struct Case { Bytes image; int error; };
  const int bad = err::script_vb_invalid_record;
  const Case cases[] = {
      {{'V', 'Y', 'N', 'B', 'I', 'X', 2, 1, 1, 1, 0x85}, err::script_invalid_data},
      {with_header({0x01, 0x01, 0x05, 0x85}), bad},                   // records size past the end
      {with_header({0x01, 0x01, 0x01, 0x0B}), bad},                   // payload past the records end
      {with_header({0x01, 0x01, 0x02, 0xC4, 0x85}), bad},             // set record in a codec image
      {with_header({0x01, 0x01, 0x02, 0x67, 0x00}), bad},             // tuple length 0
      {with_header({0x01, 0x01, 0x02, 0x67, 13}), bad},               // tuple length 13
      {with_header({0x01, 0x01, 0x05, 0x6F, 0x80, 0x2F, 0, 0}), bad},  // date V without time
      {with_header({0x01, 0x01, 0x02, 0x07, 0x03}), bad},             // string width code 3
      {with_header({0x01, 0x01, 0x01, 0x0D}), bad},                   // symbol! has no record
      {with_header({0x01, 0x01, 0x01, 0x00}), bad},                   // type 0
      {with_header({0x01, 0x01, 0x01, 0xF0}), bad},                   // tag byte C5h-FEh
      {with_header({0x01, 0x01, 0x02, 0xFF, 0x00}), bad},             // reference count 0
      {with_header({0x01, 0x01, 0x03, 0xFF, 0x01, 0x00}), bad},       // reference to itself, not there yet
      {with_header({0x01, 0x01, 0x06, 0x85, 0xFF, 0x02, 0x00, 0x00}), bad},  // step into an integer
      {with_header({0x01, 0x01, 0x03, 0x05, 0x7F, 0x85}), bad},       // count above the bytes left
      {with_header({0x01, 0x01, 0x06, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}), bad},  // varint fifth byte
      {with_header({0x01, 0x01, 0x02, 0x0A, 0x80}), bad},             // char past the end
      {with_header({0x05, 0x01, 0x02, 0x01, 0x02, 0, 0, 0, 0, 'a', 'b', 0x0F, 0x00}), bad},  // strings not NUL-ended
      {with_header({0x05, 0x01, 0x02, 0x01, 0x02, 5, 0, 0, 0, 'a', 0, 0x0F, 0x00}), bad},    // offset past strings
      {with_header({0x05, 0x01, 0x02, 0x01, 0x02, 0, 0, 0, 0, 'a', 0, 0x0F, 0x01}), bad},    // symbol index past table
      {with_header({0x01, 0x01, 0x02, 0x1F, 0x00}), err::access_no_codec},  // triple!
      {with_header({0x01, 0x01, 0x03, 0x23, 0x2F, 0x00}), bad},       // vector of 8-byte integers
      {with_header({0x01, 0x01, 0x03, 0x28, 0x01, 0x85}), bad},       // map with an odd count
      {with_header({0x01, 0x01, 0x07, 0x35, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x03}), bad},  // image past the bytes left
      {with_header({0x01, 0x01, 0x05, 0x35, 0x80, 0x80, 0x04, 0x00}), bad},  // image 65536 wide
      {with_header({0x01, 0x01, 0x08, 0x75, 0x02, 0x01, 0x01, 3, 2, 1, 0xFF}), bad},  // head past the pixels
      {with_header({0x01, 0x01, 0x0A, 0x05, 0x02, 0x07, 0x04, 'x', 0xC1, 0x35, 0x02, 0x00, 0x00}), bad},  // image sharing a string
      {with_header({0x00, 1, 0, 0, 0, 12, 0, 0, 0, 0x35, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}), bad},  // classic, pixels missing
      // a context record of a function context: no values for the object it becomes
      {with_header({0x05, 0x01, 0x05, 0x01, 0x02, 0, 0, 0, 0, 'a', 0, 0x0E, 0x05, 0x01, 0x00}), bad},
  };
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(decode_bytes(cases[i].image), cases[i].error) << "case " << i;

  // Nesting past the bound: a block in a block ... 
  Bytes deep = with_header({0x01, 0x01});
  Bytes recs;
  for (int d = 0; d < vynbin::MAX_DEPTH + 10; d++) recs.insert(recs.end(), {0x05, 0x01});
  recs.push_back(0x85);
  deep.push_back(0x80 | (recs.size() & 0x7F));
  deep.push_back(static_cast<uint8_t>(recs.size() >> 7));
  deep.insert(deep.end(), recs.begin(), recs.end());
  EXPECT_EQ(decode_bytes(deep), err::internal_too_deep);
}

// Bytes after the records area are not read; the version byte is not looked at.
TEST_F(VynbinTest, RecordsSizeBoundsTheImage) {
  Bytes image = with_header({0x01, 0x01, 0x01, 0x85, 0x86, 0x87});
  image[6] = 9;
  ASSERT_EQ(decode_bytes(image), -1);
  EXPECT_EQ(test::eval_mold("decoded"), "[5]");
  Bytes two = with_header({0x01, 0x01, 0x02, 0x85, 0x86});
  ASSERT_EQ(decode_bytes(two), -1);
  EXPECT_EQ(test::eval_mold("decoded"), "[5 6]");
}

TEST_F(VynbinTest, LzPacketsInflate) {
  const Bytes packet = {0x08, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0xC2, 0x02, 0x24, 0x00};
  Bytes out;
  ASSERT_TRUE(lz::decompress(packet.data(), packet.size(), out));
  EXPECT_EQ(out, Bytes(128, 'a'));

  struct Bad { const char* why; Bytes packet; };
  const Bad bad[] = {
      {"block length 0", {0x04, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}},
      {"block length above 1 MB", {0x04, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0x10, 0}},
      {"distance before the block", {0x05, 0, 0, 0, 0x10, 0, 0, 0, 0x04, 0, 0, 0, 0x03}},
      {"copy past the block", {0x08, 0, 0, 0, 0x80, 0, 0, 0, 0x10, 0, 0, 0, 0xC2, 0x02, 0x24, 0x00}},
      {"blocks above O + 8", {0x08, 0, 0, 0, 0x10, 0, 0, 0, 0x80, 0, 0, 0, 0xC2, 0x02, 0x24, 0x00}},
      {"stream past the packet", {0x05, 0, 0, 0, 0x10, 0, 0, 0, 0x04, 0, 0, 0, 0x00}},
      {"C past the bytes given", {0x40, 0, 0, 0, 0x10, 0, 0, 0}},
  };
  for (const Bad& b : bad) EXPECT_FALSE(lz::decompress(b.packet.data(), b.packet.size(), out)) << b.why;

  const Bytes empty = {0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(lz::decompress(empty.data(), empty.size(), out));
  EXPECT_TRUE(out.empty());
}

TEST_F(VynbinTest, LzCompressorRoundTrips) {
  Bytes packet;
  Bytes small(127, 'x');
  EXPECT_EQ(lz::compress(small.data(), small.size(), packet), -1);
  Bytes noise(4096);
  uint32_t s = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  EXPECT_EQ(lz::compress(noise.data(), noise.size(), packet), -1);

  // Text, runs and a stretch longer than one block.
  Bytes data;
  for (int i = 0; data.size() < 2500000; i++) {
    std::string line = "value " + std::to_string(i % 977) + " of the boot library\n";
    data.insert(data.end(), line.begin(), line.end());
    if (i % 100 == 0) data.insert(data.end(), 300, 'z');
  }
  int64_t n = lz::compress(data.data(), data.size(), packet);
  ASSERT_GT(n, 0);
  EXPECT_LT(static_cast<size_t>(n), data.size() / 4);
  Bytes out;
  ASSERT_TRUE(lz::decompress(packet.data(), packet.size(), out));
  EXPECT_EQ(out, data);
}

// A compressed image reads as the plain one does.
TEST_F(VynbinTest, CompressedImageDecodes) {
  Bytes plain = encode_text("b: copy [] loop 200 [append b \"same text\"] b", true);
  Bytes packet;
  ASSERT_GT(lz::compress(plain.data() + 8, plain.size() - 8, packet), 0);
  Bytes image(plain.begin(), plain.begin() + 8);
  image[7] |= vynbin::F_COMPRESSED;
  image.insert(image.end(), packet.begin(), packet.end());
  ASSERT_EQ(decode_bytes(image), -1);
  EXPECT_EQ(test::eval_mold("length? pick decoded 1"), "200");
  image[12] ^= 0xFF;  // a broken block length
  EXPECT_EQ(decode_bytes(image), err::script_invalid_data);
}

// A routine set on an object field by its set-path is stored, not called.
TEST_F(VynbinTest, RoutineFieldTakesItsArguments) {
  Root o;
  test::run("codec-holder: make object! [f: none]", o);
  natives::set_routine_field("codec-holder/f:", "data [any-type!] compact? [logic!]", vynbin::encode_routine);
  EXPECT_EQ(test::eval_mold("codec-holder/f 5 true"), "#{56594E42494E0201010185}");
}
