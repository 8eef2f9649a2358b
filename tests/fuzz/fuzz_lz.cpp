// libFuzzer target: any bytes as an LZ packet. The inflater must refuse or
// inflate without reading or writing outside its buffers, and what it
// inflates must not exceed the packet's stated size plus 8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/lz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> packet(data, data + size);  // exact size: ASan sees any overread
  std::vector<uint8_t> out;
  if (!vyn::lz::decompress(packet.data(), packet.size(), out)) return 0;
  uint32_t stated;
  std::memcpy(&stated, packet.data() + 4, 4);
  if (out.size() > static_cast<uint64_t>(stated) + 8) std::abort();
  // And the compressor's packets inflate back to their input.
  std::vector<uint8_t> again, back;
  if (vyn::lz::compress(out.data(), out.size(), again) > 0) {
    if (!vyn::lz::decompress(again.data(), again.size(), back) || back != out) std::abort();
  }
  return 0;
}
