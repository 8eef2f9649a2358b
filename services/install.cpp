/*
 * Fills the hook table that the lower floors call through with adapters over the deflate and
 * checksum routines. Each adapter turns the hook's integer method into the library's enum and, for
 * deflate, maps the outcome to a service_hooks status; install has to run before a hook is used.
 */
#include "services/install.h"

#include "engine/service_hooks.h"
#include "services/checksum.h"
#include "services/deflate.h"

namespace vyn::services {

namespace {

namespace sh = service_hooks;

deflate::Method method_of(int m) {
  return m == sh::C_ZLIB ? deflate::Method::zlib : m == sh::C_GZIP ? deflate::Method::gzip : deflate::Method::raw;
}

int compress(int method, const uint8_t* in, size_t n, sh::Sink sink, void* context) {
  // The output is built whole first, so the sink is called at most once and gets nothing when the
  // call fails.
  deflate::Bytes out;
  if (!deflate::compress(method_of(method), in, n, out)) return sh::NO_MEMORY;
  if (out.size > deflate::MAX_OUTPUT) return sh::TOO_LARGE;
  sink(context, out.data, out.size);
  return sh::OK;
}

int decompress(int method, const uint8_t* in, size_t n, size_t hint, sh::Sink sink, void* context) {
  deflate::Bytes out;
  switch (deflate::decompress(method_of(method), in, n, hint, out)) {
    case deflate::OK: sink(context, out.data, out.size); return sh::OK;
    case deflate::TOO_LARGE: return sh::TOO_LARGE;
    case deflate::NO_MEMORY: return sh::NO_MEMORY;
    default: return sh::DATA_ERROR;
  }
}

uint32_t sum(int method, const uint8_t* data, size_t n) {
  switch (method) {
    case sh::S_TCP: return checksum::tcp(data, n);
    case sh::S_CRC32: return checksum::crc32(data, n);
    default: return checksum::adler32(data, n);
  }
}

size_t digest(int method, const uint8_t* data, size_t n, const uint8_t* key, size_t key_len, uint8_t* out) {
  static const checksum::Digest kinds[] = {checksum::Digest::md5, checksum::Digest::sha1,
                                           checksum::Digest::sha256, checksum::Digest::sha384,
                                           checksum::Digest::sha512};
  // The method indexes the table directly, so it must be 0 to 4 in this order. A null key selects
  // the plain digest; a result of 0 means failure.
  checksum::Digest d = kinds[method];
  bool ok = key ? checksum::hmac(d, data, n, key, key_len, out) : checksum::digest(d, data, n, out);
  return ok ? checksum::digest_size(d) : 0;
}

}  // namespace

void install() {
  sh::hooks.compress = compress;
  sh::hooks.decompress = decompress;
  sh::hooks.sum = sum;
  sh::hooks.digest = digest;
}

}  // namespace vyn::services
