#include "services/checksum.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace vyn::checksum {

namespace {

// ---------------------------------------------------------------- CRC-32

// Eight tables: the input is taken eight bytes per step ("slicing by 8"),
// some five times faster than a byte at a time, which matters for gzip.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; n++)
    for (int k = 1; k < 8; k++) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
  return t;
}

constexpr CrcTables kCrc = make_crc_tables();

// Adler-32 sums stay below 2^32 for this many bytes between reductions.
constexpr size_t ADLER_RUN = 5552;
constexpr uint32_t ADLER_BASE = 65521;

const EVP_MD* md_of(Digest d) {
  switch (d) {
    case Digest::md5: return EVP_md5();
    case Digest::sha1: return EVP_sha1();
    case Digest::sha256: return EVP_sha256();
    case Digest::sha384: return EVP_sha384();
    case Digest::sha512: return EVP_sha512();
  }
  return nullptr;
}

// HMAC block sizes: 128 bytes for the 64-bit SHA-2 family, 64 for the rest.
size_t block_size(Digest d) { return d == Digest::sha384 || d == Digest::sha512 ? 128 : 64; }

// Digest of up to two pieces fed one after the other, so the pads of HMAC
// need no concatenated copy.
bool digest2(Digest d, const uint8_t* a, size_t na, const uint8_t* b, size_t nb, uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  unsigned len = 0;
  bool ok = EVP_DigestInit_ex(ctx, md_of(d), nullptr) == 1 && EVP_DigestUpdate(ctx, a, na) == 1 &&
            (nb == 0 || EVP_DigestUpdate(ctx, b, nb) == 1) && EVP_DigestFinal_ex(ctx, out, &len) == 1 &&
            len == digest_size(d);
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc) {
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = kCrc[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t adler32(const uint8_t* p, size_t n, uint32_t adler) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    size_t run = n < ADLER_RUN ? n : ADLER_RUN;
    n -= run;
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= ADLER_BASE;
    b %= ADLER_BASE;
  }
  return (b << 16) | a;
}

uint32_t tcp(const uint8_t* p, size_t n) {
  // A 64-bit sum cannot overflow for any input a series holds, so one fold
  // at the end is exact.
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum += (uint32_t{p[i]} << 8) | p[i + 1];
  if (i < n) sum += uint32_t{p[i]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return ~static_cast<uint32_t>(sum) & 0xFFFF;
}

size_t digest_size(Digest d) {
  switch (d) {
    case Digest::md5: return 16;
    case Digest::sha1: return 20;
    case Digest::sha256: return 32;
    case Digest::sha384: return 48;
    case Digest::sha512: return 64;
  }
  return 0;
}

bool digest(Digest d, const uint8_t* data, size_t n, uint8_t* out) {
  return digest2(d, data, n, nullptr, 0, out);
}

bool hmac(Digest d, const uint8_t* data, size_t n, const uint8_t* key, size_t key_len, uint8_t* out) {
  size_t b = block_size(d), l = digest_size(d);
  uint8_t hashed_key[MAX_DIGEST];
  if (key_len > b) {
    if (!digest(d, key, key_len, hashed_key)) return false;
    key = hashed_key;
    key_len = l;
  }
  uint8_t ipad[128] = {}, opad[128] = {};
  std::memcpy(ipad, key, key_len);
  std::memcpy(opad, key, key_len);
  for (size_t i = 0; i < b; i++) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5C;
  }
  uint8_t inner[MAX_DIGEST];
  return digest2(d, ipad, b, data, n, inner) && digest2(d, opad, b, inner, l, out);
}

}  // namespace vyn::checksum
