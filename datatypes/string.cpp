// Placeholder definitions; the module is being written.
#include "datatypes/string.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

int32_t vyn::string::rs_length(Cell* s) { fire(vyn::err::internal_not_done); }
int32_t vyn::string::rs_abs_length(Cell* s) { fire(vyn::err::internal_not_done); }
uint8_t* vyn::string::rs_head(Cell* s) { fire(vyn::err::internal_not_done); }
uint8_t* vyn::string::rs_tail(Cell* s) { fire(vyn::err::internal_not_done); }
bool vyn::string::rs_tail_q(Cell* s) { fire(vyn::err::internal_not_done); }
SeriesBuffer* vyn::string::append_char(Node n, int32_t cp) { fire(vyn::err::internal_not_done); }
SeriesBuffer* vyn::string::append_cstring(Cell* s, const char* text) { fire(vyn::err::internal_not_done); }
SeriesBuffer* vyn::string::append_bytes(Cell* s, const uint8_t* bytes, int32_t count) { fire(vyn::err::internal_not_done); }
void vyn::string::init() {}
