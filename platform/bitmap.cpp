/*
 * Recognises BMP, PNG, JPEG, GIF and TIFF data by its first bytes, decodes it into rows of 32-bit
 * pixels and encodes such pixels back, with a few helpers that copy pixels between buffers. Pixels
 * hold alpha in the top byte, then red, green and blue, top row first with no padding between
 * rows. Decoding runs from the file reader through signature detection to one decoder per format,
 * which checks the size through a shared allocation step before it fills the caller's picture.
 * PNG, JPEG, GIF and TIFF go through their libraries, over memory buffers; BMP is read and written
 * by hand. A decoder may fail with the picture half filled, and the common entry point then
 * empties it.
 */
#include "platform/bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vyn::bitmap {

namespace {

// libtiff's single allocation ceiling while decoding: a strip or tile of a
// picture within MAX_PIXELS never needs more.
constexpr tmsize_t TIFF_MAX_ALLOC = 512 * 1024 * 1024;
// libjpeg's working memory ceiling (progressive pictures keep coefficients).
constexpr long JPEG_MAX_MEMORY = 1024L * 1024 * 1024;
// On libjpeg's scale of 0 to 100.
constexpr int JPEG_QUALITY = 90;

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p. The caller has to make sure the bytes are there.
inline uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, which gives little-endian order: 0x11223344 goes out as 44 33 22 11.
inline void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// The parameters are 64-bit so that the product of two 32-bit sides cannot wrap before it is
// compared with MAX_PIXELS. A zero side is refused too.
bool size_ok(uint64_t w, uint64_t h) {
  return w >= 1 && h >= 1 && w <= MAX_SIDE && h <= MAX_SIDE && w * h <= MAX_PIXELS;
}

// The one place where the decoders get pixel memory, so the size limits hold for each format. It
// refuses a bad size before touching `out`; on success the pixels start as zero, which is
// transparent black.
bool allocate(Pixels& out, uint32_t w, uint32_t h) {
  if (!size_ok(w, h)) return false;
  out.width = w;
  out.height = h;
  out.data.assign(static_cast<size_t>(w) * h, 0);
  return true;
}

// On a little-endian machine such a value lies in memory as the bytes B, G, R, A. The PNG and JPEG
// code relies on this when it hands pixel memory straight to the libraries.
inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Stops at the first pixel whose alpha is not 255. The BMP encoder uses the answer to choose
// between its 24-bit and 32-bit forms.
bool all_opaque(const uint32_t* px, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((px[i] >> 24) != 255) return false;
  return true;
}

// ---------------------------------------------------------------- BMP

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// One colour channel of a 16-bit or 32-bit BMP pixel: which bits it takes, how far to shift them
// down and the largest value they can hold. An unset channel keeps mask 0, which get() tests
// before it divides by max.
struct Channel {
  uint32_t mask = 0, shift = 0, max = 0;
  void set(uint32_t m) {
    mask = m;
    if (!m) return;
    // Counting trailing zeros is undefined for 0, hence the return above. For the mask 0x03E0 the
    // shift is 5 and max is 31.
    shift = static_cast<uint32_t>(__builtin_ctz(m));
    max = m >> shift;
  }
  // The channel's bits scaled to 0..255; a channel without bits reads `none`.
  uint32_t get(uint32_t v, uint32_t none) const {
    if (!mask) return none;
    uint64_t x = (v & mask) >> shift;
    // Adding max / 2 rounds to the nearest value. A 5-bit 16 becomes (16 * 255 + 15) / 31 = 132,
    // and a full 31 becomes 255.
    return static_cast<uint32_t>((x * 255 + max / 2) / max);
  }
};

// Run-length data (RLE8 or RLE4) into palette indexes, rows bottom-up as in
// the file; pixels no run reaches keep index 0.
bool bmp_rle(const uint8_t* p, size_t n, bool four, uint32_t w, uint32_t h, std::vector<uint8_t>& idx) {
  idx.assign(static_cast<size_t>(w) * h, 0);
  uint32_t x = 0, y = 0;
  size_t i = 0;
  // Pixels beyond the right edge are dropped, but x still advances: a run that is too long does
  // not wrap into the next row, and only an end-of-line code brings x back to 0.
  auto put = [&](uint8_t v) {
    if (x < w && y < h) idx[static_cast<size_t>(y) * w + x] = v;
    x++;
  };
  // Codes come in pairs of bytes, so a lone last byte is ignored. Data that stops without an end
  // code is accepted with whatever has been drawn so far.
  while (i + 1 < n) {
    uint8_t count = p[i], code = p[i + 1];
    i += 2;
    // A repeated run. In RLE4 the two nibbles of the code alternate, high one first: count 5 with
    // code 0x3A gives 3, 10, 3, 10, 3.
    if (count) {
      for (uint32_t k = 0; k < count; k++) put(four ? ((k & 1) ? code & 15 : code >> 4) : code);
    } else if (code == 0) {
      x = 0;
      y++;
    } else if (code == 1) {
      return true;
    } else if (code == 2) {
      // A delta moves the position right and up by the next two bytes, and the pixels skipped keep
      // index 0.
      if (i + 1 >= n) return false;
      x += p[i];
      y += p[i + 1];
      i += 2;
    } else {
      // A literal run of `code` pixels. Five RLE4 pixels take (5 + 1) / 2 = 3 bytes, and with the
      // padding the input moves on by 4.
      size_t bytes = four ? (code + 1) / 2 : code;
      if (i + bytes > n) return false;
      for (uint32_t k = 0; k < code; k++) put(four ? ((k & 1) ? p[i + k / 2] & 15 : p[i + k / 2] >> 4) : p[i + k]);
      i += (bytes + 1) & ~static_cast<size_t>(1);  // runs are padded to 16 bits
    }
    // Checked after each code, so that data following the last row is not read.
    if (y >= h) return true;
  }
  return true;
}

// Reads the header, then the channel masks or the colour table, then the pixels, and checks each
// block against n before reading it. Both the plain and the run-length paths put the rows into
// top-down order.
bool decode_bmp(const uint8_t* p, size_t n, Pixels& out) {
  // 14 bytes of file header and the 12 bytes of the smallest info header; the fixed reads below up
  // to p + 25 depend on it.
  if (n < 26) return false;
  uint32_t off_bits = le32(p + 10);
  uint32_t hsize = le32(p + 14);
  int64_t w, h;
  uint32_t bpp, compression = BI_RGB, colours = 0;
  size_t entry = 4;
  // The old 12-byte header has 16-bit sides that cannot be negative, no compression field, and
  // colour table entries of 3 bytes instead of 4.
  if (hsize == 12) {
    w = le16(p + 18);
    h = le16(p + 20);
    bpp = le16(p + 24);
    entry = 3;
  } else if (hsize >= 40 && hsize <= 256) {
    if (n < 14 + static_cast<size_t>(hsize)) return false;
    w = static_cast<int32_t>(le32(p + 18));
    h = static_cast<int32_t>(le32(p + 22));
    bpp = le16(p + 28);
    compression = le32(p + 30);
    colours = le32(p + 46);
  } else {
    return false;
  }
  // A negative height marks rows stored top first. The sides are held in 64 bits so that negating
  // the smallest 32-bit value does not overflow.
  bool top_down = h < 0;
  if (top_down) h = -h;
  if (w <= 0 || !size_ok(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return false;
  uint32_t W = static_cast<uint32_t>(w), H = static_cast<uint32_t>(h);

  Channel r, g, b, a;
  bool bitfields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  if (bitfields) {
    if (bpp != 16 && bpp != 32) return false;
    // Masks follow a 40-byte header, or lie inside a larger one.
    size_t at = 14 + 40;
    // An alpha mask is read only when the compression names one or the header is large enough to
    // contain it. Otherwise that channel stays unset and the pixels come out opaque.
    size_t need = compression == BI_ALPHABITFIELDS || hsize >= 56 ? 16 : 12;
    if (at + need > n) return false;
    r.set(le32(p + at));
    g.set(le32(p + at + 4));
    b.set(le32(p + at + 8));
    if (need == 16) a.set(le32(p + at + 12));
  } else if (compression == BI_RGB) {
    // Without explicit masks, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8 with the top
    // byte ignored. No alpha mask is set, so these pictures are opaque.
    if (bpp == 16) {
      r.set(0x7C00);
      g.set(0x03E0);
      b.set(0x001F);
    } else if (bpp == 32) {
      r.set(0x00FF0000);
      g.set(0x0000FF00);
      b.set(0x000000FF);
    } else if (bpp != 24 && bpp != 1 && bpp != 4 && bpp != 8) {
      return false;
    }
  } else if (compression == BI_RLE8) {
    // Run-length data is accepted only with its own depth and with bottom-up rows, the order in
    // which bmp_rle fills its index buffer.
    if (bpp != 8 || top_down) return false;
  } else if (compression == BI_RLE4) {
    if (bpp != 4 || top_down) return false;
  } else {
    return false;
  }

  // The colour table of the indexed depths.
  uint32_t palette[256];
  uint32_t count = 0;
  if (bpp <= 8) {
    // A count of zero means the full table for the depth, 16 entries at 4 bits. The cap keeps a
    // larger count from writing past the palette array.
    count = colours ? colours : 1u << bpp;
    if (count > 256) count = 256;
    size_t at = 14 + static_cast<size_t>(hsize) + (bitfields ? 12 : 0);
    if (at + count * entry > n) return false;
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* e = p + at + i * entry;
      palette[i] = argb(255, e[2], e[1], e[0]);
    }
  }
  // A pixel may name an index beyond the entries the file supplied; it reads as opaque black, and
  // the unfilled part of the palette is never touched.
  auto indexed = [&](uint32_t i) { return i < count ? palette[i] : argb(255, 0, 0, 0); };

  // Also guarantees that n - off_bits, the length passed to bmp_rle, is at least 1.
  if (off_bits >= n) return false;
  if (!allocate(out, W, H)) return false;
  if (compression == BI_RLE8 || compression == BI_RLE4) {
    std::vector<uint8_t> idx;
    if (!bmp_rle(p + off_bits, n - off_bits, compression == BI_RLE4, W, H, idx)) return false;
    // The index buffer has its bottom row first, so row y goes to H - 1 - y.
    for (uint32_t y = 0; y < H; y++)
      for (uint32_t x = 0; x < W; x++)
        out.data[static_cast<size_t>(H - 1 - y) * W + x] = indexed(idx[static_cast<size_t>(y) * W + x]);
    return true;
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits make (120 + 31) / 32 * 4 = 16
  // bytes, one of them padding. The sum is done in 64 bits so that the length check below does not
  // wrap.
  uint64_t stride = (static_cast<uint64_t>(W) * bpp + 31) / 32 * 4;
  if (off_bits + stride * H > n) return false;
  for (uint32_t y = 0; y < H; y++) {
    const uint8_t* row = p + off_bits + stride * y;
    uint32_t* dst = out.data.data() + static_cast<size_t>(top_down ? y : H - 1 - y) * W;
    for (uint32_t x = 0; x < W; x++) {
      uint32_t px;
      switch (bpp) {
        // The leftmost pixel sits in the highest bit of its byte; with 4 bits per pixel it is
        // likewise the high nibble.
        case 1: px = indexed((row[x >> 3] >> (7 - (x & 7))) & 1); break;
        case 4: px = indexed((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15); break;
        case 8: px = indexed(row[x]); break;
        case 24: px = argb(255, row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
        default: {
          // Only depths 16 and 32 get here, since others were refused above. Missing alpha reads
          // 255, and a missing colour channel reads 0.
          uint32_t v = bpp == 16 ? le16(row + 2 * x) : le32(row + 4 * x);
          px = argb(a.get(v, 255), r.get(v, 0), g.get(v, 0), b.get(v, 0));
        }
      }
      dst[x] = px;
    }
  }
  return true;
}

// Opaque pictures as 24-bit rows; with transparency, 32-bit rows under a
// version-5 header that names the alpha mask, which other programs honour.
void encode_bmp(const uint32_t* px, uint32_t w, uint32_t h, std::vector<uint8_t>& o) {
  bool alpha = !all_opaque(px, static_cast<size_t>(w) * h);
  uint32_t hsize = alpha ? 124 : 40;
  uint32_t bpp = alpha ? 32 : 24;
  // Same padding rule as in decoding: 3 opaque pixels are 9 bytes in a row of 12.
  uint32_t stride = (w * bpp + 31) / 32 * 4;
  uint32_t image = stride * h;
  // The pixels start at byte 54 for the opaque form and at byte 138 for the one with alpha.
  uint32_t off = 14 + hsize;
  o.clear();
  o.reserve(off + image);
  o.push_back('B');
  o.push_back('M');
  put32(o, off + image);
  put32(o, 0);
  put32(o, off);
  put32(o, hsize);
  put32(o, w);
  put32(o, h);  // bottom-up rows
  put16(o, 1);
  put16(o, bpp);
  put32(o, alpha ? BI_BITFIELDS : BI_RGB);
  put32(o, image);
  put32(o, 2835);  // 72 dpi
  put32(o, 2835);
  put32(o, 0);
  put32(o, 0);
  if (alpha) {
    put32(o, 0x00FF0000);
    put32(o, 0x0000FF00);
    put32(o, 0x000000FF);
    put32(o, 0xFF000000);
    put32(o, 0x73524742);  // 'sRGB'
    // Fills the colour endpoints and gamma fields with zeros up to byte 122, leaving room for the
    // four 32-bit fields that complete the 124-byte header.
    o.resize(14 + 124 - 16, 0);
    put32(o, 4);  // intent: pictures
    put32(o, 0);
    put32(o, 0);
    put32(o, 0);
  }
  // Positive height in the header promises the bottom row first, so the loop counts down from h -
  // 1 to 0; the test before the decrement lets it end with an unsigned y.
  for (uint32_t y = h; y-- > 0;) {
    const uint32_t* row = px + static_cast<size_t>(y) * w;
    size_t start = o.size();
    for (uint32_t x = 0; x < w; x++) {
      uint32_t v = row[x];
      o.push_back(static_cast<uint8_t>(v));
      o.push_back(static_cast<uint8_t>(v >> 8));
      o.push_back(static_cast<uint8_t>(v >> 16));
      if (alpha) o.push_back(static_cast<uint8_t>(v >> 24));
    }
    // Zero bytes bring the row to its full stride. Rows with alpha are already a multiple of 4 and
    // do not grow.
    o.resize(start + stride, 0);
  }
}

// ---------------------------------------------------------------- PNG

bool decode_png(const uint8_t* p, size_t n, Pixels& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, p, n)) return false;
  img.format = PNG_FORMAT_BGRA;
  if (!allocate(out, img.width, img.height) ||
      !png_image_finish_read(&img, nullptr, out.data.data(), 0, nullptr)) {
    // Needed when allocate() refuses the size, because the read was begun but never finished and
    // libpng still holds its state.
    png_image_free(&img);
    return false;
  }
  return true;
}

// Encodes twice. The first call has no buffer and only reports the number of bytes needed; the
// second writes them, and the last resize trims the vector to the size then reported.
bool encode_png(const uint32_t* px, uint32_t w, uint32_t h, std::vector<uint8_t>& o) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, px, 0, nullptr)) return false;
  o.resize(size);
  if (!png_image_write_to_memory(&img, o.data(), &size, 0, px, 0, nullptr)) return false;
  o.resize(size);
  return true;
}

// ---------------------------------------------------------------- JPEG

struct JpegError {
  // Must remain the first member: libjpeg hands back a pointer to this part, and jpeg_fail casts
  // it to the whole structure to reach the jump buffer.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// libjpeg expects its error handler not to return, so this jumps to the setjmp of the running
// encoder or decoder, which cleans up and answers false.
void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// Replaces the default output, which prints warnings to stderr.
void jpeg_quiet(j_common_ptr) {}

// Nothing with a destructor lives in the frames a longjmp leaves: the
// pixels go straight into the caller's vector.
bool decode_jpeg(const uint8_t* p, size_t n, Pixels& out) {
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = jpeg_fail;
  jerr.pub.output_message = jpeg_quiet;
  if (setjmp(jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Has to follow the create call, which sets up the memory manager that holds the limit.
  cinfo.mem->max_memory_to_use = JPEG_MAX_MEMORY;
  jpeg_mem_src(&cinfo, p, static_cast<unsigned long>(n));
  jpeg_read_header(&cinfo, TRUE);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg does not convert CMYK to RGB, so such pictures are fetched as CMYK and converted after
  // decoding. Both output forms take 4 bytes a pixel, which lets a scanline go directly into a row
  // of `out`.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  // Done between reading the header and starting the decompressor, so an oversized picture is
  // refused before the decoding buffers are set up.
  if (!allocate(out, cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out.data.data() + static_cast<size_t>(cinfo.output_scanline) * out.width);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Adobe writes CMYK inverted; the usual reading of it.
  bool inverted = cinfo.saw_Adobe_marker;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) {
    for (uint32_t& v : out.data) {
      // The four samples were stored in the order C, M, Y, K, so C is the low byte on a
      // little-endian machine.
      uint32_t c = v & 255, m = v >> 8 & 255, y = v >> 16 & 255, k = v >> 24;
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      // At this point 255 means no ink, so each colour is its own value darkened by k. With c =
      // 200 and k = 128, red is 200 * 128 / 255 = 100.
      v = argb(255, c * k / 255, m * k / 255, y * k / 255);
    }
  }
  return true;
}

// JPEG has no alpha: the colour channels are written as they are.
bool encode_jpeg(const uint32_t* px, uint32_t w, uint32_t h, std::vector<uint8_t>& o) {
  jpeg_compress_struct cinfo;
  JpegError jerr;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = jpeg_fail;
  jerr.pub.output_message = jpeg_quiet;
  if (setjmp(jerr.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  // The X form tells libjpeg to skip the fourth byte, so the pixels can be passed in place without
  // a copy.
  cinfo.in_color_space = JCS_EXT_BGRX;
  // Sets the sampling factors and tables from the input colour space, so the quality and the
  // sampling changes have to come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, JPEG_QUALITY, TRUE);
  // Full-resolution colour (4:4:4): small pictures and sharp colour edges
  // would bleed under the default half resolution.
  for (int c = 0; c < cinfo.num_components; c++)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(px + static_cast<size_t>(cinfo.next_scanline) * w));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer made through jpeg_mem_dest belongs to the caller: it outlives the compressor, is
  // copied here and then freed.
  o.assign(mem, mem + size);
  std::free(mem);
  return true;
}

// ---------------------------------------------------------------- GIF

struct MemReader {
  const uint8_t* p;
  size_t n, pos;
};
// Gives fewer bytes than asked at the end of the input, and giflib treats the short count as a
// read error.
int gif_read(GifFileType* g, GifByteType* buf, int len) {
  auto* r = static_cast<MemReader*>(g->UserData);
  size_t k = len < 0 ? 0 : std::min(static_cast<size_t>(len), r->n - r->pos);
  std::memcpy(buf, r->p + r->pos, k);
  r->pos += k;
  return static_cast<int>(k);
}
// Appends to the output vector, which is the user data given to EGifOpen.
int gif_write(GifFileType* g, const GifByteType* buf, int len) {
  auto* o = static_cast<std::vector<uint8_t>*>(g->UserData);
  o->insert(o->end(), buf, buf + len);
  return len;
}

// The first picture only, read record by record: an animation's further
// frames are never decoded (nor allocated).
bool decode_gif_frame(GifFileType* g, Pixels& out) {
  int transparent = -1;
  for (;;) {
    GifRecordType t;
    if (DGifGetRecordType(g, &t) == GIF_ERROR) return false;
    if (t == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return false;
      // In a graphics control block ext[0] is the length, bit 0 of ext[1] says that a transparent
      // colour exists, and ext[4] is its index. The block comes before the picture it applies to,
      // so the value is remembered until then.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      while (ext)
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return false;
    } else if (t == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(g) == GIF_ERROR) return false;
      // The result has the size of this frame, not of the logical screen, and the frame's offset
      // is not applied.
      uint32_t w = static_cast<uint32_t>(g->Image.Width), h = static_cast<uint32_t>(g->Image.Height);
      // A colour table of the frame's own takes precedence over the global one; with neither, the
      // picture cannot be decoded.
      const ColorMapObject* map = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
      if (!map || !allocate(out, w, h)) return false;
      std::vector<GifPixelType> line(w);
      auto put_row = [&](uint32_t y) {
        uint32_t* dst = out.data.data() + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; x++) {
          int i = line[x];
          // Guards the table lookup: an index past the end of the colour table becomes opaque
          // black.
          if (i >= map->ColorCount) {
            dst[x] = argb(255, 0, 0, 0);
            continue;
          }
          const GifColorType& c = map->Colors[i];
          dst[x] = argb(i == transparent ? 0 : 255, c.Red, c.Green, c.Blue);
        }
      };
      if (g->Image.Interlace) {
        // Interlaced rows arrive in four passes. With 10 rows the order is 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9, so each row is filled once.
        static const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; pass++)
          for (uint32_t y = start[pass]; y < h; y += step[pass]) {
            if (DGifGetLine(g, line.data(), static_cast<int>(w)) == GIF_ERROR) return false;
            put_row(y);
          }
      } else {
        for (uint32_t y = 0; y < h; y++) {
          if (DGifGetLine(g, line.data(), static_cast<int>(w)) == GIF_ERROR) return false;
          put_row(y);
        }
      }
      return true;
    } else {
      return false;  // the terminator before any picture
    }
  }
}

// giflib keeps the pointer to the local reader, which is why the file is closed before this
// returns, whether or not the frame was decoded.
bool decode_gif(const uint8_t* p, size_t n, Pixels& out) {
  MemReader r{p, n, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&r, gif_read, &err);
  if (!g) return false;
  bool ok = decode_gif_frame(g, out);
  DGifCloseFile(g, &err);
  return ok;
}

// Pixels whose alpha is below one half become the transparent index. A
// picture of at most 255 colours keeps them exactly; one of more takes the
// nearest colour of a 6 x 7 x 6 cube.
bool encode_gif(const uint32_t* px, uint32_t w, uint32_t h, std::vector<uint8_t>& o) {
  size_t n = static_cast<size_t>(w) * h;
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<GifColorType> colours;
  bool has_clear = false, exact = true;
  for (size_t i = 0; i < n && exact; i++) {
    if ((px[i] >> 24) < 128) {
      has_clear = true;
      continue;
    }
    uint32_t rgb = px[i] & 0xFFFFFF;
    if (index.count(rgb)) continue;
    // One of the 256 table entries is kept for transparent pixels, so a 256th distinct colour
    // switches to the cube.
    if (colours.size() == 255) {
      exact = false;
      break;
    }
    index.emplace(rgb, static_cast<uint8_t>(colours.size()));
    colours.push_back({static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                       static_cast<GifByteType>(rgb)});
  }
  if (!exact) {
    // The cube has 252 colours, laid out with blue changing fastest, then green, then red. The
    // index computed for each pixel further down depends on this order.
    colours.clear();
    for (uint32_t r = 0; r < 6; r++)
      for (uint32_t g = 0; g < 7; g++)
        for (uint32_t b = 0; b < 6; b++)
          colours.push_back({static_cast<GifByteType>(r * 51), static_cast<GifByteType>(g * 255 / 6),
                             static_cast<GifByteType>(b * 51)});
  }
  // The transparent index comes right after the real colours: 252 with the cube, at most 255 with
  // exact colours. The table is then filled with black to 256, as giflib wants a power of two.
  int clear = static_cast<int>(colours.size());
  colours.resize(256, GifColorType{0, 0, 0});
  std::vector<GifPixelType> idx(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t v = px[i];
    if ((v >> 24) < 128) {
      idx[i] = static_cast<GifPixelType>(clear);
    } else if (exact) {
      idx[i] = index[v & 0xFFFFFF];
    } else {
      // Each channel is rounded to its nearest level. For 0x80FF33 the levels are r = 3, g = 6, b
      // = 1, the index is (3 * 7 + 6) * 6 + 1 = 163, and the table there holds 153, 255, 51.
      uint32_t r = ((v >> 16 & 255) * 5 + 127) / 255, g = ((v >> 8 & 255) * 6 + 127) / 255,
               b = ((v & 255) * 5 + 127) / 255;
      idx[i] = static_cast<GifPixelType>((r * 7 + g) * 6 + b);
    }
  }
  o.clear();
  int err = 0;
  GifFileType* g = EGifOpen(&o, gif_write, &err);
  if (!g) return false;
  // Asks for the GIF89 signature, the version that defines the graphics control extension.
  EGifSetGifVersion(g, true);
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  bool ok = map && EGifPutScreenDesc(g, static_cast<int>(w), static_cast<int>(h), 8, 0, map) != GIF_ERROR;
  if (ok && has_clear) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = clear;
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) != GIF_ERROR;
  }
  ok = ok && EGifPutImageDesc(g, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr) != GIF_ERROR;
  for (uint32_t y = 0; ok && y < h; y++)
    ok = EGifPutLine(g, idx.data() + static_cast<size_t>(y) * w, static_cast<int>(w)) != GIF_ERROR;
  // giflib makes its own copy of the table for the screen description, so this one is freed here
  // in either outcome.
  if (map) GifFreeMapObject(map);
  // Closing writes the trailer through gif_write, so `o` is complete only after it, and a failure
  // here fails the encoding.
  if (EGifCloseFile(g, &err) == GIF_ERROR) ok = false;
  return ok;
}

// ---------------------------------------------------------------- TIFF

// A TIFF client over memory: reading maps the input, writing grows a vector.
struct TiffMem {
  const uint8_t* p;
  size_t n;
  std::vector<uint8_t>* out;
  uint64_t pos;
};
// Serves the write side as well, because libtiff may read back what it has written. A position at
// or past the end gives 0 bytes, which matters as tiff_seek does not limit it.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMem*>(h);
  size_t len = m->out ? m->out->size() : m->n;
  const uint8_t* base = m->out ? m->out->data() : m->p;
  if (size <= 0 || m->pos >= len) return 0;
  size_t k = std::min(static_cast<size_t>(size), static_cast<size_t>(len - m->pos));
  std::memcpy(buf, base + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
// Overwrites at pos and grows the vector only when the data passes its end. libtiff goes back to
// fill in directory offsets, so appending would not do; a gap left by a seek is filled with zeros.
tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMem*>(h);
  if (!m->out || size < 0) return 0;
  if (m->pos + static_cast<uint64_t>(size) > m->out->size()) m->out->resize(m->pos + static_cast<uint64_t>(size));
  std::memcpy(m->out->data() + m->pos, buf, static_cast<size_t>(size));
  m->pos += static_cast<uint64_t>(size);
  return size;
}
// Any `whence` other than SEEK_CUR and SEEK_END counts from the start.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  uint64_t len = m->out ? m->out->size() : m->n;
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? len : 0;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) {
  auto* m = static_cast<TiffMem*>(h);
  return m->out ? m->out->size() : m->n;
}
// Lets libtiff use the input bytes in place. While writing it declines, since the vector may move
// when it grows, and libtiff falls back to the read callback.
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->out) return 0;
  *base = const_cast<uint8_t*>(m->p);
  *size = m->n;
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
// Answering 1 marks the message as handled, so libtiff does not pass it on to its global handler,
// which would print it.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The handle keeps the address of `m`, so `m` has to stay in place until TIFFClose. The options
// are only needed during the open call and are freed whether or not it succeeds.
TIFF* tiff_open(TiffMem& m, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, TIFF_MAX_ALLOC);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
  TIFF* t = TIFFClientOpenExt("memory", mode, &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                              tiff_map, tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

// 8-bit RGB or RGBA in strips, rows top-down: read as stored, so that
// straight alpha keeps its colours exactly. Answers false (nothing read)
// for every other layout.
bool tiff_plain_rgb(TIFF* t, Pixels& out, bool* done) {
  // The defaults here and the Defaulted getters cover tags a file may leave out; photometric has
  // no default, so without it the layout counts as not plain.
  uint16_t bits = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  // Only alpha marked as unassociated qualifies. Premultiplied alpha goes to the general reader,
  // whose result is divided back.
  bool alpha = spp == 4 && extra_count == 1 && extra && *extra == EXTRASAMPLE_UNASSALPHA;
  if (bits != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG ||
      orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(t) || !(spp == 3 || alpha))
    return false;
  *done = true;
  // From here on `done` is set, so a failed read makes the whole decoding fail and is not tried
  // again through the general reader.
  tmsize_t line = TIFFScanlineSize(t);
  // Makes sure the row buffer, which is sized by libtiff's figure, covers the bytes the pixel loop
  // reads.
  if (line < static_cast<tmsize_t>(out.width) * spp) return false;
  std::vector<uint8_t> row(static_cast<size_t>(line));
  for (uint32_t y = 0; y < out.height; y++) {
    if (TIFFReadScanline(t, row.data(), y, 0) != 1) return false;
    uint32_t* dst = out.data.data() + static_cast<size_t>(y) * out.width;
    for (uint32_t x = 0; x < out.width; x++) {
      const uint8_t* s = row.data() + static_cast<size_t>(x) * spp;
      dst[x] = argb(spp == 4 ? s[3] : 255, s[0], s[1], s[2]);
    }
  }
  return true;
}

// Every other layout through libtiff's RGBA reader, which delivers
// premultiplied pixels (it premultiplies unassociated alpha): the colours
// are divided back.
bool decode_tiff(const uint8_t* p, size_t n, Pixels& out) {
  TiffMem m{p, n, nullptr, 0};
  TIFF* t = tiff_open(m, "r");
  if (!t) return false;
  uint32_t w = 0, h = 0;
  bool ok = TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) &&
            allocate(out, w, h);
  bool plain = false;
  if (ok) {
    ok = tiff_plain_rgb(t, out, &plain);
    // The 0 tells libtiff not to stop at the first read error, so a damaged picture may still give
    // an image.
    if (!plain) ok = TIFFReadRGBAImageOriented(t, w, h, out.data.data(), ORIENTATION_TOPLEFT, 0);
  }
  TIFFClose(t);
  if (!ok) return false;
  if (plain) return true;
  for (uint32_t& v : out.data) {
    uint32_t a = TIFFGetA(v), r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
    // Undoes the premultiplication with rounding: red 64 at alpha 128 becomes (64 * 255 + 64) /
    // 128 = 128. Alpha 0 is skipped because it would divide by zero, alpha 255 needs no change,
    // and the cap handles a colour larger than its alpha.
    if (a && a < 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    v = argb(a, r, g, b);
  }
  return true;
}

// Writes the layout that tiff_plain_rgb accepts, 8-bit RGBA with unassociated alpha, so that
// colours under partial alpha come back unchanged.
bool encode_tiff(const uint32_t* px, uint32_t w, uint32_t h, std::vector<uint8_t>& o) {
  o.clear();
  TiffMem m{nullptr, 0, &o, 0};
  TIFF* t = tiff_open(m, "w");
  if (!t) return false;
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The default strip size is worked out from the scanline length, so the width, depth and sample
  // count must be set before it.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  bool ok = true;
  for (uint32_t y = 0; ok && y < h; y++) {
    const uint32_t* src = px + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; x++) {
      // TIFF wants the samples in the order R, G, B, A, unlike the bytes of a pixel in memory, so
      // each row is rearranged in a buffer.
      row[4 * x] = static_cast<uint8_t>(src[x] >> 16);
      row[4 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
      row[4 * x + 2] = static_cast<uint8_t>(src[x]);
      row[4 * x + 3] = static_cast<uint8_t>(src[x] >> 24);
    }
    ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
  }
  // Closing flushes the last strip and writes the directory through the callbacks, so `m` and `o`
  // must still exist here.
  TIFFClose(t);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------- entry points

int32_t known_format(const uint8_t* p, size_t n) {
  if (n >= 4 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return IMAGE_PNG;
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return IMAGE_JPEG;
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') return IMAGE_BMP;
  if (n >= 6 && std::memcmp(p, "GIF8", 4) == 0 && (p[4] == '7' || p[4] == '9') && p[5] == 'a') return IMAGE_GIF;
  if (n >= 4 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0)) return IMAGE_TIFF;
  return -1;
}

bool decode(const uint8_t* p, size_t n, Pixels& out) {
  bool ok = false;
  switch (known_format(p, n)) {
    case IMAGE_PNG: ok = decode_png(p, n, out); break;
    case IMAGE_JPEG: ok = decode_jpeg(p, n, out); break;
    case IMAGE_BMP: ok = decode_bmp(p, n, out); break;
    case IMAGE_GIF: ok = decode_gif(p, n, out); break;
    case IMAGE_TIFF: ok = decode_tiff(p, n, out); break;
    default: break;
  }
  // Decoders allocate before they read pixels, so a failure can leave a partly filled picture; the
  // caller gets an empty one instead.
  if (!ok) out = Pixels{};
  return ok;
}

bool decode_file(const std::string& path, Pixels& out) {
  // Non-blocking, so that a FIFO given as a file cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::vector<uint8_t> bytes;
  // Examines the open descriptor rather than the path, so the checks apply to the very file that
  // is read. The size limit comes before the buffer is allocated.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= MAX_FILE_BYTES;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t k = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A read interrupted by a signal is repeated. Other errors and an early end of file stop the
      // loop, and the bytes read so far go to the decoder.
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return ok && decode(bytes.data(), bytes.size(), out);
}

// px must hold w * h pixels. A false answer may leave partial data in `out`, so its content counts
// only after true.
bool encode(const uint32_t* px, uint32_t w, uint32_t h, int32_t format, std::vector<uint8_t>& out) {
  out.clear();
  if (w < 1 || h < 1) return false;
  switch (format) {
    case IMAGE_BMP: encode_bmp(px, w, h, out); return true;
    case IMAGE_PNG: return encode_png(px, w, h, out);
    case IMAGE_GIF: return encode_gif(px, w, h, out);
    case IMAGE_JPEG: return encode_jpeg(px, w, h, out);
    case IMAGE_TIFF: return encode_tiff(px, w, h, out);
    default: return false;
  }
}

// No bounds are checked: the caller ensures x + w <= sw and that y + h stays within the source
// rows. src and dst must not overlap, as rows are copied with memcpy.
void crop(const uint32_t* src, uint32_t sw, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t* dst) {
  for (uint32_t j = 0; j < h; j++)
    std::memcpy(dst + static_cast<size_t>(j) * w, src + static_cast<size_t>(y + j) * sw + x, w * 4u);
}

// Takes the nearest source pixel at or before the scaled position, without blending. Going from 4
// columns to 2 picks 0 and 2; from 3 rows to 6 it picks 0, 0, 1, 1, 2, 2. As j < h, the row stays
// below sh, and the 64-bit products cannot wrap.
void resize(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t* dst) {
  for (uint32_t j = 0; j < h; j++) {
    const uint32_t* row = src + static_cast<size_t>(static_cast<uint64_t>(j) * sh / h) * sw;
    for (uint32_t i = 0; i < w; i++) dst[static_cast<size_t>(j) * w + i] = row[static_cast<uint64_t>(i) * sw / w];
  }
}

// Row 0 of the result is row h - 1 of the source. It cannot work in place, because a row would be
// overwritten before it is copied to the other half.
void flip_vertical(const uint32_t* src, uint32_t w, uint32_t h, uint32_t* dst) {
  for (uint32_t j = 0; j < h; j++)
    std::memcpy(dst + static_cast<size_t>(j) * w, src + static_cast<size_t>(h - 1 - j) * w, w * 4u);
}

}  // namespace vyn::bitmap
