// A refusal a route answers: its status and the text of its {"detail": ...},
// declared once and read both by the handler that throws it and by the
// RouteDoc that lists it:
//
//     inline constexpr net::Refusal NO_SUCH_TILE{404, "No such tile"};
//     if (!path) throw net::HttpError(NO_SUCH_TILE);
//     .doc = {.answers = {NO_SUCH_TILE}}
//
// A text that carries data is declared with each piece of data written as
// "<what it is>" and thrown with the data in their places:
//
//     inline constexpr net::Refusal NO_PREPROCESSOR{404, "Препроцессор для «<type>» не найден"};
//     throw net::HttpError(NO_PREPROCESSOR, {ctype});
//
// A refusal of one field of the request says which in its answer's
// "field" member, beside "detail", so that a form shows it at that field
// without reading its words; `field` describes what the member names:
//
//     inline constexpr net::Refusal SLOT_WITHOUT_IMAGE{422, "“<slot label>” needs ...", "the slot's form
//     part"}; throw net::HttpError(SLOT_WITHOUT_IMAGE, {label}, key);
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::net {

struct Answer;

struct Refusal {
    int status;
    std::string_view detail;
    // What the answer's "field" member names; empty when it has none.
    std::string_view field = {};

    // Whether an answer `status`, `text` is this refusal: each "<...>" of
    // `detail` stands for any text.
    bool matches(int answer_status, std::string_view text) const;
    // The text with each "<...>" replaced by the next of `data`.
    std::string text(std::initializer_list<std::string_view> data) const;
    // The entry of a RouteDoc's answers (route_doc.hpp).
    operator Answer() const;
};

}  // namespace velmora::net
