// HTTP requests: the `http/request` service behind read and write of
// http:// and https:// urls (datatypes/url.cpp calls it through
// url::http_request, which boot/init.cpp points at `request`).
//
// The request goes out through platform/http (libcurl, certificates
// verified, redirects followed, http and https only). The answer becomes
// the body (string!, binary! or a block of lines) or, with /info, the block
// [status headers body]. Errors are raised here, with the real reason:
// access no-connect when no answer came, access http-status (url, status)
// when an answer of status 400 or more was asked for without /info, and
// script invalid-arg for a header that would inject a line of its own.
#pragma once
#include "runtime/cell.h"

namespace vyn::http {

// The product's own User-Agent, sent with the default headers.
extern const char* const USER_AGENT;

// method: a word!; headers: a block! of name/value pairs or null (the
// default headers); data: the body or null. Cells must be stable. Answers
// a cell pushed on the argument stack.
Cell* request(Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info);

// Installs `request` as the url! datatype's HTTP service.
void init();

}  // namespace vyn::http
