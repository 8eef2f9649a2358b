// The base-2, 16, 58 and 64 codecs of binary!: round trips over every tail
// length, base 58 against the plain digit-at-a-time method, the same
// answers for 1-, 2- and 4-byte characters, and random text that must
// never write past the capacity the caller sized.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datatypes/binary.h"

using namespace vyn;

namespace {

const int32_t BASES[] = {2, 16, 58, 64};

std::string encode(int32_t base, const std::vector<uint8_t>& bytes) {
  std::string out(binary::encoded_size(base, bytes.size()), '\0');
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* end = binary::encode(base, dst, bytes.data(), bytes.size());
  EXPECT_LE(static_cast<size_t>(end - dst), out.size());
  out.resize(static_cast<size_t>(end - dst));
  return out;
}

// Text widened to `unit` bytes a character, as string! buffers hold it.
std::vector<uint8_t> widen(const std::string& text, uint32_t unit) {
  std::vector<uint8_t> w(text.size() * unit, 0);
  for (size_t i = 0; i < text.size(); i++) w[i * unit] = static_cast<uint8_t>(text[i]);
  return w;
}

// Decodes into a buffer of exactly the announced capacity followed by
// guard bytes, checking that the guard survives. nullopt-like: ok = false.
struct Decoded {
  bool ok;
  std::vector<uint8_t> bytes;
};
Decoded decode(int32_t base, const std::string& text, uint32_t unit = 1) {
  std::vector<uint8_t> w = widen(text, unit);
  size_t cap = binary::decoded_capacity(base, text.size());
  std::vector<uint8_t> out(cap + 16, 0xA5);
  int64_t n = binary::decode(base, w.data(), text.size(), unit, out.data());
  for (size_t i = cap; i < out.size(); i++) EXPECT_EQ(out[i], 0xA5) << "wrote past the capacity";
  if (n < 0) return {false, {}};
  EXPECT_LE(static_cast<size_t>(n), cap);
  out.resize(static_cast<size_t>(n));
  return {true, out};
}

// The textbook base-58 encoding, one digit at a time.
std::string naive_58(const std::vector<uint8_t>& p) {
  static const char digits[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  size_t zeros = 0;
  while (zeros < p.size() && p[zeros] == 0) zeros++;
  std::vector<uint8_t> d;  // least significant first
  for (size_t i = zeros; i < p.size(); i++) {
    uint32_t carry = p[i];
    for (uint8_t& x : d) {
      carry += static_cast<uint32_t>(x) << 8;
      x = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      d.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string s(zeros, '1');
  for (size_t i = d.size(); i-- > 0;) s.push_back(digits[d[i]]);
  return s;
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n, bool leading_zeros) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  if (leading_zeros)
    for (size_t i = 0; i < n && i < rng() % 4; i++) v[i] = 0;
  return v;
}

}  // namespace

TEST(BinaryCodec, RoundTripsEveryLengthInEveryBase) {
  std::mt19937 rng(12);
  for (int32_t base : BASES) {
    for (size_t n = 0; n < 70; n++) {
      std::vector<uint8_t> b = random_bytes(rng, n, true);
      std::string text = encode(base, b);
      for (uint32_t unit : {1u, 2u, 4u}) {
        Decoded d = decode(base, text, unit);
        ASSERT_TRUE(d.ok) << "base " << base << " n " << n << " unit " << unit;
        EXPECT_EQ(d.bytes, b) << "base " << base << " n " << n << " unit " << unit;
      }
    }
  }
}

TEST(BinaryCodec, Base58AgreesWithTheDigitAtATimeMethod) {
  std::mt19937 rng(58);
  for (size_t n = 0; n < 300; n += 1 + n / 8) {
    for (int k = 0; k < 4; k++) {
      std::vector<uint8_t> b = random_bytes(rng, n, k & 1);
      std::string expected = naive_58(b);
      EXPECT_EQ(encode(58, b), expected) << "n " << n;
      Decoded d = decode(58, expected);
      EXPECT_TRUE(d.ok);
      EXPECT_EQ(d.bytes, b) << "n " << n;
    }
  }
  // All 0xFF bytes: every chunk of the division carries.
  std::vector<uint8_t> ff(40, 0xFF);
  EXPECT_EQ(encode(58, ff), naive_58(ff));
}

TEST(BinaryCodec, Base64SymbolsAndPadding) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"QUJD", true, {0x41, 0x42, 0x43}},
      {"QUI=", true, {0x41, 0x42}},
      {"QQ==", true, {0x41}},
      {"QQ", true, {0x41}},           // unpadded last group: its whole byte
      {"QUI", true, {0x41, 0x42}},    // and its two
      {"Q", true, {}},                // a lone symbol holds no whole byte
      {"QQ=x", true, {0x41}},         // nothing after the padding is read
      {"QU'J\bD", true, {0x41, 0x42, 0x43}},
      {"QUJD;x\nQQ", true, {0x41, 0x42, 0x43, 0x41}},
      {"Q===", false, {}},
      {"=", false, {}},
      {"QU\vJD", false, {}},
      {"QU-D", false, {}},
  };
  for (const Case& c : cases) {
    Decoded d = decode(64, c.text);
    EXPECT_EQ(d.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }
  }
}

TEST(BinaryCodec, Bases2And16And58Rules) {
  EXPECT_EQ(decode(2, "0000 0001").bytes, std::vector<uint8_t>{0x01});
  EXPECT_FALSE(decode(2, "0101").ok);
  EXPECT_FALSE(decode(2, "2").ok);
  EXPECT_EQ(decode(16, "abc").bytes, (std::vector<uint8_t>{0xAB}));
  EXPECT_EQ(decode(16, ";c\n0aFF").bytes, (std::vector<uint8_t>{0x0A, 0xFF}));
  EXPECT_FALSE(decode(16, "0g").ok);
  EXPECT_FALSE(decode(16, "\xB1\xB1").ok);  // not read as "11"
  EXPECT_EQ(decode(58, "112").bytes, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(decode(58, "2\x80zz").bytes, (std::vector<uint8_t>{1}));  // above 7Fh ends the text
  EXPECT_FALSE(decode(58, "0").ok);
  EXPECT_EQ(encode(16, {0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(encode(2, {0x41}), "01000001");
  EXPECT_EQ(encode(64, {0x41}), "QQ==");
}

// Malformed or hostile text: any outcome but a write past the sized output.
TEST(BinaryCodec, RandomTextNeverOverrunsTheOutput) {
  std::mt19937 rng(64);
  const std::string alphabet = "QUJD019az+/=;\n '\x7F\x80\xFF";
  for (int round = 0; round < 4000; round++) {
    std::string text(rng() % 40, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    for (int32_t base : BASES) decode(base, text, 1 + (round % 2));
  }
}
