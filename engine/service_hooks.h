// The compression and checksum services behind the natives `compress`,
// `decompress` and `checksum`. They live on the services floor, above the
// engine, which installs them here at start-up (services::install, called
// from boot/init.cpp); until then a native that needs one raises internal
// not-done naming it.
//
// The services work on plain bytes and allocate nothing the collector sees,
// so a caller may pass bytes that lie in a series buffer. What a service
// produces is handed to the sink once, before the service returns; the sink
// may allocate.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vyn::service_hooks {

using Sink = void (*)(void* context, const uint8_t* bytes, size_t n);

// Method numbers, in the order the natives list their words.
enum CompressMethod { C_ZLIB, C_DEFLATE, C_GZIP };
enum SumMethod { S_TCP, S_CRC32, S_ADLER32 };
enum DigestMethod { D_MD5, D_SHA1, D_SHA256, D_SHA384, D_SHA512 };

// Result of compression: 0 success; DATA_ERROR bad data; TOO_LARGE the
// output passes what a binary! holds; NO_MEMORY.
enum { OK = 0, DATA_ERROR = 1, TOO_LARGE = 2, NO_MEMORY = 3 };

struct Hooks {
  int (*compress)(int method, const uint8_t* in, size_t n, Sink sink, void* context) = nullptr;
  // size_hint 0: unknown.
  int (*decompress)(int method, const uint8_t* in, size_t n, size_t size_hint, Sink sink, void* context) = nullptr;
  uint32_t (*sum)(int method, const uint8_t* data, size_t n) = nullptr;
  // The digest (the HMAC under the key when key is not null) into out,
  // which holds 64 bytes; answers its size, or 0 when the library failed.
  size_t (*digest)(int method, const uint8_t* data, size_t n, const uint8_t* key, size_t key_len,
                   uint8_t* out) = nullptr;
};
extern Hooks hooks;

}  // namespace vyn::service_hooks
