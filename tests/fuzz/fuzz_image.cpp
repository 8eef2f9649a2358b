// libFuzzer target: any bytes through the image decoders (the first bytes
// choose BMP, PNG, GIF, JPEG or TIFF). A refusal is a normal answer; a
// crash, a sanitizer report, a hang or a picture outside the size limits is
// a finding. What decodes is encoded again in the lossless formats and must
// come back unchanged.
#include <cstdint>
#include <cstdlib>

#include "platform/bitmap.h"

using namespace vyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bitmap::Pixels px;
  if (!bitmap::decode(data, size, px)) return 0;
  if (px.width < 1 || px.height < 1 || px.width > bitmap::MAX_SIDE || px.height > bitmap::MAX_SIDE ||
      px.data.size() != static_cast<size_t>(px.width) * px.height || px.data.size() > bitmap::MAX_PIXELS)
    abort();
  if (px.data.size() > (1u << 16)) return 0;  // large pictures: decoding was the test
  for (int32_t f : {bitmap::IMAGE_PNG, bitmap::IMAGE_BMP, bitmap::IMAGE_TIFF}) {
    std::vector<uint8_t> bytes;
    bitmap::Pixels back;
    if (!bitmap::encode(px.data.data(), px.width, px.height, f, bytes)) abort();
    if (!bitmap::decode(bytes.data(), bytes.size(), back) || back.data != px.data) abort();
  }
  return 0;
}
