/*
 * Produces a ZIP as a stream. For each entry the worker pool reads a piece and feeds it to one
 * shared ZipWriter, then the coroutine takes the finished bytes and awaits their sending before
 * the next piece is read. A slow client thus slows the reading and memory stays bounded. An
 * exception leaves the producer before zip.finish(), so the archive stays incomplete.
 */
#include "library/routes/zip_stream.hpp"

#include "core/clock.hpp"
#include "library/routes/zip_writer.hpp"
#include "net/loop.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace velmora::library {

namespace {

// 1 MiB, the most file data read in one trip to the pool.
constexpr std::size_t READ_PIECE = 1u << 20;

// Closes its file on destruction, also when an exception ends the stream. `left` counts down from
// `size`.
struct OpenFile {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
    std::uint64_t size = 0;
    std::uint64_t left = 0;
};

}  // namespace

// The coroutine reads `entries` from the closure, so the returned producer must outlive its run.
net::StreamProducer zip_stream(std::vector<ZipSource> entries) {
    return [entries = std::move(entries)](net::StreamWriter& out) -> boost::asio::awaitable<void> {
        ZipWriter zip;
        for (const auto& entry : entries) {
            if (entry.text) {
                co_await net::run_blocking([&] {
                    zip.begin_entry(entry.name, entry.text->size(), static_cast<std::time_t>(Clock::now()));
                    zip.write(*entry.text);
                    zip.end_entry();
                });
                if (std::string bytes = zip.take(); !bytes.empty()) co_await out.write(std::move(bytes));
                continue;
            }
            OpenFile f;
            co_await net::run_blocking([&] {
                f.file.reset(std::fopen(entry.file.c_str(), "rb"));
                struct stat st {};
                // Asks the open handle, not the path, so size and time belong to the file being
                // read.
                if (!f.file || fstat(fileno(f.file.get()), &st) != 0)
                    throw std::runtime_error("Cannot read " + entry.file.string());
                f.size = f.left = static_cast<std::uint64_t>(st.st_size);
                zip.begin_entry(entry.name, f.size, st.st_mtime);
            });
            for (bool done = false; !done;) {
                done = co_await net::run_blocking([&] {
                    // 2.5 MiB gives pieces of 1, 1 and 0.5 MiB. An empty file gives one empty
                    // piece, and its entry is still ended.
                    std::string piece(std::min<std::uint64_t>(f.left, READ_PIECE), '\0');
                    if (std::fread(piece.data(), 1, piece.size(), f.file.get()) != piece.size())
                        throw std::runtime_error("Cannot read " + entry.file.string());
                    f.left -= piece.size();
                    zip.write(piece);
                    if (f.left > 0) return false;
                    // The entry was begun with a fixed size, so one more readable byte means it no
                    // longer matches.
                    if (std::fgetc(f.file.get()) != EOF)
                        throw std::runtime_error(entry.file.string() + " grew");
                    zip.end_entry();
                    return true;
                });
                if (std::string bytes = zip.take(); !bytes.empty()) co_await out.write(std::move(bytes));
            }
        }
        co_await net::run_blocking([&] { zip.finish(); });
        co_await out.write(zip.take());
    };
}

}  // namespace velmora::library
