// Shared: the one settings record every device shares (state.json).
#include "core/atomic_write.hpp"
#include "core/py.hpp"
#include "shared/files.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

namespace velmora::shared {

// Takes _lock itself, and put_state calls it with _lock already held, so the mutex has to be
// recursive.
std::optional<Json> Shared::state() {
    std::lock_guard lock(_lock);
    return read_json_file(root / "state.json");
}

// Holding _lock from the read to the end keeps two savers from taking the same revision number.
std::int64_t Shared::put_state(const JsonObject& state, std::string_view origin, const OnWritten& written) {
    std::lock_guard lock(_lock);
    std::optional<Json> current = this->state();
    // A missing or falsy record, such as null or {}, counts as revision 0; a truthy non-object
    // throws before anything is written.
    if (!current || !truthy(*current)) current = JsonObject{};
    if (!current->is_object()) throw ShapeError("state.json does not hold an object");
    const Json* rev = current->get_object().if_contains("rev");
    const std::int64_t new_rev = next_rev(rev ? py_int(*rev) : 0);
    JsonObject record;
    record["rev"] = new_rev;
    record["state"] = state;
    record["origin"] = origin;
    _write_json(root / "state.json", record);
    // Runs after the write and still under _lock, so callbacks come in revision order.
    if (written) written(new_rev);
    return new_rev;
}

}  // namespace velmora::shared
