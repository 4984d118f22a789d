// What reading and parsing a request's body refuses, on any route that
// takes one. A handler that reads its body itself (a deferred body, a form)
// answers these too, so the router counts them as declared on every route.
#pragma once

#include "net/refusal.hpp"

#include <array>

namespace velmora::net {

VELMORA_REFUSAL(BODY_INCOMPLETE, 400, "Request body incomplete");
VELMORA_REFUSAL(BODY_TIMEOUT, 408, "Request timeout");
VELMORA_REFUSAL(BODY_TOO_LARGE, 413, "Too large");
VELMORA_REFUSAL(BODY_NOT_UTF8, 400, "There was an error parsing the body");
VELMORA_REFUSAL(NO_BOUNDARY, 400, "Missing boundary in multipart.");
VELMORA_REFUSAL(TOO_MANY_FIELDS, 400, "Too many fields. Maximum number of fields is <n>.");

inline constexpr std::array BODY_REFUSALS{BODY_INCOMPLETE, BODY_TIMEOUT, BODY_TOO_LARGE,
                                          BODY_NOT_UTF8,   NO_BOUNDARY,  TOO_MANY_FIELDS};

// The multipart parser's own complaints, on routes that read a form.
VELMORA_REFUSAL(FORM_UNREADABLE, 400, "<what the form parser found wrong>");
VELMORA_REFUSAL(FORM_PART_TOO_LARGE, 413, "<which kind of part passed its size limit>");

}  // namespace velmora::net
