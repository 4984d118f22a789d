// The stand-in engine: speaks the image engine's HTTP and WebSocket protocol
// as the system uses it, on our own network layer, so tests and the demo run
// against a real server on a loopback port.
//
// It validates prompts against its catalogue, runs them in dependency order
// with the engine's socket events, renders real PNG pictures (deterministic
// from the seed) and serves them through /view. A test scripts it through
// script() and the calls below, and inspects what it received. Loop-only:
// every member is called on the loop the stand-in was built on, and stop()
// must have finished before the stand-in is destroyed.
#pragma once

#include "core/json.hpp"
#include "net/asio.hpp"
#include "net/headers.hpp"
#include "net/timing.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::standin {

// An answer given instead of the engine's own (set_answer).
struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// Fails a prompt with execution_error when it reaches the node whose id or
// class type is `node`.
struct ExecutionFailure {
    std::string node;
    std::string exception_message = "Stand-in failure";
    std::string exception_type = "RuntimeError";
};

// Binary previews sent with every sampler step: as the engine does (only when
// the "argv" of its system record holds a --preview-method other than
// "none", with metadata to sockets that announced support for it), never, or
// always of one kind.
enum class Previews { as_asked, off, plain, with_metadata };

// The default node classes, with the checkpoint, LoRA and VAE choices taken
// from `models` (folder -> file names).
JsonObject default_catalogue(const JsonObject& models);
// The system's own engine nodes (VelmoraKrea2Control, VelmoraKreaSteer,
// VelmoraTextGenerateStream), with the LoRA choices taken from `models`.
JsonObject velmora_node_catalogue(const JsonObject& models);
// The quantised-file loaders of the engine's GGUF node pack (UnetLoaderGGUF,
// CLIPLoaderGGUF), offering the ".gguf" files of `models`.
JsonObject gguf_node_catalogue(const JsonObject& models);
// The /object_info answer's text: the catalogue, with the default classes
// whose bounds exceed 64 bits written with their integers as Python writes them.
std::string catalogue_text(const JsonObject& catalogue);
// A text-to-image prompt of the default catalogue, saved by node "9".
Json txt2img_prompt(std::int64_t width = 64, std::int64_t height = 64, std::int64_t seed = 7);

struct Script {
    // Node classes in the engine's /object_info form; LoadImage's "image"
    // choices are filled from the uploaded input files when answered.
    JsonObject catalogue;
    JsonObject system;        // "system" of /system_stats, its "argv" the engine's command line
    JsonArray devices;        // "devices" of /system_stats; memory in bytes
    JsonObject models;        // model folder -> file names
    JsonObject folder_paths;  // answer of /internal/folder_paths
    JsonArray embeddings;
    // Answers given instead of the engine's own from the start, as
    // set_answer gives them: (method, path, answer).
    std::vector<std::tuple<std::string, std::string, CannedAnswer>> answers;
    // Files of the user folder by path ("workflows/a.json" -> bytes).
    std::map<std::string, std::string> userdata;

    int steps = 3;                        // progress events per sampler node
    net::Duration step_delay{};           // before each step
    net::Duration prompt_answer_delay{};  // before POST /prompt answers
    // Before one endpoint answers, by "<METHOD> <path>" ("POST /queue");
    // the call is recorded first.
    std::map<std::string, net::Duration> answer_delays;
    bool finish_before_answer = false;    // a prompt's events all go out before POST /prompt answers
    bool all_cached = false;              // every node reported cached: no executing or progress events
    std::optional<ExecutionFailure> failure;
    Previews previews = Previews::as_asked;
    // The catalogue also lists the system's own engine nodes, as an engine
    // that has loaded them does. Running them passes their input through.
    bool velmora_nodes = false;
    // The catalogue also lists the GGUF node pack's loaders, as an engine
    // with that pack installed does; without it ".gguf" files are offered by
    // no loader.
    bool gguf_nodes = false;
    // Texts the text outputs (PreviewAny, VelmoraTextGenerateStream) give,
    // one entry per run that has one: a text, or {"partials": [texts the
    // streaming node reports first, repeats included], "text": the result}.
    // Each is taken by the run that uses it; "stand-in text" when none is left.
    JsonArray texts;
    // Called with each partial text just before the streaming node sends it
    // (benchmarks time the relay from here).
    std::function<void(const std::string& text)> on_stream_text;

    // The catalogue, system, devices, models and folders of a small
    // text-to-image engine with one GPU.
    static Script defaults();
};

struct Call {
    std::string method;
    std::string target;  // path and query as they arrived (percent-encoded)
    net::Headers headers;
    std::string body;  // empty for picture uploads, whose bytes are in uploads()

    std::optional<std::string> header(std::string_view name) const { return net::find_header(headers, name); }
};

struct Upload {
    std::string filename;  // as sent
    std::string name;      // as stored
    std::string subfolder;
    std::string type;
    bool overwrite = false;
    std::string content_type;
    std::string data;
};

struct SocketOpen {
    std::string client_id;
    std::optional<std::string> token;  // X-Velmora-Internal of the handshake
};

class EngineStandin {
public:
    // With a token, every request and socket handshake must carry it as
    // X-Velmora-Internal (403 otherwise).
    explicit EngineStandin(asio::any_io_executor loop, std::optional<std::string> token = std::nullopt,
                           Script script = Script::defaults());
    ~EngineStandin();
    EngineStandin(const EngineStandin&) = delete;
    EngineStandin& operator=(const EngineStandin&) = delete;

    // Listens (port 0: a free one the first time, the same one after stop()).
    void start(std::uint16_t port = 0, const std::string& host = "127.0.0.1");
    // Closes every socket (1001) and stops listening; the queue waits.
    asio::awaitable<void> stop();
    // stop(), forget the queue, the running prompt and the history, start().
    asio::awaitable<void> restart();
    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    Script& script();

    // Answers every request for `method` and `path` (without query) with
    // `answer` until clear_answers().
    void set_answer(std::string method, std::string path, CannedAnswer answer);
    void clear_answers();
    // Prompts wait before their next node or step until released
    // (an interruption still ends them).
    void hold_execution();
    void release_execution();
    // POST /prompt waits before answering until released.
    void hold_prompt_answers();
    void release_prompt_answers();
    // Sockets opened from now on are not read, so their pings stay
    // unanswered, until set back.
    void mute_sockets(bool muted);
    // Closes every open socket.
    asio::awaitable<void> drop_sockets();
    // One raw message to every open socket.
    asio::awaitable<void> send_text(std::string text);
    asio::awaitable<void> send_binary(std::string bytes);

    const std::vector<Call>& calls() const;
    std::size_t count_calls(std::string_view method, std::string_view path) const;
    const std::vector<Json>& prompts() const;  // bodies of accepted POST /prompt
    const std::vector<Upload>& uploads() const;
    const std::vector<SocketOpen>& sockets_opened() const;
    std::size_t open_sockets() const;
    // A stored file (upload or rendered picture).
    std::optional<std::string> file(const std::string& type, const std::string& subfolder,
                                    const std::string& filename) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::standin
