// The curl thread: one multi handle, a command queue fed by the event loop,
// and the life of each transfer from its first hop to the message that tells
// the loop how it ended. Redirects are followed here, hop by hop, so that a
// request's own headers go only to the origin they were meant for (curl
// would send them on to any host a redirect names).
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "net/http_client_transfer.hpp"

namespace velmora::net::detail {

namespace {

void init_curl_once() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("libcurl failed to start: ") + curl_easy_strerror(rc));
}

// The method of the next hop: a 303 and, as browsers do, a 301 or 302 after a
// POST turn the request into a GET without a body.
bool drops_body(long status, const std::string& method) {
    if (method == "HEAD") return false;
    return status == 303 || ((status == 301 || status == 302) && method == "POST");
}

// Sets aside the disk space of a body of known length after what the file
// holds, so that writing it needs no allocation on the way. Best effort: a
// file system without the call, or a full one, shows in the writes as before.
void reserve_body_space(Transfer& t) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
    const int fd = ::fileno(t.c.file);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(length));
}

std::exception_ptr open_file(Transfer& t) {
    auto& c = t.c;
    c.file = std::fopen(c.sink.path.c_str(), c.sink.mode == FileMode::append ? "ab" : "wb");
    if (c.file) {
        // Each piece goes to the file in one write, straight from curl's
        // buffer.
        std::setvbuf(c.file, nullptr, _IONBF, 0);
        reserve_body_space(t);
        return nullptr;
    }
    return std::make_exception_ptr(
        client_error(t, HttpClientError::Kind::other,
                     "Could not open " + c.sink.path.string() + ": " + std::strerror(errno)));
}

}  // namespace

CurlWorker::CurlWorker() {
    init_curl_once();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("libcurl could not create its multi handle");
    thread_ = std::thread([this] { run(); });
}

CurlWorker::~CurlWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

void CurlWorker::push(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void CurlWorker::submit(std::shared_ptr<Transfer> t, SinkSpec sink) {
    push([this, t = std::move(t), sink = std::move(sink)]() mutable {
        t->c.sink = std::move(sink);
        start(t);
    });
}

void CurlWorker::set_sink(std::shared_ptr<Transfer> t, SinkSpec sink) {
    push([this, t = std::move(t), sink = std::move(sink)]() mutable { apply_sink(t, std::move(sink)); });
}

void CurlWorker::cancel(std::shared_ptr<Transfer> t) {
    push([this, t = std::move(t)] {
        if (!t->c.finished)
            finish(t, std::make_exception_ptr(
                          client_error(*t, HttpClientError::Kind::cancelled, "Request cancelled")));
    });
}

void CurlWorker::run() {
    for (;;) {
        std::vector<std::function<void()>> commands;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
            stop = stop_;
        }
        for (auto& command : commands) command();
        if (stop) break;
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            const CURLcode code = msg->data.result;
            void* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            const auto found = active_.find(static_cast<Transfer*>(raw));
            if (found != active_.end()) hop_done(std::shared_ptr<Transfer>(found->second), code);
        }
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    while (!active_.empty()) {
        const auto t = active_.begin()->second;
        finish(t, std::make_exception_ptr(
                      client_error(*t, HttpClientError::Kind::cancelled, "Request cancelled")));
    }
}

void CurlWorker::start(const std::shared_ptr<Transfer>& t) {
    auto& c = t->c;
    c.url = t->request.url;
    c.method = t->request.method;
    c.started = std::chrono::steady_clock::now();
    c.easy = curl_easy_init();
    active_.emplace(t.get(), t);
    if (!c.easy) {
        finish(t, std::make_exception_ptr(client_error(*t, HttpClientError::Kind::other, "Out of memory")));
        return;
    }
    begin_hop(t);
}

void CurlWorker::begin_hop(const std::shared_ptr<Transfer>& t) {
    if (const CURLcode rc = configure(*t); rc != CURLE_OK) {
        finish(t, curl_error(*t, rc));
        return;
    }
    if (curl_multi_add_handle(multi_, t->c.easy) != CURLM_OK)
        finish(t, std::make_exception_ptr(
                      client_error(*t, HttpClientError::Kind::other, "Could not start request")));
}

void CurlWorker::hop_done(const std::shared_ptr<Transfer>& t, CURLcode code) {
    auto& c = t->c;
    if (code != CURLE_OK) {
        finish(t, curl_error(*t, code));
        return;
    }
    // curl resolves the Location against this hop's address.
    char* location = nullptr;
    curl_easy_getinfo(c.easy, CURLINFO_REDIRECT_URL, &location);
    if (c.body != Transfer::CurlSide::Body::discard || !location) {
        finish(t, nullptr);
        return;
    }
    if (c.redirects >= t->request.max_redirects) {
        finish(t, curl_error(*t, CURLE_TOO_MANY_REDIRECTS));
        return;
    }
    const std::string next = location;
    curl_multi_remove_handle(multi_, c.easy);
    if (drops_body(c.status, c.method)) {
        c.method = "GET";
        c.send_body = false;
    }
    // Compared with the first address, as curl does for credentials.
    c.send_custom_headers = same_origin(t->request.url, next);
    c.url = next;
    ++c.redirects;
    curl_mime_free(c.mime);
    c.mime = nullptr;
    curl_easy_reset(c.easy);
    begin_hop(t);
}

void CurlWorker::apply_sink(const std::shared_ptr<Transfer>& t, SinkSpec sink) {
    auto& c = t->c;
    c.sink = std::move(sink);
    if (c.finished) {
        // The answer had no body, or the transfer failed while the loop chose.
        std::exception_ptr error = c.result;
        if (!error && c.sink.kind == SinkKind::file) {
            error = open_file(*t);
            if (!error) std::fclose(c.file);
            c.file = nullptr;
        }
        asio::post(t->loop, Outcome(t, error, std::nullopt, {}, true));
        return;
    }
    if (c.sink.kind == SinkKind::file) {
        if (auto error = open_file(*t)) {
            finish(t, error);
            return;
        }
    }
    // Unpausing may deliver the held-back data at once, through on_write.
    if (const CURLcode rc = curl_easy_pause(c.easy, CURLPAUSE_CONT); rc != CURLE_OK)
        finish(t, curl_error(*t, rc));
}

void CurlWorker::finish(const std::shared_ptr<Transfer>& t, std::exception_ptr error) {
    auto& c = t->c;
    std::optional<HttpResponse> head;
    if (!error && !c.head_posted) {
        head = take_head(*t);
        c.head_posted = true;
    }
    if (c.file) {
        if (std::fclose(c.file) != 0 && !error)
            error = std::make_exception_ptr(
                client_error(*t, HttpClientError::Kind::other,
                             "Could not write " + c.sink.path.string() + ": " + std::strerror(errno)));
        c.file = nullptr;
    }
    if (c.easy) {
        curl_multi_remove_handle(multi_, c.easy);
        curl_easy_cleanup(c.easy);
        c.easy = nullptr;
    }
    curl_mime_free(c.mime);
    c.mime = nullptr;
    curl_slist_free_all(c.header_list);
    c.header_list = nullptr;
    curl_slist_free_all(c.connect_to_list);
    c.connect_to_list = nullptr;
    c.finished = true;
    c.result = error;
    asio::post(t->loop,
               Outcome(t, error, std::move(head), std::move(c.memory), c.sink.kind != SinkKind::pending));
    active_.erase(t.get());
}

}  // namespace velmora::net::detail
