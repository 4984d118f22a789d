// A whole hub repository into the hub's local cache, laid out as the hub's
// own client leaves it: snapshots/<sha>/<file> and refs/main.
#include "downloads/downloads.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/py.hpp"
#include "downloads/relative_name.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"

#include <algorithm>
#include <system_error>

namespace velmora::downloads {

namespace fs = std::filesystem;

namespace {

// A member turned into text: missing, null or empty gives "".
std::string text_of(const JsonObject& o, std::string_view key) {
    const Json* v = o.if_contains(key);
    if (!v || v->is_null()) return "";
    return py_str(*v);
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The configuration files, then one weight layout; shards after their index
// file's place is taken by them, the index last, so that an interrupted set
// of shards never looks installed.
std::vector<std::string> wanted_files(const std::vector<std::string>& names) {
    // Names config.json, model-00002-of-00002.safetensors, model-00001-of-00002.safetensors and
    // model.safetensors.index.json give config.json, shard 1, shard 2, then the index. With a
    // model.safetensors in the list as well, the shards and the index are left out.
    std::vector<std::string> want;
    for (const std::string_view config : {"config.json", "preprocessor_config.json"})
        if (listed(names, config)) want.emplace_back(config);
    if (listed(names, "model.safetensors")) {
        want.emplace_back("model.safetensors");
    } else if (listed(names, "model.safetensors.index.json")) {
        std::vector<std::string> shards;
        // A shard inside a subfolder is passed over, as only names without '/' belong to the
        // layout at the repository's root.
        for (const auto& n : names)
            if (n.starts_with("model-") && n.ends_with(".safetensors") && n.find('/') == std::string::npos)
                shards.push_back(n);
        std::sort(shards.begin(), shards.end());
        want.insert(want.end(), shards.begin(), shards.end());
        want.emplace_back("model.safetensors.index.json");
    } else if (listed(names, "pytorch_model.bin")) {
        want.emplace_back("pytorch_model.bin");
    }
    return want;
}

bool is_weight_file(std::string_view name) { return name == "model.safetensors" || name == "pytorch_model.bin"; }

}  // namespace

// Asks the hub for the file list, then fetches the wanted files one after another through
// _fetch_part, each into snapshots/<sha>. done_base carries the bytes of the files in place from
// one fetch to the next. A throw leaves the files already moved into place, and a later run on the
// same sha skips them.
asio::awaitable<void> Downloads::_download_hf_repo(std::string repo_id, catalog::File f,
                                                   std::shared_ptr<Download> dl, std::string key) {
    const auto finish = [&dl] {
        dl->finished = true;
        dl->status = "done";
        dl->speed = 0;
    };
    if (co_await net::run_blocking([&repo_id] { return model_paths::hf_repo_installed(repo_id); })) {
        // Nothing is measured here: the record shows the catalog's size as both done and total.
        dl->done = dl->total = f.size;
        finish();
        co_return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // The token is looked up once, for the repository's address, and the same headers go with the
    // list request and with each file.
    if (const auto tok = token(hub + "/" + repo_id); tok && !tok->empty())
        headers.emplace_back("Authorization", "Bearer " + *tok);

    net::HttpRequest meta;
    meta.url = hub + "/api/models/" + repo_id;
    meta.headers = headers;
    meta.user_agent = std::string(USER_AGENT);
    meta.stall_timeout = stall_timeout;
    const net::HttpResponse answer = co_await http_.request(std::move(meta));
    if (answer.status != 200)
        throw DownloadRefused("Hugging Face API HTTP " + std::to_string(answer.status) + " (" + repo_id +
                              ")");
    const Json body = parse(answer.body);
    if (!body.is_object())
        throw std::runtime_error("Hugging Face API: the answer is not a JSON object (" + repo_id + ")");
    const JsonObject& info = body.get_object();
    std::string sha = text_of(info, "sha");
    // Without a sha in the answer the branch name takes its place, both as the snapshot folder and
    // in the file addresses.
    if (sha.empty()) sha = "main";
    std::vector<std::string> names;
    if (const Json* siblings = info.if_contains("siblings"); siblings && siblings->is_array())
        for (const Json& s : siblings->get_array())
            if (s.is_object()) names.push_back(text_of(s.get_object(), "rfilename"));

    const std::vector<std::string> want = wanted_files(names);
    if (want.empty()) throw std::runtime_error("В репозитории " + repo_id + " не найдены веса модели");
    // The sha becomes a single folder name below snapshots and a part of each address, so a
    // separator in it is refused. This and the name check below come before the first folder is
    // created, so a refused answer leaves nothing on disk.
    if (!plain_relative_name(sha) || sha.find('/') != std::string::npos || sha.find('\\') != std::string::npos)
        throw std::runtime_error("Недопустимый идентификатор снимка репозитория " + repo_id + ": " + sha);
    for (const auto& name : want)
        if (!plain_relative_name(name))
            throw std::runtime_error("Недопустимое имя файла в репозитории " + repo_id + ": " + name);

    const fs::path repo_dir = model_paths::hf_repo_dir(repo_id);
    const fs::path snapshot = repo_dir / "snapshots" / sha;
    const fs::path refs = repo_dir / "refs";
    const std::int64_t size = f.size;
    const std::string label = f.name;
    // The lambda borrows locals by reference, which holds because the coroutine stays suspended
    // until it has run. A catalog size of 0 skips the check here; _fetch_part still checks each
    // file against its own length.
    co_await net::run_blocking([&] {
        fs::create_directories(snapshot);
        fs::create_directories(refs);
        if (size > 0) _ensure_disk_space(snapshot, size, label, free_space);
    });
    dl->total = f.size;
    dl->done = 0;
    std::int64_t done_base = 0;
    // One baseline serves the whole repository: _fetch_part hands it back updated, so the speed
    // runs on across file borders.
    SpeedBaseline rate{Clock::monotonic(), 0};

    for (const std::string& name : want) {
        const fs::path dest = snapshot / name;
        // A regular file under its final name counts as finished, whatever its size, because a
        // transfer works on the ".part" file and renames it only at the end.
        const auto present = co_await net::run_blocking([&dest]() -> std::optional<std::int64_t> {
            fs::create_directories(dest.parent_path());
            std::error_code ec;
            if (!fs::is_regular_file(dest, ec)) return std::nullopt;
            return static_cast<std::int64_t>(fs::file_size(dest));
        });
        if (present) {
            // Files already present count towards the record, so a resumed repository starts from
            // their sum and not from 0.
            done_base += *present;
            dl->done = done_base;
            continue;
        }
        PartFetch p{.url = hub + "/" + repo_id + "/resolve/" + sha + "/" + name,
                    .headers = headers,
                    .dest = dest,
                    .label = name,
                    .dl = dl,
                    .key = key,
                    .done_base = done_base};
        p.refusal = [&name](int status) { return "HTTP " + std::to_string(status) + " (" + name + ")"; };
        // Raises the total when a weight file proves larger than the catalog said, and never
        // lowers it. With done_base 1000, start 200 and length 800 the total becomes at least
        // 2000. Shards are no weight files here, so a sharded set keeps the catalog's total.
        p.on_length = [&dl, &name, done_base](std::int64_t start, std::int64_t length) {
            if (is_weight_file(name) && length > 0) dl->total = std::max(dl->total, done_base + start + length);
        };
        p.fresh_baseline = false;
        const PartFetchResult r = co_await _fetch_part(std::move(p), rate);
        // r.size is the whole file, including bytes an earlier run had left in the partial file.
        done_base += r.size;
        dl->done = done_base;
    }
    // Written last, so that refs/main names this snapshot only after its wanted files are in
    // place.
    co_await net::run_blocking([&refs, &sha] { atomic_write_bytes(refs / "main", sha); });
    finish();
}

}  // namespace velmora::downloads
