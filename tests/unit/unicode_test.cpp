/*
 * Checks the conversions between UTF-8, UTF-16 and strings stored in units of 1, 2 or 4 bytes,
 * along with widening and display widths. Most tests run a table of cases through one function;
 * make_string builds a string from code points, and chars_of reads one back whatever its unit, so
 * results compare as plain code points. Loaders pick or widen the unit, while exporters leave
 * their output in a cache attached to the string's cell. Bad input is tested throughout, as some
 * functions raise an error and others return a marker such as -1, 0 or null.
 */
#include "runtime/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

using Bytes = std::vector<uint8_t>;

// A string! value in `r` with the given unit and code points.
Cell* make_string(Root& r, uint32_t unit, const std::vector<int32_t>& cps, uint8_t type = T_STRING) {
  // An empty list still asks for room for one unit, so the series is never created with size zero.
  Node n = memory::make_series(static_cast<uint32_t>(cps.size() ? cps.size() : 1), unit);
  make_series_cell(r.get(), type, n);
  SeriesBuffer* b = memory::buffer(n);
  for (size_t i = 0; i < cps.size(); i++) {
    uint8_t* p = b->data() + i * unit;
    // Values are cut to the unit without a check, so the caller must choose a unit wide enough.
    // Four-byte units take any value, which lets tests plant code points such as 0x110000 or -5.
    if (unit == 1) *p = static_cast<uint8_t>(cps[i]);
    else if (unit == 2) { uint16_t v = static_cast<uint16_t>(cps[i]); std::memcpy(p, &v, 2); }
    else std::memcpy(p, &cps[i], 4);
  }
  // used counts bytes, not characters: three characters in 2-byte units make 6.
  b->used = static_cast<uint32_t>(cps.size() * unit);
  return r.get();
}

// One- and two-byte units are read as unsigned, so 0xE9 stays 233; four-byte units keep their
// sign, so a planted negative value would show.
std::vector<int32_t> chars_of(Node n) {
  SeriesBuffer* b = memory::buffer(n);
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < b->length(); i++) {
    const uint8_t* p = b->data() + static_cast<size_t>(i) * b->unit();
    int32_t v = 0;
    if (b->unit() == 1) v = *p;
    else if (b->unit() == 2) { uint16_t u; std::memcpy(&u, p, 2); v = u; }
    else std::memcpy(&v, p, 4);
    out.push_back(v);
  }
  return out;
}

std::string hex(const Bytes& b) {
  std::string s;
  // Two hex digits, a space and the closing NUL fill the four bytes exactly.
  char t[4];
  for (uint8_t c : b) { std::snprintf(t, sizeof t, "%02X ", c); s += t; }
  return s;
}

}  // namespace

TEST(UnicodeDecode, FastDecoderStepsAndConsumption) {
  struct Case { Bytes in; int32_t cp; size_t used; } cases[] = {
      {{0x41}, 0x41, 1},
      {{0xC3, 0xA9}, 0xE9, 2},
      {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
      {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
      {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4},
      {{0xC3, 0x41}, -1, 2},            // the breaking byte is consumed
      {{0x80, 0x41}, -1, 1},            // lone continuation
      {{0xC0, 0x80}, -1, 1},            // overlong lead
      {{0xE0, 0x80, 0x80}, -1, 2},      // overlong three-byte form
      {{0xED, 0xA0, 0x80}, -1, 2},      // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, -1, 2},  // above 10FFFFh
      {{0xE2, 0x82}, -1, 2},            // cut by the end: stops there
      {{0xF0}, -1, 1},
  };
  for (auto& c : cases) {
    // An exact-size heap copy: any read past the end would be a fault.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.in.size()]);
    std::memcpy(buf.get(), c.in.data(), c.in.size());
    int32_t cp = 0;
    // The fast decoder does not raise: it reports a bad sequence as -1 and still moves forward, so
    // a loop over damaged text comes to an end. For C3 41 it returns 2 bytes used, which means the
    // 41 is lost with the broken lead.
    const uint8_t* next = unicode::fast_decode_utf8_char(buf.get(), buf.get() + c.in.size(), &cp);
    EXPECT_EQ(cp, c.cp) << hex(c.in);
    EXPECT_EQ(static_cast<size_t>(next - buf.get()), c.used) << hex(c.in);
  }
  // The unbounded form stops before a NUL that cuts a sequence, and still
  // consumes any other byte that breaks one.
  const uint8_t cut[] = {0xE2, 0x82, 0x00, 0x41};
  int32_t cp;
  EXPECT_EQ(unicode::fast_decode_utf8_char(cut, &cp), cut + 2);
  EXPECT_EQ(cp, -1);
  const uint8_t broken[] = {0xC3, 0x41, 0x00};
  EXPECT_EQ(unicode::fast_decode_utf8_char(broken, &cp), broken + 2);
  EXPECT_EQ(cp, -1);
  const uint8_t euro[] = {0xE2, 0x82, 0xAC, 0x00};
  EXPECT_EQ(unicode::fast_decode_utf8_char(euro, &cp), euro + 3);
  EXPECT_EQ(cp, 0x20AC);

  const uint8_t text[] = {0x61, 0xC3, 0xA9, 0x80, 0xE2, 0x82, 0xAC, 0xE2, 0x82};
  // Splits as 61, C3 A9, 80, E2 82 AC and E2 82: the stray continuation byte and the cut tail
  // count as one character each, giving 5.
  EXPECT_EQ(unicode::count_utf8_chars(text, text + sizeof text), 5);
  EXPECT_EQ(unicode::skip_utf8_chars(text, text + sizeof text, 2), text + 3);
  // Asking for more characters than there are stops at the end of the text.
  EXPECT_EQ(unicode::skip_utf8_chars(text, text + sizeof text, 99), text + sizeof text);

  // The length comes from the lead byte alone. Zero covers both ASCII and continuation bytes, and
  // 0xFF still yields 4, so the answer does not prove that the lead is valid.
  struct Lead { uint8_t b; int32_t len; } leads[] = {{0x41, 0}, {0x80, 0}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4}, {0xFF, 4}};
  for (auto& l : leads) EXPECT_EQ(unicode::utf8_seq_length(l.b), l.len) << int(l.b);
}

TEST(UnicodeDecode, StrictDecoderRefusesMalformedSequences) {
  struct Ok { Bytes in; int32_t cp; int32_t len; } oks[] = {
      {{0x00}, 0, 1}, {{0x7F}, 0x7F, 1}, {{0xC2, 0x80}, 0x80, 2}, {{0xDF, 0xBF}, 0x7FF, 2},
      {{0xE0, 0xA0, 0x80}, 0x800, 3}, {{0xEF, 0xBF, 0xBF}, 0xFFFF, 3}, {{0xEE, 0x80, 0x80}, 0xE000, 3},
      {{0xF0, 0x90, 0x80, 0x80}, 0x10000, 4}, {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4},
      {{0xC3, 0xA9, 0x41}, 0xE9, 2},
      // Cut short by the end: -1, the caller keeps the bytes.
      {{0xC3}, -1, 1}, {{0xE2, 0x82}, -1, 2}, {{0xF0, 0x9F, 0x98}, -1, 3},
  };
  for (auto& c : oks) {
    // In and out: the bytes available go in, and on success the bytes used come back, so C3 A9 41
    // goes in as 3 and returns as 2.
    int32_t avail = static_cast<int32_t>(c.in.size());
    EXPECT_EQ(unicode::decode_utf8_char_strict(c.in.data(), &avail), c.cp) << hex(c.in);
    // When the sequence is cut short only the -1 is checked; what the count holds then is left
    // open.
    if (c.cp >= 0) {
      EXPECT_EQ(avail, c.len) << hex(c.in);
    }
  }
  const Bytes bad[] = {
      {0x80}, {0xBF, 0x41}, {0xF8, 0x80, 0x80, 0x80}, {0xFF},
      {0xC0, 0x80}, {0xC1, 0xBF},                      // overlong two-byte forms
      {0xE0, 0x80, 0x80}, {0xE0, 0x9F, 0xBF},          // overlong three-byte forms
      {0xF0, 0x80, 0x80, 0x80}, {0xF0, 0x8F, 0xBF, 0xBF},  // overlong four-byte forms
      {0xED, 0xA0, 0x80}, {0xED, 0xBF, 0xBF},          // surrogates, high and low
      {0xF4, 0x90, 0x80, 0x80}, {0xF5, 0x80, 0x80, 0x80},  // above 10FFFFh
      {0xC3, 0x41}, {0xE2, 0x82, 0x41},                // missing continuation
      {0xE2, 0x41},                                    // cut short, and already wrong
  };
  for (auto& b : bad) {
    int32_t avail = static_cast<int32_t>(b.size());
    // Malformed bytes raise an error, unlike a sequence that merely ends early. E2 41 is both, and
    // the error wins, since no further bytes could repair it.
    EXPECT_EQ(test::error_code_of([&] { unicode::decode_utf8_char_strict(b.data(), &avail); }),
              err::access_invalid_utf8)
        << hex(b);
  }
}

TEST(UnicodeEncode, Utf8AndUtf16Forms) {
  struct Case { int32_t cp; Bytes utf8; std::vector<uint16_t> utf16; } cases[] = {
      {0, {0x00}, {0x0000}},
      {0x41, {0x41}, {0x0041}},
      {0xE9, {0xC3, 0xA9}, {0x00E9}},
      {0x7FF, {0xDF, 0xBF}, {0x07FF}},
      {0x20AC, {0xE2, 0x82, 0xAC}, {0x20AC}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}, {0xFFFF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}},
      {0x1F600, {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
      {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},
  };
  for (auto& c : cases) {
    uint8_t out[4] = {};
    int32_t n = unicode::encode_utf8_char(c.cp, out);
    EXPECT_EQ(Bytes(out, out + n), c.utf8) << std::hex << c.cp;
    EXPECT_EQ(unicode::utf8_length_of(c.cp), static_cast<int32_t>(c.utf8.size()));
    uint16_t w[2] = {};
    // Above 0xFFFF two units are written. For 0x1F600, subtracting 0x10000 leaves 0xF600; its
    // upper part 0x3D gives D83D and its low ten bits 0x200 give DE00.
    int32_t u = unicode::encode_utf16_char(c.cp, w);
    EXPECT_EQ(std::vector<uint16_t>(w, w + u), c.utf16) << std::hex << c.cp;
  }
  for (int32_t bad : {-1, 0x110000, INT32_MIN, INT32_MAX}) {
    uint8_t out[4];
    EXPECT_EQ(test::error_code_of([&] { unicode::utf8_length_of(bad); }), err::script_invalid_char) << bad;
    EXPECT_EQ(test::error_code_of([&] { unicode::encode_utf8_char(bad, out); }), err::script_invalid_char);
    // The fill pattern shows that a refused code point leaves the buffer alone. The UTF-16 encoder
    // signals refusal by returning 0, where the UTF-8 functions raise.
    uint16_t w[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(unicode::encode_utf16_char(bad, w), 0);
    EXPECT_EQ(w[0], 0xAAAA);
  }
  // Partial encoding writes only the first bytes of the sequence.
  uint8_t part[4] = {0, 0, 0, 0};
  // The return value is the number of bytes written, which is the smaller of the limit and the
  // sequence's length: 2 of 3 here, and 1 for 0x41 with a limit of 5.
  EXPECT_EQ(unicode::encode_utf8_char_part(0x20AC, part, 2), 2);
  EXPECT_EQ(Bytes(part, part + 3), (Bytes{0xE2, 0x82, 0x00}));
  EXPECT_EQ(unicode::encode_utf8_char_part(0x20AC, part, 0), 0);
  EXPECT_EQ(unicode::encode_utf8_char_part(0x41, part, 5), 1);

  uint16_t wide[8];
  // Bytes map one to one to units, so E9 becomes 0x00E9 and is not taken as the start of a UTF-8
  // sequence. The terminator is written too, making four units for three characters.
  unicode::cstring_to_utf16("h\xE9!", wide);
  EXPECT_EQ(std::vector<uint16_t>(wide, wide + 4), (std::vector<uint16_t>{'h', 0xE9, '!', 0}));
}

TEST(UnicodeLoad, Utf8LoadsInTheNarrowestUnit) {
  struct Case { Bytes in; uint32_t unit; std::vector<int32_t> cps; } cases[] = {
      {{}, 1, {}},
      {{0x61, 0x62}, 1, {0x61, 0x62}},
      {{0xC3, 0xA9}, 1, {0xE9}},
      {{0x61, 0xE2, 0x82, 0xAC}, 2, {0x61, 0x20AC}},
      {{0x61, 0xF0, 0x9F, 0x98, 0x80}, 4, {0x61, 0x1F600}},  // straight from 1 to 4
      {{0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x62}, 4, {0x20AC, 0x1F600, 0x62}},
      {{0xEF, 0xBB, 0xBF}, 1, {}},                              // byte-order mark only
      {{0xEF, 0xBB, 0xBF, 0x61}, 1, {0x61}},
      {{0x61, 0x0D, 0x0A}, 1, {0x61, 0x0D, 0x0A}},              // no line-end conversion
  };
  for (auto& c : cases) {
    // The unit follows the largest code point, not the byte count: C3 A9 is two bytes of input but
    // fits a one-byte unit as 0xE9, while one 0x20AC puts the whole string in two-byte units.
    NodeRoot n(unicode::load_utf8(c.in.data(), static_cast<uint32_t>(c.in.size())));
    EXPECT_EQ(memory::buffer(n)->unit(), c.unit) << hex(c.in);
    EXPECT_EQ(chars_of(n), c.cps) << hex(c.in);
  }
  const Bytes bad[] = {{0x61, 0x80}, {0xC0, 0xAF}, {0xED, 0xA0, 0x80}, {0x61, 0xE2, 0x82}, {0xF0}};
  for (auto& b : bad)
    EXPECT_EQ(test::error_code_of([&] { unicode::load_utf8(b.data(), static_cast<uint32_t>(b.size())); }),
              err::access_invalid_utf8)
        << hex(b);
}

TEST(UnicodeLoad, Utf8LoaderCountsUnconsumedBytesAndConvertsLineEnds) {
  const uint8_t cut[] = {0x61, 0xE2, 0x82};
  int32_t left = 0;
  // With a counter passed, a sequence cut by the end is no error: the 'a' is loaded and the 2
  // leftover bytes are reported, so a caller can join them to the next chunk.
  NodeRoot a(unicode::string_from_utf8(cut, 3, nullptr, &left, false));
  EXPECT_EQ(chars_of(a), (std::vector<int32_t>{0x61}));
  EXPECT_EQ(left, 2);

  const uint8_t bom[] = {0xEF, 0xBB, 0xBF};
  // Starts at a wrong value to prove that the counter is written even when the input is nothing
  // but a byte-order mark.
  left = 7;
  NodeRoot b(unicode::string_from_utf8(bom, 3, nullptr, &left, false));
  EXPECT_TRUE(chars_of(b).empty());
  EXPECT_EQ(left, 0);

  const uint8_t crlf[] = {0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x63, 0x0D};
  // CR LF becomes one LF, and so does a CR on its own, even as the last byte: 61 0D 0A 62 0D 63 0D
  // turns into a, LF, b, LF, c, LF.
  NodeRoot c(unicode::string_from_utf8(crlf, sizeof crlf, nullptr, nullptr, true));
  EXPECT_EQ(chars_of(c), (std::vector<int32_t>{0x61, 0x0A, 0x62, 0x0A, 0x63, 0x0A}));
}

TEST(UnicodeLoad, Utf8IntoTargetKeepsItsUnitAndSurvivesBadInput) {
  Root t;
  make_string(t, 2, {0x100, 0x101, 0x102, 0x103});
  const uint8_t ab[] = {0x61, 0x62};
  int32_t left = 0;
  // One-byte units would do for this text, but a target keeps the wider unit it has. The old four
  // characters are replaced, not appended to.
  Node n = unicode::load_utf8_into(ab, 2, t, &left);
  EXPECT_EQ(n, t->node());
  EXPECT_EQ(memory::buffer(n)->unit(), 2u);
  EXPECT_EQ(chars_of(n), (std::vector<int32_t>{0x61, 0x62}));

  // A malformed input leaves the target as it was.
  const uint8_t bad[] = {0xF0, 0x9F, 0x98, 0x80, 0x63, 0xFF};
  // The first character needs four-byte units and the bad byte comes last, so a loader that
  // converted while checking would have widened the target before failing. The whole input has to
  // be checked first.
  EXPECT_EQ(test::error_code_of([&] { unicode::load_utf8_into(bad, sizeof bad, t, &left); }),
            err::access_invalid_utf8);
  EXPECT_EQ(memory::buffer(t->node())->unit(), 2u);
  EXPECT_EQ(chars_of(t->node()), (std::vector<int32_t>{0x61, 0x62}));

  // A longer text with a wider character grows and widens the target.
  std::string big(100, 'x');
  big += "\xF0\x9F\x98\x80";
  // 101 characters at 4 bytes need 404 bytes, far more than the target was made with. The node is
  // read from the cell again afterwards.
  unicode::load_utf8_into(reinterpret_cast<const uint8_t*>(big.data()), static_cast<uint32_t>(big.size()), t,
                          &left);
  std::vector<int32_t> want(100, 'x');
  want.push_back(0x1F600);
  EXPECT_EQ(memory::buffer(t->node())->unit(), 4u);
  EXPECT_EQ(chars_of(t->node()), want);
}

TEST(UnicodeLoad, SourceInsideAMovingBufferIsReadBeforeAllocating) {
  // The source lies in a series buffer; the loader's own allocations may
  // move it (every allocation does under VYN_GC_STRESS=1).
  const char* text = "caf\xC3\xA9 \xE2\x82\xAC";
  NodeRoot src(memory::make_bytes(64));
  std::memcpy(memory::buffer(src)->data(), text, std::strlen(text));
  for (int i = 0; i < 3; i++) {
    // The data pointer is fetched anew on each pass, since an earlier load may have moved the
    // source buffer.
    NodeRoot n(unicode::load_utf8(memory::buffer(src)->data(), static_cast<uint32_t>(std::strlen(text))));
    EXPECT_EQ(chars_of(n), (std::vector<int32_t>{'c', 'a', 'f', 0xE9, ' ', 0x20AC}));
  }
}

TEST(UnicodeWiden, InPlaceKeepsCharactersAndNode) {
  struct Case { uint32_t from, to; std::vector<int32_t> cps; } cases[] = {
      {1, 2, {}},
      {1, 2, {0x61, 0xFF, 0x00}},
      {1, 4, {0x61, 0xE9}},
      {2, 4, {0x61, 0xFFFF, 0x100}},
      // A full 16-byte buffer has to grow first.
      {1, 2, std::vector<int32_t>(16, 0xC8)},
      {1, 4, std::vector<int32_t>(16, 0x7A)},
      {2, 4, std::vector<int32_t>(8, 0xABCD)},
  };
  for (auto& c : cases) {
    Root s;
    make_string(s, c.from, c.cps);
    Node before = s->node();
    // Two-byte strings can only go to four, so the source unit is tested first and the target unit
    // matters only when starting from one.
    SeriesBuffer* b = c.from == 2 ? unicode::widen_2_to_4(s->node())
                    : c.to == 2   ? unicode::widen_1_to_2(s->node())
                                  : unicode::widen_1_to_4(s->node());
    // The returned pointer must be the buffer's present address, even if it had to grow. The node
    // stays the same, so other cells that refer to it see the widened string.
    EXPECT_EQ(b, memory::buffer(s->node()));
    EXPECT_EQ(s->node(), before);
    EXPECT_EQ(b->unit(), c.to);
    // Sixteen characters going from 1 to 2 bytes use 32, so at least 34 must be allocated.
    EXPECT_GE(b->size, b->used + c.to);  // room for one more unit
    EXPECT_EQ(chars_of(s->node()), c.cps) << c.from << "->" << c.to;
  }
}

TEST(UnicodeExport, StringToUtf8) {
  struct Case {
    uint32_t unit; std::vector<int32_t> cps; int32_t head, part; bool crlf; std::string out;
  } cases[] = {
      {1, {0x61, 0x0A, 0x62}, 0, -1, true, "a\r\nb"},
      {1, {0x61, 0x0A, 0x62}, 0, -1, false, "a\nb"},
      {1, {0x61, 0xE9}, 0, -1, false, "a\xC3\xA9"},
      {2, {0x20AC, 0x0A}, 0, -1, true, "\xE2\x82\xAC\r\n"},
      {4, {0x1F600, 0x61}, 0, -1, false, "\xF0\x9F\x98\x80" "a"},
      {1, {0x61, 0x62, 0x63, 0x64}, 1, 2, false, "bc"},   // from the head, part characters
      {1, {0x61, 0x62}, 5, -1, false, ""},                // a head past the tail counts as the tail
      {1, {0x61, 0x62}, 0, 10, false, "ab"},
  };
  for (auto& c : cases) {
    Root s;
    make_string(s, c.unit, c.cps);
    s->set_head(c.head);
    // A fresh copy for every case, because the call overwrites it: a character limit goes in, with
    // -1 for no limit, and the length in bytes comes out.
    int32_t part = c.part;
    const char* p = unicode::to_utf8_crlf(s, &part, c.crlf);
    EXPECT_EQ(std::string(p, static_cast<size_t>(part)), c.out);
    EXPECT_EQ(p[part], '\0');
    // Starts non-empty to show that this form appends to the string instead of replacing it.
    std::string appended = "<";
    unicode::to_utf8(static_cast<const Cell*>(s.get()), appended, c.part, c.crlf);
    EXPECT_EQ(appended, "<" + c.out);
    uint8_t buf[32];
    int32_t n = unicode::string_to_utf8_at(s, buf, c.part, true);
    // This function takes no line-end flag and writes a plain LF, so the CRs in the expected text
    // are subtracted: "a\r\nb" has 4 bytes, less 1 makes 3.
    EXPECT_EQ(n, static_cast<int32_t>(c.crlf ? c.out.size() - std::count(c.out.begin(), c.out.end(), '\r')
                                             : c.out.size()));
    EXPECT_EQ(buf[n], 0);
  }
  // The cache is made once and reused by the cell's later conversions.
  Root s;
  make_string(s, 1, {0x61});
  int32_t part = -1;
  Node cache = unicode::string_to_utf8(s, &part, false);
  // The cache's node is kept in the cell's w3, so the converted text hangs on this cell and not on
  // the string's own buffer.
  EXPECT_EQ(s->w3, cache);
  // Must be set back to -1, as the first call left the byte length in it and the second would read
  // that as a character limit.
  part = -1;
  EXPECT_EQ(unicode::string_to_utf8(s, &part, false), s->w3);

  // Bounded writer: a character may be cut inside its sequence, nothing
  // goes past the room.
  make_string(s, 2, {0x61, 0x20AC, 0x62});
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  // With room for 3, 'a' takes one byte and the next character gets only E2 82 of its three. The
  // NUL lands at index 3, outside the room, so the buffer must be one byte larger than the limit.
  EXPECT_EQ(unicode::string_to_utf8_into(s, out, 3, 0, true), 3);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x61, 0xE2, 0x82, 0x00, 0xEE}));

  // A 4-byte string holding a non-code point cannot be encoded.
  make_string(s, 4, {0x61, 0x110000});
  part = -1;
  EXPECT_EQ(test::error_code_of([&] { unicode::string_to_utf8(s, &part, false); }), err::script_invalid_char);
}

TEST(UnicodeExport, StringToUtf16) {
  struct Case { uint32_t unit; std::vector<int32_t> cps; bool crlf; std::vector<uint16_t> out; } cases[] = {
      {1, {0x61, 0x0A, 0xE9}, true, {0x61, 0x0D, 0x0A, 0xE9}},
      {1, {0x61, 0x0A}, false, {0x61, 0x0A}},
      {2, {0x20AC, 0x0A}, true, {0x20AC, 0x0D, 0x0A}},
      {2, {0x20AC, 0x0A}, false, {0x20AC, 0x0A}},
      {4, {0x10000, 0x0A, 0x41}, true, {0xD800, 0xDC00, 0x0D, 0x0A, 0x41}},
  };
  for (auto& c : cases) {
    Root s;
    make_string(s, c.unit, c.cps, T_FILE);
    int32_t part = -1;
    // part comes back in 16-bit units, not characters: 0x10000 counts as two, and an LF counts as
    // two when it becomes CR LF.
    const uint16_t* w = unicode::string_to_utf16(s, &part, c.crlf);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(w, w + part), c.out);
    EXPECT_EQ(w[part], 0);
    // size is in bytes, so the unit count plus the terminator is doubled.
    EXPECT_GE(memory::buffer(s->w3)->size, 2 * static_cast<uint32_t>(part + 1));
  }
  Root s;
  make_string(s, 1, {'a', '\n'}, T_FILE);
  // This short form has no line-end flag and expands LF to CR LF.
  const uint16_t* w = unicode::to_utf16(s);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 4), (std::vector<uint16_t>{'a', 0x0D, 0x0A, 0}));
  make_string(s, 4, {0x61, 0x110000});
  int32_t part = -1;
  // A value that is no code point gives null here, where the UTF-8 export raises
  // script_invalid_char; callers have to test the pointer.
  EXPECT_EQ(unicode::string_to_utf16(s, &part, false), nullptr);
  make_string(s, 4, {0x61, -5});
  part = -1;
  EXPECT_EQ(unicode::string_to_utf16(s, &part, false), nullptr);
}

TEST(UnicodeLoad, Utf16LoadsInTheNarrowestUnit) {
  struct Case { std::vector<uint16_t> in; bool cr; uint32_t unit; std::vector<int32_t> cps; } cases[] = {
      {{0x41, 0xE9}, false, 1, {0x41, 0xE9}},
      {{0x41, 0x20AC}, false, 2, {0x41, 0x20AC}},
      {{0x41, 0xD83D, 0xDE00, 0x42}, false, 4, {0x41, 0x1F600, 0x42}},
      {{0x61, 0x0D, 0x0A, 0x0D}, true, 1, {0x61, 0x0A}},
      {{0x20AC, 0x0D, 0x0A}, true, 2, {0x20AC, 0x0A}},
      {{0xDBFF, 0xDFFF, 0x0D}, true, 4, {0x10FFFF}},
      {{}, false, 2, {}},
  };
  for (auto& c : cases) {
    // With conversion on, a CR that ends the input is dropped, unlike in the UTF-8 loader, which
    // turns it into LF: 61 0D 0A 0D gives only 61 0A.
    NodeRoot n(unicode::string_from_utf16le(c.in.data(), static_cast<uint32_t>(c.in.size()), nullptr, c.cr));
    EXPECT_EQ(memory::buffer(n)->unit(), c.unit);
    EXPECT_EQ(chars_of(n), c.cps);
    // Empty input is the one case where the two disagree: the scan answers 1, but the loader makes
    // a string with two-byte units.
    EXPECT_EQ(unicode::utf16_unit_needed(c.in.data(), static_cast<uint32_t>(c.in.size())), c.in.empty() ? 1 : c.unit);
  }
  // Unpaired surrogates are refused and the process goes on.
  const std::vector<uint16_t> bad[] = {{0x41, 0xD800}, {0xD800, 0x41}, {0xDC00}, {0xD800, 0xD800, 0xDC00}};
  for (auto& b : bad)
    EXPECT_EQ(test::error_code_of([&] {
                // In D800 D800 DC00 the last two form a valid pair, but the first still has no
                // partner, so the whole input is refused.
                unicode::string_from_utf16le(b.data(), static_cast<uint32_t>(b.size()), nullptr);
              }),
              err::script_invalid_char);

  // A null source reads the target's conversion cache, written by a system call.
  Root t;
  make_string(t, 1, {'o', 'l', 'd'}, T_FILE);
  // This is a raw pointer into the cache, so it is filled at once, with no other runtime call
  // before the load that reads it.
  auto* cache = reinterpret_cast<uint16_t*>(unicode::scratch_buffer(t, 8));
  cache[0] = 0x41;
  cache[1] = 0x4E00;
  cache[2] = 0x42;
  // The length is passed explicitly, as no terminator was written. The target starts with one-byte
  // units and must widen to two for 0x4E00 while keeping its node.
  Node n = unicode::string_from_utf16le(nullptr, 3, t);
  EXPECT_EQ(n, t->node());
  EXPECT_EQ(memory::buffer(n)->unit(), 2u);
  EXPECT_EQ(chars_of(n), (std::vector<int32_t>{0x41, 0x4E00, 0x42}));
}

TEST(UnicodeWidth, CharWidths) {
  struct Case { int32_t cp; int32_t width, cjk; } cases[] = {
      {0x00, 0, 0},     {0x07, 1, 1},    {0x1F, 1, 1},      {0x41, 1, 1},     {0x7F, 1, 1},
      {0x9F, 1, 1},     {0xA1, 1, 2},    {0x300, 0, 0},     {0x301, 0, 0},    {0x36F, 0, 0},
      {0x600, 0, 0},    {0x1160, 0, 0},  {0x11FF, 0, 0},    {0x1100, 2, 2},   {0x115F, 2, 2},
      {0x302A, 0, 0},   {0x3099, 0, 0},  {0x4E00, 2, 2},    {0xAC00, 2, 2},   {0xFF01, 2, 2},
      {0x2614, 2, 2},   {0xE000, 1, 2},  {0xFFFD, 1, 2},    {0x1F600, 2, 2},  {0x16FE4, 0, 0},
      {0x30000, 2, 2},  {0x3FFFD, 2, 2}, {0x3FFFE, 1, 1},   {0xE0100, 0, 0},  {0xE01EF, 0, 0},
      {0x10FFFD, 1, 2}, {0x110000, 1, 1}, {-1, 1, 1},
  };
  for (auto& c : cases) {
    // Zero is for characters that take no column of their own, such as combining marks. Values
    // outside the Unicode range, like -1 and 0x110000, count as one column and raise nothing.
    EXPECT_EQ(unicode::char_width(c.cp), c.width) << std::hex << c.cp;
    // The two functions part only on characters of ambiguous width: 0xA1, 0xE000 and 0xFFFD take
    // one column normally and two in the CJK form.
    EXPECT_EQ(unicode::char_width_cjk(c.cp), c.cjk) << std::hex << c.cp;
  }
  const int32_t table[] = {10, 20, 30, 30};
  struct R { int32_t cp; bool in; } rs[] = {{9, false}, {10, true}, {20, true}, {21, false}, {30, true}, {31, false}};
  // The table is a sorted list of inclusive pairs, here 10 to 20 and 30 to 30, and the 4 counts
  // its numbers, not its pairs. So 21 falls in the gap, while 30 matches a range of one.
  for (auto& r : rs) EXPECT_EQ(unicode::in_ranges_q(r.cp, table, 4), r.in) << r.cp;
}
