#include "shared/summary.hpp"

#include "core/py.hpp"
#include "shared/record.hpp"

namespace velmora::shared {
namespace {

bool carries_paint(const Json& layer) {
    return truthy(member(layer, "tiles")) || truthy(member(layer, "fill"));
}

// The layer of the model's skin: its `id` equals extra.skinLayer (absent and
// null alike), or it is the locked layer named "Skin (base)".
bool is_skin_layer(const Json& layer, const Json& skin_id) {
    if (py_equal(member(layer, "id"), skin_id)) return true;
    const Json& name = member(layer, "name");
    return name.is_string() && name.get_string() == "Skin (base)" && truthy(member(layer, "locked"));
}

}  // namespace

JsonObject _summarize_doc(const Json& rec) {
    const Json& meta = member(rec, "meta");
    const Json& frame = member(meta, "frame");
    const Json& layers_value = member(meta, "layers");
    static const JsonArray no_layers;
    const JsonArray& layers = layers_value.is_array() ? layers_value.get_array() : no_layers;
    const Json& extra = member(rec, "extra");

    // With an `extra` that is no object there is neither a model nor a skin
    // layer; member() gives null for both then.
    const Json& model = member(extra, "model");
    const Json& skin_id = member(extra, "skinLayer");
    const bool named_model = model.is_string() && !model.get_string().empty();

    bool has_work = false;
    Json work_model = nullptr;
    for (const Json& layer : layers) {
        if (!layer.is_object() || !carries_paint(layer)) continue;
        has_work = true;
        if (work_model.is_null() && named_model && !is_skin_layer(layer, skin_id)) {
            const std::string_view m = model.get_string();
            work_model = m.substr(0, m.find('#'));
        }
    }

    JsonObject out;
    out["w"] = member(frame, "w");
    out["h"] = member(frame, "h");
    out["layers"] = static_cast<std::int64_t>(layers.size());
    out["modified"] = member(rec, "saved_at");
    out["hasWork"] = has_work;
    out["workModel"] = std::move(work_model);
    out["model"] = model.is_string() ? model : Json(nullptr);
    return out;
}

}  // namespace velmora::shared
