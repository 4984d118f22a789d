// HttpClient against a loopback server: time limits, cancellation in the
// middle of a body, and answers streamed to a file or to a callback with
// their status and headers known first.
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <fstream>
#include <sstream>

#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "support/loopback_server.hpp"

namespace velmora::net {
namespace {

using test::Gate;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::tcp;
using Kind = HttpClientError::Kind;

using velmora::testing::read_file;

// Checks the HTTP client end to end by scripting both sides of a connection: a loopback handler
// decides which bytes go out and when, while a coroutine makes the request. Server and client
// share the fixture's io_context, and run drives it until the given coroutine has finished,
// handing back its result or its exception. Gates order the two sides, so a handler can hold back
// the body until the client has seen the head, or for good to leave a transfer unfinished. The
// shutdown tests build their own loop and client, because there the client must die at a chosen
// moment.
class ClientStream : public ::testing::Test {
protected:
    ClientStream() {
        // The process id and the test name keep the directories of tests running in parallel
        // apart.
        dir = std::filesystem::temp_directory_path() /
              ("velmora-netc-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterized test has a name like HeadersComeFirstThenTheFileIsWritten/truncate,
        // whose slash adds a directory level, so a plain create_directory would fail here.
        std::filesystem::create_directories(dir);
    }
    ~ClientStream() override { std::filesystem::remove_all(dir); }

    template <class T>
    T run(asio::awaitable<T> a) {
        // An awaitable can only be moved, and its body does not start before this call. What the
        // coroutine throws has to come out here, because tests catch it around run.
        return run_awaitable(io, std::move(a));
    }

    std::filesystem::path dir;
    asio::io_context io;
    // Declared after io because it takes io's executor; members are destroyed in reverse, so the
    // client goes before its loop.
    HttpClient http{io.get_executor()};
};

// A port with nothing listening on it.
std::uint16_t closed_port(asio::io_context& io) {
    // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
    // later connect to that number finds no listener.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

struct LimitCase {
    std::string_view name;
    bool listen;        // false: connect to a closed port
    bool send_partial;  // send the head and part of the body, then stall
    bool total;         // set the total limit (else the stall limit)
    Kind kind;
};

class ClientLimits : public ClientStream, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ClientLimits, EndWithTheRightKindOfError) {
    const auto& c = GetParam();
    // Never opened, so the handler stays parked with the connection open. It is declared before
    // the server because the handler holds it by reference.
    Gate never(io.get_executor());
    LoopbackServer server(io, [&](const ReceivedRequest&, tcp::socket& s) -> asio::awaitable<bool> {
        // One of the 1000 announced bytes goes out, so the client is inside the body with 999
        // still to come when the data stops.
        if (c.send_partial) co_await test::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nx");
        co_await never.wait();
        co_return false;
    });
    HttpRequest req;
    // The server exists in the closed_port row too, but the request goes elsewhere. The token in
    // the query is there for the message check below.
    req.url = c.listen ? server.url("/slow?token=s3cret")
                       : "http://127.0.0.1:" + std::to_string(closed_port(io)) + "/x?token=s3cret";
    // Far above the 300 ms and 1 s set below, so the limit under test is the one that runs out
    // first.
    req.connect_timeout = std::chrono::seconds(5);
    // One of the two limits is set per row: never_answers gets 300 ms for the whole request,
    // stalled_body gets 1 s without progress.
    if (c.total)
        req.total_timeout = std::chrono::milliseconds(300);
    else
        req.stall_timeout = std::chrono::seconds(1);
    try {
        run(http.request(req));
        // Without this, a request that succeeded would pass the test with nothing checked.
        FAIL() << "no error";
    } catch (const HttpClientError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        const std::string message = e.what();
        // The message has to name the host that failed, yet the token from the query must not show
        // up in it.
        EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ClientLimits,
                         ::testing::Values(LimitCase{"closed_port", false, false, true, Kind::connect},
                                           LimitCase{"never_answers", true, false, true, Kind::timeout},
                                           LimitCase{"stalled_body", true, true, false, Kind::timeout}),
                         [](const auto& i) { return std::string(i.param.name); });

// Head, then body in two pieces; the second waits for `gate`.
LoopbackServer gated_server(asio::io_context& io, Gate& gate) {
    // The gate is captured by reference, so the caller's gate must live as long as the server. The
    // length 11 is 5 bytes of the first piece plus 6 of the second, so the body stays incomplete
    // until the gate opens.
    return LoopbackServer(io, [&gate](const ReceivedRequest&, tcp::socket& s) -> asio::awaitable<bool> {
        co_await test::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello");
        co_await gate.wait();
        co_await test::write_text(s, " world");
        co_return true;
    });
}

// An empty before means that no file exists ahead of the transfer; after is the whole content
// expected in the end, not just the part received.
struct FileCase {
    std::string_view name;
    FileMode mode;
    std::string_view before, after;
};

class ClientToFile : public ClientStream, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ClientToFile, HeadersComeFirstThenTheFileIsWritten) {
    const auto& c = GetParam();
    Gate gate(io.get_executor());
    LoopbackServer server(io, [&gate](const ReceivedRequest&, tcp::socket& s) -> asio::awaitable<bool> {
        co_await test::write_text(s, "HTTP/1.1 200 OK\r\nX-Kind: greeting\r\nContent-Length: 11\r\n\r\n");
        co_await gate.wait();  // no body byte leaves before the client has the head
        co_await test::write_text(s, "hello world");
        co_return true;
    });
    const auto path = dir / "model.part";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the client opens the file.
    if (!c.before.empty()) std::ofstream(path, std::ios::binary) << c.before;
    HttpRequest req;
    req.url = server.url("/model");
    std::uint64_t last_progress = 0;
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // the end of this full expression. Calling run inside the same expression keeps it alive;
    // storing the awaitable and running it later would leave the captures dangling.
    const std::uint64_t written = run([&]() -> asio::awaitable<std::uint64_t> {
        HttpStream stream = co_await http.open(req);
        EXPECT_EQ(stream.status(), 200);
        // The server sent X-Kind, so this also shows that header lookup ignores letter case.
        EXPECT_EQ(stream.headers().get("x-kind"), "greeting");
        EXPECT_EQ(stream.head().url, req.url);
        // Opened only after the head was checked. If open waited for body bytes, this line would
        // not be reached and the test would hang.
        gate.open();
        co_return co_await stream.read_to_file(path, c.mode, [&](std::uint64_t n) { last_progress = n; });
    }());
    // Counts the bytes of this transfer, not the file size: in the append row the file ends up
    // with 9 + 11 = 20 bytes, and written is still 11.
    EXPECT_EQ(written, 11u);
    EXPECT_EQ(last_progress, 11u);
    EXPECT_EQ(read_file(path), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Mode, ClientToFile,
    ::testing::Values(FileCase{"truncate", FileMode::truncate, "old part", "hello world"},
                      FileCase{"append", FileMode::append, "resumed: ", "resumed: hello world"},
                      FileCase{"new_file", FileMode::append, "", "hello world"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ClientStream, AnswerWithoutBodyStillCreatesTheFile) {
    LoopbackServer server(
        io, [](const ReceivedRequest&, tcp::socket& s) { return test::write_answer(s, 200, {}, ""); });
    const auto path = dir / "empty.bin";
    HttpRequest req;
    req.url = server.url("/empty");
    const auto written = run([&]() -> asio::awaitable<std::uint64_t> {
        HttpStream stream = co_await http.open(req);
        // With no body there is no data to trigger a write, so the file has to be created
        // independently of any chunk arriving.
        co_return co_await stream.read_to_file(path, FileMode::truncate);
    }());
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ClientStream, ChunksReachTheCallbackInOrder) {
    LoopbackServer server(io, [](const ReceivedRequest&, tcp::socket& s) -> asio::awaitable<bool> {
        co_await test::write_text(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // A chunk is its size in hex, then the data: 5 covers "part" and one digit, which holds as
        // long as i stays below 10.
        for (int i = 0; i < 3; ++i) co_await test::write_text(s, "5\r\npart" + std::to_string(i) + "\r\n");
        // The chunk of size zero ends the body; without it the client would keep waiting for more.
        co_await test::write_text(s, "0\r\n\r\n");
        co_return true;
    });
    HttpRequest req;
    req.url = server.url("/chunks");
    std::string collected;  // written on the client's thread, read after the await
    run([&]() -> asio::awaitable<void> {
        HttpStream stream = co_await http.open(req);
        // Appending copies the bytes, so collected does not depend on how long the chunk's view
        // stays valid.
        co_await stream.read_chunks([&](std::string_view chunk) { collected += chunk; });
    }());
    EXPECT_EQ(collected, "part0part1part2");
}

// A type of its own lets the test tell that the callback's exception comes through unchanged and
// not wrapped in HttpClientError.
struct ShortRead : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(ClientStream, ExceptionFromTheChunkCallbackEndsTheTransfer) {
    Gate never(io.get_executor());
    // The gate stays shut after the first 5 of 11 bytes, so the transfer cannot end by completing;
    // only the exception can end it.
    LoopbackServer server = gated_server(io, never);
    HttpRequest req;
    req.url = server.url("/model");
    EXPECT_THROW(
        run([&]() -> asio::awaitable<void> {
            HttpStream stream = co_await http.open(req);
            co_await stream.read_chunks([](std::string_view) { throw ShortRead("Short range read"); });
        }()),
        ShortRead);
}

TEST_F(ClientStream, ReadAllOfAStream) {
    Gate gate(io.get_executor());
    LoopbackServer server = gated_server(io, gate);
    HttpRequest req;
    req.url = server.url("/text");
    const std::string body = run([&]() -> asio::awaitable<std::string> {
        HttpStream stream = co_await http.open(req);
        // The second piece leaves only now, so read_all has to join data that arrives after the
        // head was handed over.
        gate.open();
        co_return co_await stream.read_all();
    }());
    EXPECT_EQ(body, "hello world");
}

enum class CancelWay { stream_to_file, request_in_memory, drop_unread_stream };

struct CancelCase {
    std::string_view name;
    CancelWay way;
};

class ClientCancel : public ClientStream, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ClientCancel, MidBodyAndTheClientStaysUsable) {
    Gate never(io.get_executor());
    asio::cancellation_signal signal;
    LoopbackServer server(io, [&](const ReceivedRequest& r, tcp::socket& s) -> asio::awaitable<bool> {
        if (r.target == "/after") co_return co_await test::write_answer(s, 200, {}, "still here");
        // 65536 of 1000000 bytes are sent, enough to be in the middle of the body while the
        // transfer cannot complete.
        co_await test::write_text(
            s, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(65536, 'x'));
        // A request held in memory has no progress callback here, so the server side triggers the
        // cancellation once its part of the body is written.
        if (GetParam().way == CancelWay::request_in_memory) signal.emit(asio::cancellation_type::terminal);
        co_await never.wait();
        co_return false;
    });
    HttpRequest req;
    req.url = server.url("/big");
    const auto path = dir / "big.part";
    // Gives the kind of the HttpClientError that ended the attempt, or nullopt if none did. The
    // lambda is a named variable, so its captures outlive the coroutine.
    const auto attempt = [&]() -> asio::awaitable<std::optional<Kind>> {
        try {
            if (GetParam().way == CancelWay::request_in_memory) {
                // Spawning the request with its own slot confines the signal to it. The
                // surrounding coroutine is not cancelled and can still catch the error.
                co_await asio::co_spawn(io, http.request(req),
                                        asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
            } else {
                HttpStream stream = co_await http.open(req);
                // Returning destroys the stream with its body unread; the request to /after then
                // shows whether the client copes with that.
                if (GetParam().way == CancelWay::drop_unread_stream) co_return std::nullopt;
                // Awaited in place, so stream outlives the read. The signal fires from the
                // progress callback, which means some data has already been handled.
                co_await asio::co_spawn(
                    io,
                    stream.read_to_file(
                        path, FileMode::truncate,
                        [&](std::uint64_t) { signal.emit(asio::cancellation_type::terminal); }),
                    asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
            }
        } catch (const HttpClientError& e) {
            co_return e.kind();
        }
        co_return std::nullopt;
    };
    const auto kind = run(attempt());
    if (GetParam().way != CancelWay::drop_unread_stream) {
        EXPECT_EQ(kind, Kind::cancelled);
    }
    // Goes through the same client, so a connection left in a bad state by the cancelled transfer
    // would show here.
    HttpRequest after;
    after.url = server.url("/after");
    EXPECT_EQ(run(http.request(after)).body, "still here");
}

INSTANTIATE_TEST_SUITE_P(Cancel, ClientCancel,
                         ::testing::Values(CancelCase{"stream_to_file", CancelWay::stream_to_file},
                                           CancelCase{"request_in_memory", CancelWay::request_in_memory},
                                           CancelCase{"drop_unread_stream", CancelWay::drop_unread_stream}),
                         [](const auto& i) { return std::string(i.param.name); });

// Does not build on ClientStream, whose client lives as long as the fixture; here the client must
// go while the loop still exists.
class ClientShutdown : public ::testing::TestWithParam<bool> {};

// The client goes first; its running request ends as cancelled if the loop
// still runs, or is let go of without a leak if the loop is torn down first.
TEST_P(ClientShutdown, DestroyingTheClientEndsWhatIsRunning) {
    const bool loop_keeps_running = GetParam();
    asio::io_context io;
    // arrived tells that the request has reached the server, never keeps it unanswered, and
    // finished tells that the client's coroutine has seen the end.
    Gate arrived(io.get_executor()), never(io.get_executor()), finished(io.get_executor());
    LoopbackServer server(io, [&](const ReceivedRequest&, tcp::socket&) -> asio::awaitable<bool> {
        arrived.open();
        co_await never.wait();
        co_return false;
    });
    auto http = std::make_unique<HttpClient>(io.get_executor());
    std::optional<Kind> kind;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HttpRequest req;
            req.url = server.url("/slow");
            try {
                co_await http->request(req);
            } catch (const HttpClientError& e) {
                kind = e.kind();
            }
            // Placed after the try block, so it opens whether the request failed or returned, and
            // the wait below cannot hang on a missing error.
            finished.open();
        },
        asio::detached);
    // Runs the loop until the request is in flight; destroying the client earlier could miss the
    // case under test.
    run_awaitable(io, arrived.wait());
    http.reset();
    // In the other case nothing runs the loop again, and io drops the suspended coroutines when it
    // is destroyed at the end of the test.
    if (loop_keeps_running) {
        run_awaitable(io, finished.wait());
        EXPECT_EQ(kind, Kind::cancelled);
    }
}

INSTANTIATE_TEST_SUITE_P(Shutdown, ClientShutdown, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "loop_keeps_running" : "loop_torn_down"; });

}  // namespace
}  // namespace velmora::net
