// PUT /api/models/upload: a model file from the browser's machine, streamed
// into a staging folder of its own beside the engine's model folders, its
// engine folder decided when the user left it to the system, then put into
// place without replacing anything.
#include "comfy/client/refusals.hpp"
#include "model_index/file_move.hpp"
#include "model_index/model_names.hpp"
#include "model_index/routes/refusals.hpp"
#include "model_index/routes/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "model_index/json_text.hpp"
#include "model_paths/preprocessor_names.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/validate.hpp"
#include "pairing/pairing.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace velmora::model_index::detail {

namespace fs = std::filesystem;

namespace {

// Compared with the lowercased name, so new entries must be lowercase and keep their dot.
constexpr std::string_view ENDINGS[] = {".safetensors", ".gguf", ".ckpt", ".pt",         ".pth",
                                        ".bin",         ".sft",  ".onnx", ".torchscript"};
constexpr std::string_view TEXT_ENCODER_WORDS[] = {"qwen", "t5", "clip", "umt5", "llama", "mistral", "gemma"};
// Detected kind to engine folder. A kind without a row here is not an error: auto_folder goes on
// to its name and size tests.
constexpr std::pair<std::string_view, std::string_view> KIND_FOLDER[] = {{"checkpoint", "checkpoints"},
                                                                         {"diffusion", "diffusion_models"},
                                                                         {"lora", "loras"},
                                                                         {"vae", "vae"},
                                                                         {"text_encoder", "text_encoders"}};
// In bytes. A file of at least this size that nothing else has placed is taken for a checkpoint.
constexpr std::int64_t CHECKPOINT_SIZE = 1'500'000'000;
constexpr const char* STAGING = ".velmora_upload";

std::string lower(std::string_view s) {
    std::string out(s);
    // Changes ASCII letters alone ('A' is 65, 65 + 32 = 97 is 'a'); the bytes of other UTF-8
    // letters pass unchanged, whatever the locale.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    return out;
}

bool has_control(std::string_view s) {
    // The bytes are read as unsigned: as negative chars, those of a Cyrillic name would count as
    // below 0x20 and the name would be refused.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool accepted_name(const std::string& name) {
    // The leading dot rules out "." and ".." as well as a bare ".safetensors".
    if (name.empty() || name.starts_with('.') || has_control(name)) return false;
    const auto l = lower(name);
    return std::any_of(std::begin(ENDINGS), std::end(ENDINGS),
                       [&](std::string_view e) { return l.ends_with(e); });
}

// Turns a write that ran out of space into a refusal. The space check runs again for its worded
// message, asking for at least 1 byte because the declared length may be 0. Should it pass this
// time, say because space was freed meanwhile, DISK_FULL is thrown instead.
[[noreturn]] void disk_full(const Deps& d, const fs::path& folder, std::int64_t need,
                            const std::string& name) {
    try {
        downloads::_ensure_disk_space(folder, std::max<std::int64_t>(need, 1), name, d.free_space);
    } catch (const downloads::DiskSpaceError& e) {
        throw net::HttpError::worded(NO_DISK_SPACE, e.what());
    }
    throw net::HttpError(DISK_FULL, {name});
}

// The folder for the kind "auto"; 422 when nothing tells.
asio::awaitable<std::string> auto_folder(ModelIndex& index, const std::string& name, const fs::path& staged) {
    const auto l = lower(name);
    // GGUF files are placed by name alone, without detection: "t5xxl-q8.gguf" contains "t5" and
    // goes to text_encoders, a name with none of the words goes to diffusion_models.
    if (l.ends_with(".gguf")) {
        const bool te = std::any_of(std::begin(TEXT_ENCODER_WORDS), std::end(TEXT_ENCODER_WORDS),
                                    [&](std::string_view w) { return l.find(w) != std::string::npos; });
        co_return std::string(te ? "text_encoders" : "diffusion_models");
    }
    if (model_paths::is_preprocessor_filename(name)) co_return std::string("preprocessors");
    std::vector<std::string> paths{staged.string()};
    // The answer is keyed by path. No entry, a null kind or a kind outside KIND_FOLDER falls
    // through to the tests below.
    const auto records = co_await index._detect(std::move(paths));
    if (const auto it = records.find(staged.string()); it != records.end()) {
        const auto* k = it->second.if_contains("kind");
        const auto kind = k && !k->is_null() ? text_of(*k) : std::string();
        for (const auto& [detected, folder] : KIND_FOLDER)
            if (detected == kind) co_return std::string(folder);
    }
    const auto size = co_await net::run_blocking([&] {
        std::error_code ec;
        const auto s = fs::file_size(staged, ec);
        // An unreadable size counts as 0, which leaves the decision to the name.
        return ec ? std::int64_t{0} : static_cast<std::int64_t>(s);
    });
    // Last resort: 2,000,000,000 bytes are enough for checkpoints under any name, while
    // 300,000,000 bytes need a name that looks like one or the upload is refused.
    if (_looks_like_checkpoint_name(name) || size >= CHECKPOINT_SIZE) co_return std::string("checkpoints");
    throw net::HttpError(UNRECOGNISED_FILE);
}

// Receives the body into `own`, decides the folder and puts the file into place.
RouteResult install(net::Request& req, const Deps& d, const std::string& name, const std::string& kind,
                    const fs::path& staging, const fs::path& own) {
    // Stays 0 when the header is absent or not a number. The check below is therefore an early
    // refusal only; a shortage during the transfer is caught further down.
    std::int64_t declared = 0;
    if (const auto len = req.header("content-length"))
        std::from_chars(len->data(), len->data() + len->size(), declared);
    try {
        downloads::_ensure_disk_space(staging, declared, name, d.free_space);
    } catch (const downloads::DiskSpaceError& e) {
        throw net::HttpError::worded(NO_DISK_SPACE, e.what());
    }
    try {
        // The size cap is lifted for this body, which goes to a file in `own` instead of memory.
        const net::BodyOptions opts{std::numeric_limits<std::size_t>::max(), net::BodyMode::file, own};
        co_await req.read_body(opts);
    } catch (const fs::filesystem_error& e) {
        // Other file errors travel on unchanged; only a full disk gets its own answer.
        if (e.code() != std::errc::no_space_on_device) throw;
        disk_full(d, staging, declared, name);
    }
    const auto staged = own / name;
    // The received file lies in `own` already, so this rename stays within one folder. It comes
    // before the folder decision because detection is given this path.
    co_await net::run_blocking([&] { fs::rename(req.take_body_file().release(), staged); });
    auto& index = d.index;
    const std::string folder = kind == "auto" ? co_await auto_folder(index, name, staged) : kind;
    // A preprocessor's stored name may include subfolders, hence the create_directories below and
    // the use of `stored`, not `name`, in the key.
    const auto stored = folder == "preprocessors" ? model_paths::preprocessor_subpath(name) : name;
    const auto folder_dir = co_await _comfy_folder(d, folder);
    const auto dest = folder_dir / stored;
    const bool placed = co_await net::run_blocking([&] {
        fs::create_directories(dest.parent_path());
        try {
            move_no_replace(staged, dest);
            return true;
        } catch (const DestinationExists&) {
            return false;
        }
    });
    // The staged file is left where it is; upload_model drops its folder on this path too.
    if (!placed) throw net::HttpError(TAKEN, {folder, stored});
    const auto key = folder + "/" + stored;
    // An unknown family id is ignored, not refused. The override is set before the refresh, so the
    // new scan already finds it.
    if (const auto family = req.query("family"); family && is_family_id(*family))
        co_await net::run_blocking([&] { index.set_override(key, *family); });
    co_await files_changed(d);
    co_await index.refresh();
    // May be none, for instance when the engine went offline and the scan kept the old records;
    // the answer then carries a null model although the file is in place.
    const Record m = index.find(key);
    co_return net::Response::json(JsonObject{
        {"folder", folder}, {"name", stored}, {"model", m ? Json(index.public_(*m)) : Json(nullptr)}});
}

}  // namespace

RouteResult upload_model(net::Request& req, const Deps& d) {
    net::Validator v(req);
    const auto raw = v.require_query("name");
    v.check();
    // Reduced before the checks: "C:\models\a.gguf" becomes "a.gguf", so the name joined to the
    // staging and engine folders brings no folders of its own.
    const auto name = bare_name(raw);
    if (!accepted_name(name)) throw net::HttpError(NOT_A_MODEL_FILE);
    const auto kind = req.query("kind").value_or("auto");
    if (kind != "auto" &&
        std::find(std::begin(UPLOAD_KINDS), std::end(UPLOAD_KINDS), kind) == std::end(UPLOAD_KINDS))
        throw net::HttpError(UNKNOWN_MODEL_KIND);
    // A pickle-based file runs code when the engine loads it: only this PC
    // may install one. The route serves other devices too, so the test is
    // the route's own, the same the router makes for this-PC-only routes.
    if (is_pickle_name(name)) net::require_this_pc(pairing::is_local(req.client_host()));
    // This and the refusals above come before the body is read, so a hopeless upload is not
    // received first.
    if (!d.comfy.online()) throw net::HttpError(comfy::ENGINE_OFFLINE);
    const auto checkpoints = co_await _comfy_folder(d, "checkpoints");
    // A sibling of the checkpoints folder: "/m/checkpoints" gives "/m/.velmora_upload". Each
    // upload then works in the folder `own` that open_upload_stage returns.
    const auto staging = checkpoints.parent_path() / STAGING;
    const auto own = co_await net::run_blocking([&] { return d.index.open_upload_stage(staging); });
    // The failure is kept and rethrown later because the clean-up uses co_await, which C++ forbids
    // inside a catch block.
    std::exception_ptr failure;
    std::optional<net::Response> answer;
    try {
        answer = co_await install(req, d, name, kind, staging, own);
    } catch (...) {
        failure = std::current_exception();
    }
    // The staging folder goes on every outcome, behind the answer. A body
    // left unread closes the connection after the answer.
    d.index.drop_upload_stage(co_await asio::this_coro::executor, own);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*answer);
}

Json upload_kind_schema() {
    Json s = net::schema::one_of(UPLOAD_KINDS);
    // UPLOAD_KINDS lists real folders only, so "auto" has to be added here; upload_model likewise
    // tests for it separately.
    auto& kinds = s.as_object()["enum"].as_array();
    kinds.insert(kinds.begin(), "auto");
    return net::schema::with_default(std::move(s), "auto");
}

}  // namespace velmora::model_index::detail
