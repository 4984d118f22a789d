// Private to the HTTP client: one request's state, shared between the curl
// thread (CurlWorker) and the event loop (HttpClient, HttpStream). Each half
// of the state is touched by one thread only; they hand over through posted
// functions, plus two atomics for progress.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "net/http_client.hpp"

namespace velmora::net::detail {

// curl's read size for bodies bound for a file or stream, in bytes.
inline constexpr long DOWNLOAD_BUFFER = 128L * 1024;

enum class SinkKind { pending, memory, file, chunks };

// Where a body goes; chosen on the loop, applied on the curl thread.
struct SinkSpec {
    SinkKind kind = SinkKind::memory;
    std::filesystem::path path;
    FileMode mode = FileMode::truncate;
    ChunkFn on_chunk;
    bool report_progress = false;
};

struct Transfer : std::enable_shared_from_this<Transfer> {
    Transfer(std::weak_ptr<CurlWorker> w, asio::any_io_executor l, HttpRequest r)
        : worker(std::move(w)), loop(std::move(l)), request(std::move(r)) {}

    const std::weak_ptr<CurlWorker> worker;  // gone once the client is destroyed
    const asio::any_io_executor loop;
    const HttpRequest request;

    // Curl thread only.
    struct CurlSide {
        CURL* easy = nullptr;
        curl_slist* header_list = nullptr;
        curl_slist* connect_to_list = nullptr;
        curl_mime* mime = nullptr;
        std::string url;     // this hop's address
        std::string method;  // this hop's method (a 303 turns it into GET)
        bool send_body = true;
        bool send_custom_headers = true;
        int redirects = 0;
        std::chrono::steady_clock::time_point started;
        int status = 0;       // of the answer being received
        HttpHeaders headers;  // of the answer being received
        std::size_t header_bytes = 0;
        bool headers_too_large = false;
        enum class Body { unknown, discard, deliver } body = Body::unknown;
        bool head_posted = false;
        bool finished = false;
        std::exception_ptr result;  // the outcome, once finished
        SinkSpec sink;
        std::string memory;
        std::FILE* file = nullptr;
        std::exception_ptr sink_error;
        char error_buffer[CURL_ERROR_SIZE] = {};
    } c;

    std::atomic<std::uint64_t> received{0};  // body bytes taken by the sink
    std::atomic<bool> progress_posted{false};

    // Event loop only.
    struct LoopSide {
        std::optional<asio::any_completion_handler<void(std::exception_ptr)>> waiter;
        asio::cancellation_slot slot;
        bool want_head = false;
        bool done = false;
        bool body_taken = false;
        HttpResponse head;
        std::string body;
        ProgressFn progress;
        std::exception_ptr callback_error;  // thrown by `progress`
    } l;

    // Loop-side reactions to what the curl thread posts (http_client.cpp).
    void head_arrived(HttpResponse head);
    // `sink_applied`: the end came after the loop chose a sink, so it ends a
    // body read; an earlier end only settles a wait for the head.
    void finished(std::exception_ptr error, std::optional<HttpResponse> head, std::string body,
                  bool sink_applied);
    void report_progress();
    void complete(std::exception_ptr error);
    // The loop was torn down before the end reached it: let go of the waiting
    // coroutine, whose frame keeps this transfer alive as it keeps the frame.
    void abandon();
    void cancel();  // on the loop; nothing when the client is gone
};

// A transfer's end on its way to the loop, posted by the curl thread.
class Outcome {
public:
    Outcome(std::shared_ptr<Transfer> t, std::exception_ptr error, std::optional<HttpResponse> head,
            std::string body, bool sink_applied)
        : t_(std::move(t)),
          error_(std::move(error)),
          head_(std::move(head)),
          body_(std::move(body)),
          sink_applied_(sink_applied) {}
    Outcome(Outcome&&) = default;
    Outcome& operator=(Outcome&&) = delete;
    ~Outcome() {
        if (t_) t_->abandon();
    }
    void operator()() {
        const auto t = std::move(t_);
        t->finished(error_, std::move(head_), std::move(body_), sink_applied_);
    }

private:
    std::shared_ptr<Transfer> t_;
    std::exception_ptr error_;
    std::optional<HttpResponse> head_;
    std::string body_;
    bool sink_applied_;
};

// Helpers of the curl thread (http_client_setup.cpp, http_client_errors.cpp).
CURLcode configure(Transfer& t);  // every option of the current hop
HttpResponse take_head(Transfer& t);
HttpClientError client_error(const Transfer& t, HttpClientError::Kind kind, std::string_view what);
std::exception_ptr curl_error(const Transfer& t, CURLcode code);
bool same_origin(const std::string& a, const std::string& b);

// The curl thread and its multi handle (http_client_worker.cpp). Its public
// calls are made on the loop; each queues a command and wakes the thread.
class CurlWorker {
public:
    CurlWorker();
    ~CurlWorker();
    CurlWorker(const CurlWorker&) = delete;
    CurlWorker& operator=(const CurlWorker&) = delete;

    void submit(std::shared_ptr<Transfer> t, SinkSpec sink);
    void set_sink(std::shared_ptr<Transfer> t, SinkSpec sink);
    void cancel(std::shared_ptr<Transfer> t);

private:
    void push(std::function<void()> command);
    void run();
    void start(const std::shared_ptr<Transfer>& t);
    void begin_hop(const std::shared_ptr<Transfer>& t);
    void hop_done(const std::shared_ptr<Transfer>& t, CURLcode code);
    void apply_sink(const std::shared_ptr<Transfer>& t, SinkSpec sink);
    void finish(const std::shared_ptr<Transfer>& t, std::exception_ptr error);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    bool stop_ = false;
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;  // curl thread only
    std::thread thread_;
};

}  // namespace velmora::net::detail
