// Placeholder definitions; the module is being written.
#include "runtime/unicode.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

SeriesBuffer* vyn::unicode::widen_1_to_2(Node n) { fire(vyn::err::internal_not_done); }
SeriesBuffer* vyn::unicode::widen_1_to_4(Node n) { fire(vyn::err::internal_not_done); }
SeriesBuffer* vyn::unicode::widen_2_to_4(Node n) { fire(vyn::err::internal_not_done); }
const uint8_t* vyn::unicode::fast_decode_utf8_char(const uint8_t* p, int32_t* cp) { fire(vyn::err::internal_not_done); }
int32_t vyn::unicode::decode_utf8_char_strict(const uint8_t* p, int32_t* avail) { fire(vyn::err::internal_not_done); }
int32_t vyn::unicode::utf8_length_of(int32_t cp) { fire(vyn::err::internal_not_done); }
int32_t vyn::unicode::encode_utf8_char(int32_t cp, uint8_t* dst) { fire(vyn::err::internal_not_done); }
Node vyn::unicode::load_utf8(const uint8_t* src, uint32_t size) { fire(vyn::err::internal_not_done); }
Node vyn::unicode::string_from_utf16le(const uint16_t* src, uint32_t units, Cell* target) { fire(vyn::err::internal_not_done); }
void vyn::unicode::to_utf8(Cell* s, std::string& out, int32_t part, bool crlf) { fire(vyn::err::internal_not_done); }
int32_t vyn::unicode::char_width(int32_t cp) { fire(vyn::err::internal_not_done); }
