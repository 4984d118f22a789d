// GET /api/lora/export: the set as a stored ZIP of numbered pairs, 0001.png
// and 0001.txt, in the set's order; in the kohya layout inside one folder
// "<repeats>_<trigger> <class>", the form kohya_ss, ai-toolkit and
// OneTrainer read.
#include "lora/routes/routes_internal.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "library/routes/zip_stream.hpp"
#include "lora/routes/refusals.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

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
    return std::to_string(repeats) + "_" + join(words, " ") + "/";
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
    v.check();
    const JsonObject data = co_await net::run_blocking([&] { return deps.lora.data(); });
    const JsonArray& images = data.at("images").as_array();
    if (images.empty()) throw net::HttpError(DATASET_EMPTY);
    const std::string folder =
        layout == "kohya" ? kohya_folder(data.at("settings").as_object(), repeats) : "";
    std::vector<library::ZipSource> entries;
    for (std::size_t n = 0; n < images.size(); ++n) {
        const JsonObject& rec = images[n].as_object();
        char number[16];
        std::snprintf(number, sizeof number, "%04zu", n + 1);
        entries.push_back(
            {folder + number + ".png", deps.lora.root() / "images" / get_str(rec, "file"), std::nullopt});
        entries.push_back({folder + number + ".txt", {}, get_str(rec, "caption")});
    }
    co_return net::Response::stream(library::zip_stream(std::move(entries)), "application/zip")
        .header("Content-Disposition",
                "attachment; filename=\"lora-dataset-" + std::to_string(images.size()) + ".zip\"");
}

}  // namespace velmora::lora::detail
