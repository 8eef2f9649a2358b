// DEFLATE, checksums and digests side by side with zlib and plain OpenSSL
// calls on 100 MB of mixed text (a generated mixture of prose-like words,
// numbers, identifiers and code-like lines, so that matches and literals
// both matter). Each figure is the best of a few rounds, in MB/s of the
// uncompressed size; the ratio is ours over theirs in time (below 2 is the
// goal for DEFLATE, near 1 for the rest).
//   build/bench/bench_deflate_bench [megabytes]
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/checksum.h"
#include "services/deflate.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 3;

std::string mixed_text(size_t size) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
      "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
      "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
      "more", "when", "will", "would", "who", "so", "no", "interpreter", "collector", "series",
      "buffer", "compression", "window", "symbol", "function", "argument", "evaluation", "context"};
  const size_t nwords = sizeof words / sizeof *words;
  std::string s;
  s.reserve(size + 256);
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  char num[32];
  while (s.size() < size) {
    uint64_t r = next();
    switch (r % 8) {
      case 0: {  // a code-like line
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(next() % 100000));
        s += "    value_";
        s += words[next() % nwords];
        s += " = compute(";
        s += num;
        s += ", ";
        s += words[next() % nwords];
        s += ");\n";
        break;
      }
      default: {  // a sentence with a Zipf-like word choice
        int n = 5 + static_cast<int>(next() % 15);
        for (int i = 0; i < n; i++) {
          uint64_t w = next();
          size_t k = (w % nwords) * (w % nwords) / nwords;  // favours early words
          s += words[k];
          if (w % 23 == 0) {
            std::snprintf(num, sizeof num, " %u", static_cast<unsigned>(w % 10000));
            s += num;
          }
          s += i + 1 < n ? ' ' : '.';
        }
        s += (r % 5 == 0) ? "\n" : " ";
      }
    }
  }
  s.resize(size);
  return s;
}

template <typename F>
double best_seconds(F&& f) {
  double best = 1e30;
  for (int i = 0; i < ROUNDS; i++) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void row(const char* what, double mb, double ours, double theirs) {
  std::printf("%-28s %9.1f MB/s %9.1f MB/s %7.2f\n", what, mb / ours, mb / theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  std::string text = mixed_text(mb << 20);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  std::printf("%zu MB of mixed text\n%-28s %14s %14s %7s\n", mb, "", "vyn", "zlib/openssl", "ratio");

  deflate::Bytes ours;
  double t_ours = best_seconds([&] { deflate::compress(deflate::Method::zlib, in, n, ours); });
  std::vector<uint8_t> theirs(compressBound(n));
  uLongf their_size = 0;
  double t_theirs = best_seconds([&] {
    their_size = theirs.size();
    compress2(theirs.data(), &their_size, in, n, 6);
  });
  row("compress (zlib level 6)", mb, t_ours, t_theirs);
  std::printf("%-28s %11.2f %% %12.2f %%\n", "  compressed size", 100.0 * ours.size / n, 100.0 * their_size / n);

  // Both inflaters decode the same stream, zlib's own.
  deflate::Bytes back;
  double d_ours = best_seconds([&] {
    deflate::decompress(deflate::Method::zlib, theirs.data(), their_size, n, back);
  });
  if (back.size != n || std::memcmp(back.data, in, n) != 0) std::printf("MISMATCH: our inflate\n");
  std::vector<uint8_t> plain(n);
  double d_theirs = best_seconds([&] {
    uLongf size = n;
    uncompress(plain.data(), &size, theirs.data(), their_size);
  });
  row("decompress", mb, d_ours, d_theirs);
  // And zlib reads ours.
  uLongf size = n;
  if (uncompress(plain.data(), &size, ours.data, ours.size) != Z_OK || size != n ||
      std::memcmp(plain.data(), in, n) != 0)
    std::printf("MISMATCH: zlib reading our stream\n");

  volatile uint32_t sink = 0;
  row("crc32", mb, best_seconds([&] { sink = checksum::crc32(in, n); }),
      best_seconds([&] { sink = static_cast<uint32_t>(::crc32(0, in, n)); }));
  row("adler32", mb, best_seconds([&] { sink = checksum::adler32(in, n); }),
      best_seconds([&] { sink = static_cast<uint32_t>(::adler32(1, in, n)); }));
  uint8_t md[64];
  unsigned len;
  row("md5", mb, best_seconds([&] { checksum::digest(checksum::Digest::md5, in, n, md); }),
      best_seconds([&] { EVP_Digest(in, n, md, &len, EVP_md5(), nullptr); }));
  row("sha256", mb, best_seconds([&] { checksum::digest(checksum::Digest::sha256, in, n, md); }),
      best_seconds([&] { EVP_Digest(in, n, md, &len, EVP_sha256(), nullptr); }));
  (void)sink;
  return 0;
}
