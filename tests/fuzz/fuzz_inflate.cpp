// libFuzzer target: any bytes through the inflater in all three frames,
// under a small output cap. A refusal is a normal answer; a crash, a
// sanitizer report, a hang or a stream accepted with the wrong size is a
// finding. What decodes is compressed again and must come back unchanged,
// so the compressor is exercised on the same inputs too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "services/deflate.h"

using namespace vyn;

namespace {

// Enough for real streams, small enough that a bomb costs little; what
// decodes to more than ROUND_TRIP bytes is not compressed again, which
// would only slow the search down.
constexpr size_t CAP = 1 << 18;
constexpr size_t ROUND_TRIP = 1 << 15;

void round_trip(deflate::Method m, const uint8_t* data, size_t size) {
  deflate::Bytes packed, back;
  if (!deflate::compress(m, data, size, packed)) abort();
  if (deflate::decompress(m, packed.data, packed.size, 0, back, size) != deflate::OK) abort();
  if (back.size != size || (size && std::memcmp(back.data, data, size) != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (deflate::Method m : {deflate::Method::raw, deflate::Method::zlib, deflate::Method::gzip}) {
    deflate::Bytes out;
    deflate::Result r = deflate::decompress(m, data, size, 0, out, CAP);
    if (r == deflate::OK) {
      if (out.size > CAP) abort();
      if (m == deflate::Method::raw && out.size <= ROUND_TRIP) round_trip(deflate::Method::gzip, out.data, out.size);
    }
  }
  // The fuzzer's own bytes as plain data, through the compressor.
  round_trip(deflate::Method::raw, data, size);
  return 0;
}
