// Checksums, message digests and HMAC over plain bytes, for the `checksum`
// native and for the zlib and gzip frames of services/deflate.
//
// CRC-32 (the reflected EDB88320h form of gzip and PNG), Adler-32 (RFC 1950)
// and the internet checksum (RFC 1071) are computed here; MD5 and the SHA
// family come from OpenSSL's libcrypto, and HMAC (RFC 2104) is built on
// them. Nothing here raises: a digest the library could not compute comes
// back as false, and the caller raises the language's error. The functions
// keep no state between calls, apart from the CRC tables built once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vyn::checksum {

// Continues a running CRC-32 (start from 0).
uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0);
// Continues a running Adler-32 (start from 1).
uint32_t adler32(const uint8_t* data, size_t n, uint32_t adler = 1);
// The 16-bit internet checksum, exact for any length.
uint32_t tcp(const uint8_t* data, size_t n);

enum class Digest { md5, sha1, sha256, sha384, sha512 };
constexpr size_t MAX_DIGEST = 64;
size_t digest_size(Digest d);
// Writes digest_size(d) bytes to out; false when the library failed.
bool digest(Digest d, const uint8_t* data, size_t n, uint8_t* out);
// HMAC of the data under the key, digest_size(d) bytes to out.
bool hmac(Digest d, const uint8_t* data, size_t n, const uint8_t* key, size_t key_len, uint8_t* out);

}  // namespace vyn::checksum
