// DEFLATE with its zlib and gzip frames, and the checksums under them:
// round trips over inputs that exercise every block kind and the window
// edges, the exact bytes of the empty streams, hand-made hostile streams
// that each break one rule, and the checksums against known values and
// plain reference loops. Interoperation with zlib and the gzip tool is in
// tests/cli/deflate_interop.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "services/checksum.h"
#include "services/deflate.h"

using namespace vyn;
using deflate::Method;

namespace {

using Buf = std::vector<uint8_t>;

Buf bytes(const std::string& s) { return Buf(s.begin(), s.end()); }

Buf pack(Method m, const Buf& in) {
  deflate::Bytes out;
  EXPECT_TRUE(deflate::compress(m, in.data(), in.size(), out));
  return Buf(out.data, out.data + out.size);
}

deflate::Result unpack(Method m, const Buf& in, Buf& result, size_t hint = 0,
                       size_t limit = deflate::MAX_OUTPUT) {
  deflate::Bytes out;
  deflate::Result r = deflate::decompress(m, in.data(), in.size(), hint, out, limit);
  result.assign(out.data, out.data + out.size);
  return r;
}

Buf random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Buf b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

// Bits LSB first, as a stream is read; Huffman codes go in reversed.
struct Bits {
  Buf out;
  uint32_t acc = 0;
  int n = 0;
  Bits& put(uint32_t v, int count) {
    for (int i = 0; i < count; i++) {
      acc |= ((v >> i) & 1) << n;
      if (++n == 8) out.push_back(static_cast<uint8_t>(acc)), acc = 0, n = 0;
    }
    return *this;
  }
  Bits& code(uint32_t v, int count) {  // most significant bit first
    for (int i = count - 1; i >= 0; i--) put((v >> i) & 1, 1);
    return *this;
  }
  Buf done() {
    Buf b = out;
    if (n) b.push_back(static_cast<uint8_t>(acc));
    return b;
  }
};

const Method kMethods[] = {Method::raw, Method::zlib, Method::gzip};

}  // namespace

TEST(Deflate, RoundTripsEveryShapeInEveryFrame) {
  std::string text;
  for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i % 97) + " of the text\n";
  Buf far = random_bytes(40000, 1);  // repeated: matches from beyond the window
  Buf far2 = far;
  far2.insert(far2.end(), far.begin(), far.end());
  Buf alternating;
  for (int i = 0; i < 300000; i++) alternating.push_back(i & 1 ? 'a' : 'b');
  Buf every;
  for (int i = 0; i < 70000; i++) every.push_back(static_cast<uint8_t>(i * 7));
  Buf gzip_magic = {0x1F, 0x8B, 0x08, 0, 1, 2, 3};
  const Buf cases[] = {{},           {'x'},       bytes("abc"),      bytes(text), random_bytes(200000, 2),
                       Buf(1 << 20, 0), far2,      alternating,       every,       gzip_magic};
  for (Method m : kMethods) {
    for (const Buf& in : cases) {
      Buf packed = pack(m, in), back;
      ASSERT_EQ(unpack(m, packed, back), deflate::OK) << int(m) << " size " << in.size();
      EXPECT_EQ(back, in) << int(m) << " size " << in.size();
      // A size hint too small only costs a growth step.
      ASSERT_EQ(unpack(m, packed, back, 1), deflate::OK);
      EXPECT_EQ(back, in);
    }
  }
}

TEST(Deflate, EmptyInputGivesTheShortestStreams) {
  EXPECT_EQ(pack(Method::raw, {}), (Buf{0x03, 0x00}));
  EXPECT_EQ(pack(Method::zlib, {}), (Buf{0x78, 0x01, 0x03, 0x00, 0, 0, 0, 1}));
  EXPECT_EQ(pack(Method::gzip, {}),
            (Buf{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 4, 4, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Deflate, CompressesTextAndKeepsRandomBytesNearTheirSize) {
  std::string text;
  for (int i = 0; i < 5000; i++) text += "the quick brown fox " + std::to_string(i % 13) + "\n";
  EXPECT_LT(pack(Method::raw, bytes(text)).size(), text.size() / 10);
  // Random bytes go stored: 5 bytes for each block of 16384 tokens.
  Buf noise = random_bytes(300000, 3);
  EXPECT_LE(pack(Method::raw, noise).size(), noise.size() + 5 * (noise.size() / 16384 + 2));
}

TEST(Deflate, GzipAlwaysWrapsItsInput) {
  // Data that merely starts like a gzip member is still compressed, so that
  // decompressing gives it back.
  Buf looks_gzipped = {0x1F, 0x8B, 0x08, 'h', 'i'};
  Buf packed = pack(Method::gzip, looks_gzipped), back;
  EXPECT_NE(packed, looks_gzipped);
  ASSERT_EQ(unpack(Method::gzip, packed, back), deflate::OK);
  EXPECT_EQ(back, looks_gzipped);
}

TEST(Deflate, GzipReadsOptionalHeaderFieldsAndMembers) {
  Buf body = pack(Method::gzip, bytes("payload"));
  Buf rest(body.begin() + 10, body.end());
  // FEXTRA, FNAME, FCOMMENT and FHCRC, in that order.
  Buf h = {0x1F, 0x8B, 8, 4 | 8 | 16 | 2, 0, 0, 0, 0, 0, 3, 3, 0, 'a', 'b', 'c', 'f', '.', 't', 0, 'c', 0};
  uint32_t crc = checksum::crc32(h.data(), h.size());
  h.push_back(static_cast<uint8_t>(crc));
  h.push_back(static_cast<uint8_t>(crc >> 8));
  Buf full = h, back;
  full.insert(full.end(), rest.begin(), rest.end());
  ASSERT_EQ(unpack(Method::gzip, full, back), deflate::OK);
  EXPECT_EQ(back, bytes("payload"));
  // A wrong header CRC is refused.
  Buf bad = full;
  bad[h.size() - 1] ^= 1;
  EXPECT_EQ(unpack(Method::gzip, bad, back), deflate::BAD_FRAME);
  // Two members, as `cat a.gz b.gz` makes them, give both inputs.
  Buf two = pack(Method::gzip, bytes("one "));
  Buf second = pack(Method::gzip, bytes("two"));
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(unpack(Method::gzip, two, back), deflate::OK);
  EXPECT_EQ(back, bytes("one two"));
}

TEST(Deflate, HostileStreamsAreRefused) {
  Buf text = bytes(std::string(5000, 'z') + "tail of the text");
  Buf gz = pack(Method::gzip, text);
  Buf zl = pack(Method::zlib, text);
  auto flip = [](Buf b, size_t from_end) {
    b[b.size() - from_end] ^= 0x40;
    return b;
  };
  Buf isize_lie = gz;  // claims 4 GB: refused without allocating it
  std::memset(isize_lie.data() + isize_lie.size() - 4, 0xFF, 4);
  struct Case {
    const char* what;
    Method m;
    Buf in;
    deflate::Result want;
  } cases[] = {
      {"reserved block type", Method::raw, {0x07}, deflate::BAD_BLOCK_TYPE},
      {"stored LEN against NLEN", Method::raw, {0x01, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}, deflate::STORED_LENGTH},
      {"stored longer than the input", Method::raw, {0x01, 5, 0, 0xFA, 0xFF, 'a'}, deflate::STORED_LENGTH},
      {"distance before the output", Method::raw, Bits().put(1, 1).put(1, 2).code(1, 7).code(0, 5).done(),
       deflate::BAD_DISTANCE},
      {"length symbol 286", Method::raw, Bits().put(1, 1).put(1, 2).code(0xC6, 8).done(), deflate::BAD_CODE},
      {"distance symbol 30", Method::raw, Bits().put(1, 1).put(1, 2).code(0x91, 8).code(1, 7).code(30, 5).done(),
       deflate::BAD_CODE},
      // Code-length code of symbols 0 and 16, both one bit: 16 comes first.
      {"repeat with no previous length", Method::raw,
       Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(1, 3).put(0, 3).put(0, 3).put(1, 3).put(1, 1)
           .put(0, 8).done(),
       deflate::BAD_CODE},
      // Lengths 0 only: no end-of-block code.
      {"no end-of-block code", Method::raw,
       Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(0, 3).put(0, 3).put(1, 3).put(1, 3)
           .put(1, 1).put(127, 7).put(1, 1).put(109, 7).put(0, 16).done(),
       deflate::BAD_CODE},
      {"zlib shorter than 6 bytes", Method::zlib, {0x78, 0x01, 0x03, 0x00, 0}, deflate::BAD_FRAME},
      {"zlib header check", Method::zlib, flip(zl, zl.size() - 1), deflate::BAD_FRAME},
      {"zlib preset dictionary", Method::zlib, {0x78, 0x20, 0x03, 0x00, 0, 0, 0, 1}, deflate::BAD_FRAME},
      {"zlib Adler-32", Method::zlib, flip(zl, 1), deflate::BAD_FRAME},
      {"gzip CRC-32", Method::gzip, flip(gz, 8), deflate::BAD_FRAME},
      {"gzip ISIZE", Method::gzip, flip(gz, 4), deflate::BAD_FRAME},
      {"gzip ISIZE of 4 GB", Method::gzip, isize_lie, deflate::BAD_FRAME},
      {"gzip method", Method::gzip, [&] { Buf b = gz; b[2] = 7; return b; }(), deflate::BAD_FRAME},
      {"gzip trailing garbage", Method::gzip, [&] { Buf b = gz; b.push_back(0); return b; }(), deflate::BAD_FRAME},
  };
  for (const Case& c : cases) {
    Buf out;
    EXPECT_EQ(unpack(c.m, c.in, out), c.want) << c.what;
  }
}

TEST(Deflate, EveryCutOfAStreamIsRefused) {
  std::string text;
  for (int i = 0; i < 300; i++) text += "cut " + std::to_string(i * i) + " ";
  for (Method m : kMethods) {
    Buf packed = pack(m, bytes(text)), out;
    for (size_t len = 0; len < packed.size(); len++) {
      Buf cut(packed.begin(), packed.begin() + static_cast<long>(len));
      EXPECT_NE(unpack(m, cut, out), deflate::OK) << int(m) << " cut at " << len;
    }
  }
}

TEST(Deflate, OutputStopsAtTheCap) {
  Buf zeros(1 << 20, 0), out;
  Buf packed = pack(Method::raw, zeros);
  EXPECT_EQ(unpack(Method::raw, packed, out, 0, 4096), deflate::TOO_LARGE);
  EXPECT_EQ(unpack(Method::raw, packed, out, 0, zeros.size()), deflate::OK);
  EXPECT_EQ(out, zeros);
}

TEST(Checksum, KnownValues) {
  Buf nine = bytes("123456789");
  EXPECT_EQ(checksum::crc32(nine.data(), nine.size()), 0xCBF43926u);
  EXPECT_EQ(checksum::adler32(nine.data(), nine.size()), 0x091E01DEu);
  EXPECT_EQ(checksum::crc32(nullptr, 0), 0u);
  EXPECT_EQ(checksum::adler32(nullptr, 0), 1u);
  EXPECT_EQ(checksum::tcp(nullptr, 0), 0xFFFFu);
  // The odd last byte is the high byte of a zero-padded word.
  Buf three = {0x01, 0x02, 0x03};
  EXPECT_EQ(checksum::tcp(three.data(), 3), 0xFFFFu & ~(0x0102u + 0x0300u));
}

TEST(Checksum, LongInputsMatchPlainLoops) {
  Buf data = random_bytes(3000000, 4);
  std::fill(data.begin(), data.begin() + 200000, 0xFF);  // carries in the internet checksum
  uint32_t a = 1, b = 0, crc = 0xFFFFFFFFu, sum = 0;
  for (uint8_t x : data) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
    crc ^= x;
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  for (size_t i = 0; i < data.size(); i += 2) {
    sum += uint32_t{data[i]} << 8 | (i + 1 < data.size() ? data[i + 1] : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  EXPECT_EQ(checksum::adler32(data.data(), data.size()), b << 16 | a);
  EXPECT_EQ(checksum::crc32(data.data(), data.size()), ~crc);
  EXPECT_EQ(checksum::tcp(data.data(), data.size()), ~sum & 0xFFFF);
  // Running sums continue across pieces.
  uint32_t c = checksum::crc32(data.data(), 12345);
  EXPECT_EQ(checksum::crc32(data.data() + 12345, data.size() - 12345, c), ~crc);
}

TEST(Checksum, HmacHashesALongKeyFirst) {
  // RFC 4231 test case 6: a 131-byte key, longer than SHA-256's block.
  Buf key(131, 0xAA);
  Buf data = bytes("Test Using Larger Than Block-Size Key - Hash Key First");
  uint8_t out[64];
  ASSERT_TRUE(checksum::hmac(checksum::Digest::sha256, data.data(), data.size(), key.data(), key.size(), out));
  const uint8_t want[32] = {0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26,
                            0xaa, 0xcb, 0xf5, 0xb7, 0x7f, 0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28,
                            0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54};
  EXPECT_EQ(std::memcmp(out, want, 32), 0);
}
