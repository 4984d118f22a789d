// GET /api/lora/export: the set as a stored ZIP of numbered pairs, 0001.png
// and 0001.txt, in the set's order; in the kohya layout inside one folder
// "<repeats>_<trigger> <class>", the form kohya_ss, ai-toolkit and
// OneTrainer read. A picture without a caption has no .txt; the answer's
// X-Uncaptioned header counts them.
#include "lora/routes/routes_internal.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "library/routes/zip_stream.hpp"
#include "lora/export_rules.hpp"
#include "lora/routes/refusals.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <cctype>
#include <cstdio>

namespace velmora::lora::detail {

namespace {

// The kohya folder: repeats, then the trigger and class words that are set
// (the settings keep characters a folder name cannot hold out of them).
std::string kohya_folder(const JsonObject& settings, std::int64_t repeats) {
    std::vector<std::string> words;
    for (const char* key : {"trigger", "class_word"})
        if (std::string w = get_str(settings, key); !w.empty()) words.push_back(std::move(w));
    if (words.empty()) words.emplace_back("dataset");
    return safe_file_name(std::to_string(repeats) + "_" + join(words, " "), "dataset") + "/";
}

// RFC 5987's attr-char: what filename* may hold without a percent sign.
bool attr_char(unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// attachment with the name twice: filename* in UTF-8 for the browsers, and
// for the clients that read no other, filename: the name when it is ASCII
// (the safe name holds no quote nor backslash), else the plain fallback.
std::string content_disposition(const std::string& name) {
    std::string encoded;
    bool ascii = true;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        ascii = ascii && c < 0x80;
        if (attr_char(c)) {
            encoded += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return "attachment; filename=\"" + (ascii ? name : std::string("lora-dataset.zip")) +
           "\"; filename*=UTF-8''" + encoded;
}

}  // namespace

RouteResult lora_export(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const std::string layout = v.optional_query("layout").value_or("flat");
    if (layout != "flat" && layout != "kohya")
        v.fail(JsonArray{"query", "layout"}, "Input should be 'flat' or 'kohya'", "enum");
    const std::int64_t repeats = v.query_int("repeats", DEFAULT_REPEATS);
    if (repeats < 1 || repeats > MAX_REPEATS)
        v.fail(JsonArray{"query", "repeats"}, "Input should be between 1 and " + std::to_string(MAX_REPEATS),
               "range");
    const bool require_captions = v.query_bool("require_captions", false);
    v.check();
    const JsonObject data = co_await net::run_blocking([&] { return deps.lora.data(); });
    const JsonArray& images = data.at("images").as_array();
    if (images.empty()) throw net::HttpError(DATASET_EMPTY);
    const JsonObject& settings = data.at("settings").as_object();
    const std::string trigger = get_str(settings, "trigger");
    const std::string folder = layout == "kohya" ? kohya_folder(settings, repeats) : "";
    std::vector<library::ZipSource> entries;
    std::size_t uncaptioned = 0;
    for (std::size_t n = 0; n < images.size(); ++n) {
        const JsonObject& rec = images[n].as_object();
        char number[16];
        std::snprintf(number, sizeof number, "%04zu", n + 1);
        entries.push_back(
            {folder + number + ".png", deps.lora.root() / "images" / get_str(rec, "file"), std::nullopt});
        // No caption, no caption file: an empty one stops kohya's trainer,
        // which otherwise takes the folder's class words.
        std::string caption = exported_caption(get_str(rec, "caption"), trigger);
        if (caption.empty())
            ++uncaptioned;
        else
            entries.push_back({folder + number + ".txt", {}, std::move(caption)});
    }
    if (require_captions && uncaptioned > 0)
        throw net::HttpError(PICTURES_UNCAPTIONED,
                             {std::to_string(uncaptioned), std::to_string(images.size())});
    co_return net::Response::stream(library::zip_stream(std::move(entries)), "application/zip")
        .header("Content-Disposition", content_disposition(get_str(settings, "export_file")))
        .header("X-Uncaptioned", std::to_string(uncaptioned));
}

}  // namespace velmora::lora::detail
