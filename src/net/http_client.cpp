// The event-loop half of the HTTP client: submitting transfers, suspending
// the awaiting coroutine, and resuming it when the curl thread reports back.
#include "net/http_client.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>

#include "net/headers.hpp"
#include "net/http_client_transfer.hpp"

namespace velmora::net {

namespace {

bool is_token_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

using detail::SinkKind;
using detail::SinkSpec;
using detail::Transfer;

SinkSpec sink_of(SinkKind kind) {
    SinkSpec sink;
    sink.kind = kind;
    return sink;
}

// Suspends the caller until the transfer reaches the awaited step (its head,
// or its end); `start` sends the command that gets it there. Cancelling the
// caller cancels the transfer, whose end then reports the cancellation.
asio::awaitable<void> await_transfer(const std::shared_ptr<Transfer>& t, bool want_head,
                                     const std::function<void()>& start) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&t, want_head, &start](auto handler) {
            auto& l = t->l;
            assert(!l.waiter && "one read at a time");
            // Stored before start() runs, so the outcome finds a waiter to resume.
            l.waiter.emplace(std::move(handler));
            // The type-erased handler proxies the caller's slot; listen on its own.
            l.slot = l.waiter->get_cancellation_slot();
            if (l.slot.is_connected()) {
                l.slot.assign([t = t](asio::cancellation_type type) {
                    if (type != asio::cancellation_type::none) t->cancel();
                });
            }
            // Tells head_arrived() and finished() which step this wait is for, so it must be set
            // before the command goes out.
            l.want_head = want_head;
            start();
        },
        asio::use_awaitable);
}

// Sends the body's destination to the curl thread, which then lets the body flow.
void choose_sink(const std::shared_ptr<Transfer>& t, SinkSpec sink) {
    // The weak reference fails to lock once the client is gone. No worker can answer then, so a
    // cancelled outcome is posted to the loop instead, marked as sink applied because finished()
    // would otherwise leave the reader waiting.
    if (const auto worker = t->worker.lock()) return worker->set_sink(t, std::move(sink));
    const auto stopped =
        std::make_exception_ptr(HttpClientError(HttpClientError::Kind::cancelled, "HTTP client stopped"));
    asio::post(t->loop, detail::Outcome(t, stopped, std::nullopt, {}, true));
}

// Runs before the reader's first suspension, so a second read throws even while the first is still
// waiting.
void take_body(Transfer& t) {
    if (t.l.body_taken) throw std::logic_error("the body of an HTTP answer can be read only once");
    t.l.body_taken = true;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::append_to_last(std::string_view more) {
    if (fields_.empty()) return;
    auto& value = fields_.back().second;
    // One space stands for the fold: "a" continued by "b" gives "a b", while an empty side adds
    // none.
    if (!value.empty() && !more.empty()) value += ' ';
    value += more;
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    // Searched from the back so that the latest duplicate wins, unlike find_header(), which
    // returns the first.
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
        if (iequals(it->first, name)) return it->second;
    }
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : fields_) {
        if (iequals(field, name)) values.push_back(value);
    }
    return values;
}

void check_header_field(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
        throw std::invalid_argument("invalid HTTP header name");
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it. The
    // message names the field but leaves out its value.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw std::invalid_argument("HTTP header value holds a line break or NUL: " + std::string(name));
}

namespace detail {

// The waiter is emptied before the dispatch, because dispatch may resume the coroutine at once and
// its next read must find no waiter. Without a waiter the call does nothing, as when a transfer
// ends between open() and a read.
void Transfer::complete(std::exception_ptr error) {
    if (!l.waiter) return;
    auto handler = std::move(*l.waiter);
    l.waiter.reset();
    if (l.slot.is_connected()) l.slot.clear();
    l.slot = {};
    const auto executor = asio::get_associated_executor(handler, loop);
    asio::dispatch(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
}

void Transfer::head_arrived(HttpResponse arrived) {
    l.head = std::move(arrived);
    if (l.want_head) complete(nullptr);
}

// Stores the end of the transfer, then wakes the waiter in two cases: open() still wants its head,
// or the chosen sink has been applied. Otherwise the results are only kept.
void Transfer::finished(std::exception_ptr error, std::optional<HttpResponse> arrived, std::string body,
                        bool sink_applied) {
    l.done = true;
    // A progress callback that threw has cancelled the transfer itself, so its exception replaces
    // the cancellation error.
    if (l.callback_error) error = l.callback_error;
    if (arrived) l.head = std::move(*arrived);
    l.body = std::move(body);
    if (l.want_head || sink_applied) complete(error);
}

// Drops the waiter without calling it. `done` is set first, so a stream destroyed along with the
// handler does not try to cancel.
void Transfer::abandon() {
    l.done = true;
    if (l.slot.is_connected()) l.slot.clear();
    l.slot = {};
    l.waiter.reset();
}

// Only asks the worker; the waiter stays until the outcome arrives.
void Transfer::cancel() {
    if (const auto w = worker.lock()) w->cancel(shared_from_this());
}

// Passes on the count as it stands now, which may cover several pieces. Reports that reach the
// loop after the end or after a callback error are dropped.
void Transfer::report_progress() {
    if (l.done || !l.progress || l.callback_error) return;
    try {
        l.progress(received.load());
    } catch (...) {
        l.callback_error = std::current_exception();
        cancel();
    }
}

}  // namespace detail

HttpClient::HttpClient(asio::any_io_executor loop)
    : loop_(std::move(loop)), worker_(std::make_shared<detail::CurlWorker>()) {}

HttpClient::~HttpClient() = default;

namespace {

std::shared_ptr<Transfer> make_transfer(const std::shared_ptr<detail::CurlWorker>& worker,
                                        const asio::any_io_executor& loop, HttpRequest request) {
    for (const auto& [name, value] : request.headers) check_header_field(name, value);
    check_header_field("User-Agent", request.user_agent);
    return std::make_shared<Transfer>(worker, loop, std::move(request));
}

}  // namespace

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request) {
    auto t = make_transfer(worker_, loop_, std::move(request));
    t->l.body_taken = true;
    co_await await_transfer(t, false, [&] { worker_->submit(t, SinkSpec{}); });
    HttpResponse response = std::move(t->l.head);
    response.body = std::move(t->l.body);
    co_return response;
}

asio::awaitable<HttpStream> HttpClient::open(HttpRequest request) {
    auto t = make_transfer(worker_, loop_, std::move(request));
    // A transfer that fails before its head also ends this wait, by an exception, and no stream is
    // made.
    co_await await_transfer(t, true, [&] { worker_->submit(t, sink_of(SinkKind::pending)); });
    co_return HttpStream(std::move(t));
}

HttpStream::HttpStream(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

HttpStream::HttpStream(HttpStream&&) noexcept = default;

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        // Takes over the old transfer, and its destructor cancels it if still running. The
        // self-assignment test keeps a stream from cancelling its own transfer.
        HttpStream dropped(std::move(*this));
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

HttpStream::~HttpStream() {
    if (transfer_ && !transfer_->l.done) transfer_->cancel();
}

const HttpResponse& HttpStream::head() const {
    return transfer_->l.head;
}

asio::awaitable<std::string> HttpStream::read_all() {
    // A reference of its own keeps the transfer alive if the stream is moved or destroyed during
    // the wait.
    const auto t = transfer_;
    take_body(*t);
    co_await await_transfer(t, false, [&] { choose_sink(t, sink_of(SinkKind::memory)); });
    co_return std::move(t->l.body);
}

asio::awaitable<std::uint64_t> HttpStream::read_to_file(std::filesystem::path path, FileMode mode,
                                                        ProgressFn on_progress) {
    const auto t = transfer_;
    take_body(*t);
    SinkSpec sink = sink_of(SinkKind::file);
    sink.path = std::move(path);
    sink.mode = mode;
    // Must come before on_progress is moved from.
    sink.report_progress = bool(on_progress);
    t->l.progress = std::move(on_progress);
    co_await await_transfer(t, false, [&] { choose_sink(t, std::move(sink)); });
    // Counts this answer only: appending 100 bytes to a file of 900 returns 100.
    co_return t->received.load();
}

asio::awaitable<std::uint64_t> HttpStream::read_chunks(ChunkFn on_chunk, ProgressFn on_progress) {
    const auto t = transfer_;
    take_body(*t);
    SinkSpec sink = sink_of(SinkKind::chunks);
    sink.on_chunk = std::move(on_chunk);
    sink.report_progress = bool(on_progress);
    // Set before the sink is chosen, since reports can follow as soon as the body flows.
    t->l.progress = std::move(on_progress);
    co_await await_transfer(t, false, [&] { choose_sink(t, std::move(sink)); });
    co_return t->received.load();
}

}  // namespace velmora::net
