// The workflow registry's view of the model index: the index's records as
// the registry reads them.
#pragma once

#include "model_index/model_index.hpp"
#include "workflows/registry/index_view.hpp"

namespace velmora::app {

// Adapts the model index to the registry's interface without caching: each call asks the index
// again, so changes there show at the next call. It keeps only a reference, so the index must
// outlive the view.
class RegistryIndexView final : public workflows::ModelIndexView {
public:
    explicit RegistryIndexView(const model_index::ModelIndex& index) : index_(index) {}

    std::vector<workflows::ModelInfo> files_for(const catalog::Preset& preset) const override {
        return view_of(index_.files_for(preset));
    }
    std::vector<workflows::ModelInfo> parts() const override { return view_of(index_.parts()); }
    std::optional<std::string> get_favorite_part(std::string_view family, std::string_view kind) const override {
        return index_.get_favorite_part(family, kind);
    }

private:
    // Copies name, folder and compatible families, in the field order of ModelInfo; other record
    // data stays behind. No records give an empty list.
    static std::vector<workflows::ModelInfo> view_of(const std::vector<model_index::Record>& records) {
        std::vector<workflows::ModelInfo> out;
        out.reserve(records.size());
        for (const auto& r : records) out.push_back({r->name, r->folder, r->compat_families});
        return out;
    }

    const model_index::ModelIndex& index_;
};

}  // namespace velmora::app
