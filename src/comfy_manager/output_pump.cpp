// Reading the engine's output: the last lines for crash reports, start-up
// milestones as "warming" progress, and the report of the engine's own end.
#include "comfy_manager/comfy_manager.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "net/url_codec.hpp"
#include "platform/child_async.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

namespace velmora::comfy_manager {
namespace asio = boost::asio;
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

constexpr std::size_t MAX_TAIL_LINES = 80;
// The longest line kept; the rest of a longer one is dropped.
constexpr std::size_t MAX_LINE_BYTES = 64 << 10;

struct Milestone {
    std::vector<std::string_view> keys;
    double progress;
    std::string_view detail;
};

const std::array<Milestone, 5>& milestones() {
    static const std::array<Milestone, 5> rows{{
        {{"total vram", "device:"}, 0.28, "Инициализация видеокарты и PyTorch…"},
        {{"pytorch version", "set vram state"}, 0.42, "Настройка видеопамяти…"},
        {{"prestartup", "adding extra search path", "checkpoint files"}, 0.58, "Подготовка модулей движка…"},
        {{"import times for custom nodes"}, 0.82, "Загрузка расширений и узлов…"},
        {{"starting server", "to see the gui go to"}, 0.95, "Запуск локального сервера движка…"},
    }};
    return rows;
}

// Lines of a pipe, each with its line feed (the last one may lack it); a
// line longer than MAX_LINE_BYTES is cut there and its rest dropped.
class LineReader {
public:
    LineReader(asio::any_io_executor ex, UniqueFd fd) : pipe_(ex, fd.release()) {}

    asio::awaitable<std::optional<std::string>> next() {
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl + 1);
                buffer_.erase(0, nl + 1);
                if (std::exchange(dropping_, false)) continue;
                co_return line;
            }
            if (dropping_) {
                buffer_.clear();
            } else if (buffer_.size() >= MAX_LINE_BYTES) {
                std::string line = buffer_.substr(0, MAX_LINE_BYTES);
                buffer_.erase(0, MAX_LINE_BYTES);
                dropping_ = true;
                co_return line;
            }
            if (eof_) {
                if (buffer_.empty()) co_return std::nullopt;
                co_return std::exchange(buffer_, {});
            }
            std::array<char, 16384> chunk;
            auto [ec, n] =
                co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::eof) {
                eof_ = true;
            } else if (ec) {
                throw boost::system::system_error(ec);
            }
            buffer_.append(chunk.data(), n);
        }
    }

private:
    asio::posix::stream_descriptor pipe_;
    std::string buffer_;
    bool dropping_ = false;
    bool eof_ = false;
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

asio::awaitable<void> ComfyManager::_pump_output(platform::ChildProcess& engine) {
    _engine_tail.clear();
    bool stream_ended = false;
    try {
        LineReader reader(co_await asio::this_coro::executor, std::move(engine.stdout_pipe));
        while (std::optional<std::string> raw = co_await reader.next()) {
            std::string line = py_rstrip(net::utf8_replace_invalid(*raw));
            if (line.empty()) continue;
            _engine_tail.push_back(line);
            if (_engine_tail.size() > MAX_TAIL_LINES) _engine_tail.pop_front();
            if (state != EngineState::starting && state != EngineState::warming) continue;
            const std::string lower = ascii_lower(line);
            for (const Milestone& row : milestones()) {
                const bool hit = std::any_of(row.keys.begin(), row.keys.end(),
                                             [&lower](std::string_view k) { return lower.find(k) != std::string::npos; });
                if (!hit) continue;
                if (!progress || row.progress > *progress)
                    co_await _set_state(EngineState::warming, std::string(row.detail), row.progress);
                break;
            }
        }
        stream_ended = true;
    } catch (const std::exception&) {
        // A cancellation (a stop) or a read error ends the reading quietly.
    }
    // The stream can close a moment before the exit is known: after its end
    // the pump waits for the exit (a stop cancels this wait).
    std::optional<int> code = engine.poll();
    if (stream_ended && !code) code = co_await platform::async_wait_exit(engine);
    if (_stopping || !code) co_return;
    log.warning("[Движок] Процесс завершился (код " + std::to_string(*code) + ")");
    co_await _set_state(EngineState::stopped, "Движок остановлен (код " + std::to_string(*code) + ")");
    if (*code == 0 || !on_crash) co_return;
    std::string tail;
    for (const auto& l : _engine_tail) tail += (tail.empty() ? "" : "\n") + l;
    try {
        co_await on_crash(*code, std::move(tail));
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
        // The crash has been reported as "stopped" already.
    }
}

}  // namespace velmora::comfy_manager
