// url!: a string naming a resource, written as bare text; its %XX escapes
// are decoded when it is made and written again when it is molded.
// Same cell and buffer as string!. The percent-encoding routines here serve
// the lexer's file and url tokens and the enhex and dehex natives as well.
//
// Path access joins with "/" for url! and file! alike. read and write of an
// http(s) url go to the HTTP service, which the services floor installs in
// `http_request`; open of any url, and read and write of other schemes, go
// to the port that url-parser/parse-url and the scheme registry make.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::url {

// Turns the cell into an empty url! of that unit (a stable cell).
Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit);
// Decodes UTF-8 text (escapes kept as written) into a new url! in dst, or
// pushed when dst is null.
Cell* load(const char* utf8, int32_t size, Cell* dst);
Cell* push(const Cell* value);

// Characters written as they are in file notation and url molding.
bool in_file_table(int32_t cp);
// Characters RFC 3986 leaves unreserved.
bool in_component_table(int32_t cp);
// "%" and two hex digits at p (n bytes available): stores the byte.
bool decode_escape(const uint8_t* p, int32_t n, uint8_t* out);
// Mode 254: component table; any other mode: the file/url table. Writes the
// byte or its "%XX" escape into out and answers 1 or 3.
int32_t encode_byte(int32_t mode, uint8_t b, char out[4]);
// Appends the source's text (from its head) to the target with its %XX
// escapes decoded; escapes of a complete UTF-8 sequence give one character,
// escapes that do not decode stay as text. Both cells must be stable;
// target may be the source's own cell only if it is a different series.
void decode(Cell* source, Cell* target);
// Appends the source's UTF-8 bytes (from its head) to the string! target,
// each written by encode_byte in that mode.
void encode(Cell* source, Cell* target, int32_t mode);
constexpr int32_t COMPONENT_MODE = 254;

// The HTTP service: method is a word!, headers and data may be null.
// Answers the response, or null when no answer came (access no-connect).
extern Cell* (*http_request)(Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines,
                             bool info);

// make and to: a url! from a block builds scheme://host[:port]/path...;
// anything else (and every file!) is made as a string.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
// Path access (url! and file!): the element formed and joined with one "/".
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();

}  // namespace vyn::url
