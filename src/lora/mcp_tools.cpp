// The MCP tools on the LoRA dataset: what the set is and how its captions
// are written, its pictures a page at a time, one picture to look at, and
// caption writes. A failure an agent can mend is a tool result with isError
// and words that say what to do; every caption written is in dataset.json
// before the answer and is sent to the pages as a "lora" event.
#include "lora/mcp.hpp"

#include "core/base64.hpp"
#include "core/py.hpp"
#include "core/read_file.hpp"
#include "image/image_ops.hpp"
#include "lora/captions.hpp"
#include "lora/events.hpp"
#include "lora/lora_dataset.hpp"
#include "net/loop.hpp"
#include "net/route_doc.hpp"

#include <map>

namespace velmora::lora {

namespace {

using namespace net::schema;

constexpr int JPEG_QUALITY = 90;
// Lower bound of get_image's max_side; the schema text in mcp_tools is built from it too, so both
// change together.
constexpr int MIN_SIDE = 64;
// As many items as the set can hold pictures, so one call can caption a full dataset of 2000.
constexpr std::size_t MAX_BATCH = MAX_IMAGES;

// A tool's failure, in words for the agent.
struct ToolError {
    // Thrown by the argument helpers and the tools, and turned into an isError result in run_tool.
    // It does not derive from std::exception, so a handler for that type would miss it.
    std::string text;
};

// The common shape of a text answer: one text block and the isError flag. Failures use it as it
// is; data_result adds the structured value to it.
JsonObject text_result(std::string text, bool error) {
    return JsonObject{{"content", JsonArray{JsonObject{{"type", "text"}, {"text", std::move(text)}}}},
                      {"isError", error}};
}

// Data for a tool with an outputSchema: the structured value and, for
// clients that read only text, the same as JSON text.
JsonObject data_result(JsonObject data) {
    // The text is made from `data` before the next line moves it away; the other order would write
    // out an emptied object.
    JsonObject out = text_result(dumps_compact(data), false);
    out["structuredContent"] = std::move(data);
    return out;
}

// Words the two refusals an agent can mend by itself, naming the id so that it knows which entry
// of a batch to change. Other kinds keep the exception's own text.
std::string agent_text(const LoraError& e) {
    using K = LoraError::Kind;
    switch (e.kind) {
        case K::unknown_image:
            return "No picture with id \"" + e.subject + "\" in the dataset. Call list_images for the ids.";
        case K::caption_too_long:
            return "The caption for \"" + e.subject + "\" is longer than " +
                   std::to_string(MAX_CAPTION_CHARS) + " characters. Shorten it and try again.";
        default:
            return e.what();
    }
}

// The part of a record that list_images gives out. It must match brief_image in mcp_tools, which
// declares these same four keys as required.
JsonObject brief(const JsonObject& rec) {
    return JsonObject{{"id", rec.at("id")},
                      {"width", rec.at("width")},
                      {"height", rec.at("height")},
                      {"caption", rec.at("caption")}};
}

// Reads an optional whole number; absent or null gives `def`, which is not checked against the
// range. Both bounds are included: with 1 to 200, a limit of 200 passes and 201 throws a ToolError
// that names the range.
std::int64_t int_arg(const JsonObject& args, std::string_view key, std::int64_t def, std::int64_t lo,
                     std::int64_t hi) {
    const Json* v = args.if_contains(key);
    if (v == nullptr || v->is_null()) return def;
    // Some clients send whole numbers as doubles. One is taken only when turning it into an
    // integer and back gives the same value, so 50.0 passes and 50.5 is refused.
    if (!v->is_int64() && !v->is_uint64() &&
        !(v->is_double() && v->as_double() == static_cast<double>(py_int(*v))))
        throw ToolError{"\"" + std::string(key) + "\" must be a whole number from " + std::to_string(lo) +
                        " to " + std::to_string(hi) + "."};
    const std::int64_t n = py_int(*v);
    if (n < lo || n > hi)
        throw ToolError{"\"" + std::string(key) + "\" must be from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", not " + std::to_string(n) + "."};
    return n;
}

// Unlike int_arg it has no default: a missing key, null or another type throws. An empty string
// passes, so set_caption can be called with an empty caption.
std::string text_arg(const JsonObject& args, std::string_view key) {
    const Json* v = args.if_contains(key);
    if (v == nullptr || !v->is_string())
        throw ToolError{"\"" + std::string(key) + "\" is required and must be a string."};
    return std::string(v->get_string());
}

JsonObject dataset_info(const LoraDataset& store) {
    const JsonObject settings = store.settings();
    std::size_t captioned = 0;
    // All three counts come from this one copy, so captioned and uncaptioned add up to images even
    // if the set changes meanwhile: 12 pictures with 5 captions give 5 and 7.
    const JsonArray images = store.images();
    for (const Json& rec : images)
        if (!rec.at("caption").as_string().empty()) ++captioned;
    JsonObject out;
    out["name"] = settings.at("name");
    out["trigger"] = settings.at("trigger");
    out["class_word"] = settings.at("class_word");
    out["family"] = settings.at("family");
    out["caption_style"] = settings.at("caption_style");
    out["images"] = images.size();
    out["captioned"] = captioned;
    out["uncaptioned"] = images.size() - captioned;
    out["caption_rules"] = caption_rules(settings);
    return out;
}

// Gives one page of the set. The caption filter comes before the counting, so offset, limit and
// total all refer to the pictures that match, not to places in the whole set.
JsonObject list_images(const LoraDataset& store, const JsonObject& args) {
    const std::int64_t offset = int_arg(args, "offset", 0, 0, static_cast<std::int64_t>(MAX_IMAGES));
    const std::int64_t limit = int_arg(args, "limit", MCP_DEFAULT_LIMIT, 1, MCP_MAX_LIMIT);
    const Json* only = args.if_contains("uncaptioned_only");
    // Any JSON type is accepted here and judged by truthy(), where the two numbers above are
    // refused when their type is wrong.
    const bool uncaptioned_only = only != nullptr && truthy(*only);
    JsonArray picked;
    std::size_t total = 0;
    for (const Json& rec : store.images()) {
        if (uncaptioned_only && !rec.at("caption").as_string().empty()) continue;
        // The count goes on after the page is full, so total covers every match. With 120 matches,
        // offset 100 and limit 50, the places 100 to 119 are picked: 20 pictures, and total is
        // 120. An offset past the end gives an empty list, not an error.
        if (total++ < static_cast<std::size_t>(offset)) continue;
        if (picked.size() < static_cast<std::size_t>(limit)) picked.push_back(brief(rec.as_object()));
    }
    return JsonObject{{"total", total}, {"offset", offset}, {"images", std::move(picked)}};
}

// The picture within max_side², as JPEG, or PNG when it has transparency.
JsonObject get_image(const LoraDataset& store, const JsonObject& args) {
    const std::string id = text_arg(args, "id");
    // The range check comes first, so the value is between 64 and 1024 and the cast to int loses
    // nothing.
    const int side = static_cast<int>(int_arg(args, "max_side", MCP_MAX_SIDE, MIN_SIDE, MCP_MAX_SIDE));
    // The record and the path come from two separate calls on the store, so a picture may be
    // removed between them. Either one missing is reported as an unknown id.
    const auto rec = store.image(id);
    const auto file = store.file(id);
    if (!rec || !file) throw LoraError(LoraError::Kind::unknown_image, id);
    // The file is read after the store's calls have returned, so it may be gone by now even though
    // the record was found. That case has its own message.
    const auto bytes = read_regular_file(*file);
    if (!bytes) throw ToolError{"The picture's file cannot be read; it may have just been removed."};
    const image::Image img = image::shrunk_within(image::Image::decode_view(*bytes), side);
    // JPEG has no alpha channel, so a picture with transparency must go out as PNG. The test is
    // made on the scaled picture, the one that is encoded.
    const bool png = img.has_alpha();
    const std::string data = png ? image::encode_png(img, 6) : image::encode_jpeg(img, JPEG_QUALITY);
    // The text block below names the size of the scaled picture, not the stored one that
    // list_images reports.
    const std::string caption(rec->at("caption").as_string());
    return JsonObject{
        {"content",
         JsonArray{JsonObject{{"type", "image"},
                              {"data", base64_encode(data)},
                              {"mimeType", png ? "image/png" : "image/jpeg"}},
                   JsonObject{
                       {"type", "text"},
                       {"text", caption.empty() ? "Picture " + id + " (" + std::to_string(img.width()) + "x" +
                                                      std::to_string(img.height()) + "), no caption yet."
                                                : "Picture " + id + ", caption: " + caption}}}},
        {"isError", false}};
}

// Writes the captions with the trigger word in front; the changed records.
JsonArray write_captions(LoraDataset& store, const std::vector<std::pair<std::string, std::string>>& items) {
    const std::string trigger(store.settings().at("trigger").as_string());
    std::map<std::string, std::string> batch;
    // The map keeps one caption per id, so when an id is repeated the last one wins: "a" with "x"
    // and then "a" with "y" saves "y" once. The store checks lengths after this step, so an added
    // trigger word counts towards the 2000 characters.
    for (const auto& [id, caption] : items) batch[id] = with_trigger(caption, trigger);
    return store.set_captions(batch);
}

// Checks the shape of the whole list before anything is written; the ids and lengths are left to
// the store. The list's size is tested before any item is copied.
std::vector<std::pair<std::string, std::string>> caption_items(const JsonObject& args) {
    const Json* items = args.if_contains("items");
    if (items == nullptr || !items->is_array() || items->get_array().empty())
        throw ToolError{"\"items\" is required: a non-empty list of {\"id\", \"caption\"}."};
    if (items->get_array().size() > MAX_BATCH)
        throw ToolError{"At most " + std::to_string(MAX_BATCH) + " items at once."};
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < items->get_array().size(); ++i) {
        const JsonObject* item = items->get_array()[i].if_object();
        if (item == nullptr)
            throw ToolError{"items[" + std::to_string(i) + "] must be {\"id\", \"caption\"}."};
        // The inner message names only the key. It is thrown again with the item's place, counted
        // from 0, so the agent reads items[3]: "id" is required and must be a string.
        try {
            out.emplace_back(text_arg(*item, "id"), text_arg(*item, "caption"));
        } catch (const ToolError& e) {
            throw ToolError{"items[" + std::to_string(i) + "]: " + e.text};
        }
    }
    return out;
}

// A picture's id and caption, as the caption tools answer them.
JsonObject id_and_caption(const JsonObject& rec) {
    return JsonObject{{"id", rec.at("id")}, {"caption", rec.at("caption")}};
}

// Counts the records the store returned, not the items sent, so repeated ids count once. The
// captions are those saved, with the trigger word, and can differ from what the agent sent.
JsonObject written(const JsonArray& changed) {
    JsonArray images;
    for (const Json& rec : changed) images.push_back(id_and_caption(rec.as_object()));
    return JsonObject{{"written", changed.size()}, {"images", std::move(images)}};
}

// A tool's work on the worker pool: its result, and the records it changed.
struct Outcome {
    // The two parts go different ways: `result` to the agent, `changed` to the pages. An empty
    // `changed` means that no event is sent, as for the reading tools and for every failure.
    JsonObject result;
    JsonArray changed;
};

// Runs one tool to its end on a worker thread, so it must not broadcast; it hands the changed
// records back instead. The three failure types caught below become isError results, and anything
// else passes on to the caller.
Outcome run_tool(std::string_view name, const JsonObject& args, LoraDataset& store) {
    try {
        if (name == "dataset_info") return {data_result(dataset_info(store)), {}};
        if (name == "list_images") return {data_result(list_images(store, args)), {}};
        if (name == "get_image") return {get_image(store, args), {}};
        if (name == "set_caption") {
            // One record: an unknown id is refused.
            JsonArray changed = write_captions(store, {{text_arg(args, "id"), text_arg(args, "caption")}});
            // Copies the id and caption out of the record, so the list itself can be moved into
            // the outcome afterwards.
            JsonObject one = id_and_caption(changed.at(0).as_object());
            return {data_result(std::move(one)), std::move(changed)};
        }
        // The last branch tests no name: whatever is not matched above is treated as set_captions.
        // A tool added to TOOL_NAMES therefore needs its own branch before this line.
        JsonArray changed = write_captions(store, caption_items(args));
        // Values in a braced list are evaluated from left to right, so `changed` is read for the
        // result before it is moved.
        return {data_result(written(changed)), std::move(changed)};
    } catch (const ToolError& e) {
        return {text_result(e.text, true), {}};
    } catch (const LoraError& e) {
        return {text_result(agent_text(e), true), {}};
    } catch (const image::ImageError& e) {
        return {text_result(std::string("The picture cannot be read: ") + e.what(), true), {}};
    }
}

// The gate for mcp_call_tool. A new tool has to be added here, in run_tool and in mcp_tools;
// without this entry its calls are answered as an unknown tool even though it is listed.
constexpr std::string_view TOOL_NAMES[] = {"dataset_info", "list_images", "get_image", "set_caption",
                                           "set_captions"};

// Serves both as an item of set_captions' input and as the output of set_caption, so it must keep
// the two keys of id_and_caption.
Json caption_item() {
    return object({{"id", str(), true, "the picture's id"}, {"caption", str(), true, "the caption"}});
}

// Tells clients that no other arguments are accepted. It is used for the input schemas alone, and
// run_tool itself does not look for extra keys.
JsonObject closed(Json schema) {
    JsonObject out = schema.as_object();
    out["additionalProperties"] = false;
    return out;
}

}  // namespace

// Builds the list anew on each call. The output schemas describe what the functions above return,
// so a key changed in dataset_info, brief or written has to change here as well.
JsonArray mcp_tools() {
    const Json brief_image = object({{"id", str(), true},
                                     {"width", integer(), true},
                                     {"height", integer(), true},
                                     {"caption", str(), true, "empty when the picture has none"}});
    const Json written_schema = object({{"written", integer(), true, "captions written"},
                                        {"images", array(caption_item()), true, "the captions as saved"}});
    JsonArray tools;
    tools.push_back(JsonObject{
        {"name", "dataset_info"},
        {"description",
         "The LoRA training dataset being prepared in Velmora Studio: its name, trigger word, class word, "
         "base "
         "model family, how many pictures it holds and how many still lack a caption, and the rules every "
         "caption must follow. Call it first."},
        {"inputSchema", closed(object(std::initializer_list<net::Field>{}))},
        {"outputSchema", object({{"name", str(), true},
                                 {"trigger", str(), true, "the trigger word every caption begins with"},
                                 {"class_word", str(), true},
                                 {"family", str(), true},
                                 {"caption_style", one_of({"sentences", "tags"}), true},
                                 {"images", integer(), true},
                                 {"captioned", integer(), true},
                                 {"uncaptioned", integer(), true},
                                 {"caption_rules", str(), true, "follow these when writing captions"}})}});
    tools.push_back(JsonObject{
        {"name", "list_images"},
        {"description",
         "The dataset's pictures in their order, a page at a time: id, size and caption of each."},
        {"inputSchema", closed(object({{"offset", with_default(integer(), 0), false, "pictures to skip"},
                                       {"limit", with_default(integer(), MCP_DEFAULT_LIMIT), false,
                                        "most pictures to list, 1 to " + std::to_string(MCP_MAX_LIMIT)},
                                       {"uncaptioned_only", with_default(boolean(), false), false,
                                        "list only the pictures without a caption"}}))},
        {"outputSchema", object({{"total", integer(), true, "pictures that match, on every page"},
                                 {"offset", integer(), true},
                                 {"images", array(brief_image), true}})}});
    // It has no outputSchema because get_image answers with an image block and a text, without
    // structuredContent.
    tools.push_back(JsonObject{
        {"name", "get_image"},
        {"description",
         "One picture of the dataset to look at, scaled down to fit max_side (JPEG, or PNG when it has "
         "transparency), followed by its current caption as text."},
        {"inputSchema", closed(object({{"id", str(), true, "the picture's id, from list_images"},
                                       {"max_side", with_default(integer(), MCP_MAX_SIDE), false,
                                        "longest side in pixels, " + std::to_string(MIN_SIDE) + " to " +
                                            std::to_string(MCP_MAX_SIDE)}}))}});
    tools.push_back(JsonObject{
        {"name", "set_caption"},
        {"description",
         "Writes one picture's caption, replacing the one it had. The trigger word is put in front when the "
         "caption does not begin with it. Saved before the answer; the studio's page shows it at once."},
        {"inputSchema",
         closed(object({{"id", str(), true, "the picture's id"},
                        {"caption", str(), true,
                         "the caption, at most " + std::to_string(MAX_CAPTION_CHARS) + " characters"}}))},
        {"outputSchema", caption_item()}});
    tools.push_back(JsonObject{
        {"name", "set_captions"},
        {"description",
         "Writes several captions at once, like set_caption for each. Every id and length is checked first: "
         "when one is refused, none is written."},
        {"inputSchema", closed(object({{"items", array(caption_item()), true, "the captions to write"}}))},
        {"outputSchema", written_schema}});
    return tools;
}

boost::asio::awaitable<std::optional<JsonObject>> mcp_call_tool(std::string_view name, const JsonObject& args,
                                                                const McpDeps& deps) {
    // Checked before any work is queued, so an unknown name costs no worker and can be told apart
    // from a tool that failed.
    if (std::find(std::begin(TOOL_NAMES), std::end(TOOL_NAMES), name) == std::end(TOOL_NAMES))
        co_return std::nullopt;
    // The lambda captures by reference. That holds because this coroutine waits here until the
    // work is done, but the caller must keep the name and arguments alive until then.
    Outcome outcome = co_await net::run_blocking([&] { return run_tool(name, args, deps.lora); });
    // Sent after the wait, back on the loop, and only once the captions are saved. The result has
    // its own copies of the captions, so the records can be moved into the event.
    if (!outcome.changed.empty()) deps.broadcast(images_event(std::move(outcome.changed)));
    co_return std::move(outcome.result);
}

}  // namespace velmora::lora
