// A refusal a route answers: its name, status and the text of its
// {"detail": ...}, declared once and read both by the handler that throws
// it and by the RouteDoc that lists it:
//
//     VELMORA_REFUSAL(NO_SUCH_TILE, 404, "No such tile");
//     if (!path) throw net::HttpError(NO_SUCH_TILE);
//     .doc = {.answers = {NO_SUCH_TILE}}
//
// Its answer carries the name as its stable "code" ("no_such_tile"), which a
// client shows in its own words, beside the text.
//
// A text that carries data is declared with each piece of data written as
// "<what it is>" and thrown with the data in their places; the answer's
// "params" gives each piece under its placeholder as a key ("<slot label>"
// is "slot_label", "<the download's error>" is "download_error"):
//
//     VELMORA_REFUSAL(NO_PREPROCESSOR, 404, "Препроцессор для «<type>» не найден");
//     throw net::HttpError(NO_PREPROCESSOR, {ctype});
//
// A refusal of one field of the request says which in its answer's
// "field" member, beside "detail", so that a form shows it at that field
// without reading its words; `field` describes what the member names:
//
//     VELMORA_REFUSAL(SLOT_WITHOUT_IMAGE, 422, "“<slot label>” needs ...", "the slot's form part");
//     throw net::HttpError(SLOT_WITHOUT_IMAGE, {label}, key);
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

struct Answer;

struct Refusal {
    // The declared name, e.g. "NO_SUCH_TILE"; its code is it in lower case.
    std::string_view name;
    int status;
    std::string_view detail;
    // What the answer's "field" member names; empty when it has none.
    std::string_view field = {};

    // The answer's "code": the name in lower case.
    std::string code() const;
    // The keys of the answer's "params", one per "<...>" of `detail` in
    // order (a placeholder written twice gives its key twice).
    std::vector<std::string> param_keys() const;
    // The text with each "<...>" replaced by the next of `data`.
    std::string text(std::initializer_list<std::string_view> data) const;
    // The entry of a RouteDoc's answers (route_doc.hpp).
    operator Answer() const;
};

// The stable key of a placeholder's words: lower case, "the " and "'s"
// dropped, every other run of non-alphanumerics one "_", and only up to a
// first comma ("the registry's reason, e.g. ..." is "registry_reason").
std::string param_key(std::string_view placeholder);

}  // namespace velmora::net

// Declares refusal NAME once: its name is its code.
#define VELMORA_REFUSAL(NAME, ...)                  \
    inline constexpr ::velmora::net::Refusal NAME { \
#NAME, __VA_ARGS__                          \
    }
