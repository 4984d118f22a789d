// The LoRA dataset's figures, over loopback through the real routes:
//   0. a photo-sized 2048² JPEG of about 3.2 MB (made here: a photo-like
//      picture of smooth light, texture and fine grain) uploaded to the
//      library (POST /api/library/upload) and added to the dataset (POST
//      /api/lora/images), each `runs` times, medians in ms, beside Pillow's
//      least work for the same file in the same run (/usr/bin/python3 with
//      python3-pil: decode, then PNG at zlib level 1), with the PNGs' sizes;
//   1. the library's own add of `count` pictures of side² (one add() each,
//      as its upload route does), in seconds;
//   2. the same pictures taken into the dataset from the library in one
//      POST /api/lora/images, "library_ids" parts (decoded, stored again as PNG,
//      thumbnail, dataset.json), in seconds;
//   3. GET /api/lora/export of those pictures, read to its end, in MB/s,
//      beside a plain read of the same files;
//   4. get_image over POST /mcp (max_side 1024, one keep-alive connection),
//      median and 90th percentile in ms.
// The pictures are generated-looking: smooth colour fields with fine noise,
// which compress about as badly as real diffusion output. Everything lies in
// a temporary folder that is removed at the end (about 20 MB per picture at
// 2048², while it runs).
//
//     bench_lora [count=500] [side=2048] [runs=15]
#include "comfy/client/client.hpp"
#include "common/noisy_png.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "core/read_file.hpp"
#include "downloads/downloads.hpp"
#include "library/library.hpp"
#include "library/routes/routes.hpp"
#include "lora/lora_dataset.hpp"
#include "lora/routes/routes.hpp"
#include "lora/routes/tasks.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "workflows/registry/registry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string request_text(const std::string& method, const std::string& path, const std::string& body,
                         bool close) {
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (close) out += "Connection: close\r\n";
    if (!body.empty())
        out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// One request on its own connection, read to the end; the bytes received
// are counted and, unless `keep` is false, kept.
struct Whole {
    std::string head_and_body;
    std::size_t bytes = 0;
};
Whole exchange(int port, const std::string& req, bool keep) {
    Whole out;
    const int fd = connect_to(port);
    if (fd < 0) return out;
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return out;
    }
    std::vector<char> chunk(1 << 20);
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
        out.bytes += static_cast<std::size_t>(n);
        if (keep || out.head_and_body.size() < 4096)
            out.head_and_body.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}
Whole fetch(int port, const std::string& method, const std::string& path, const std::string& body = "",
            bool keep = true) {
    return exchange(port, request_text(method, path, body, true), keep);
}

// get_image calls on one keep-alive connection; the milliseconds of each.
std::vector<double> get_images(int port, const std::vector<std::string>& ids, std::size_t& errors) {
    std::vector<double> ms;
    const int fd = connect_to(port);
    if (fd < 0) return ms;
    std::string buf;
    std::vector<char> chunk(1 << 16);
    for (const auto& id : ids) {
        const std::string body = dumps_compact(JsonObject{
            {"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params",
             JsonObject{{"name", "get_image"}, {"arguments", JsonObject{{"id", id}, {"max_side", 1024}}}}}});
        const std::string req = request_text("POST", "/mcp", body, false);
        const auto start = Clock::now();
        if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) break;
        std::size_t total = std::string::npos;
        while (total == std::string::npos || buf.size() < total) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            buf.append(chunk.data(), static_cast<std::size_t>(n));
            const auto head = buf.find("\r\n\r\n");
            const auto len = buf.find("Content-Length: ");
            if (head != std::string::npos && len != std::string::npos && len < head)
                total = head + 4 + std::strtoul(buf.c_str() + len + 16, nullptr, 10);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!buf.starts_with("HTTP/1.1 200") || buf.find("\"image/jpeg\"") == std::string::npos) ++errors;
        buf.erase(0, std::min(total, buf.size()));
    }
    ::close(fd);
    return ms;
}

// A photo-like 2048² JPEG: light that changes smoothly, texture at a few
// scales and fine grain, at the JPEG quality whose file comes nearest
// 3.2 MB.
std::string photo_jpeg(int side) {
    using vips::VImage;
    const VImage xy = VImage::xyz(side, side);
    const VImage x = xy[0], y = xy[1];
    const auto noise = [&](double sigma, double blur) {
        const VImage n =
            VImage::gaussnoise(side, side, VImage::option()->set("sigma", sigma)->set("mean", 0.0));
        return blur > 0 ? n.gaussblur(blur) : n;
    };
    const VImage light = (x * 0.05 + (y * 0.004).sin() * 50 + 90) + noise(160, 12);
    const VImage texture = noise(60, 2.5) + noise(25, 1.0);
    VImage rgb = (light + texture + noise(9, 0))
                     .bandjoin(light * 0.85 + texture + noise(9, 0) + (x * 0.003).cos() * 30)
                     .bandjoin(light * 0.6 + texture * 1.2 + noise(9, 0) + 20);
    rgb = rgb.cast(VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
              .copy_memory();
    std::string best;
    for (int q = 70; q <= 98; q += 2) {
        void* buf = nullptr;
        std::size_t len = 0;
        rgb.write_to_buffer(".jpg", &buf, &len, VImage::option()->set("Q", q)->set("strip", true));
        std::string jpeg(static_cast<const char*>(buf), len);
        g_free(buf);
        const auto far = [](const std::string& j) { return std::abs(double(j.size()) - 3.2e6); };
        if (best.empty() || far(jpeg) < far(best)) best = std::move(jpeg);
    }
    return best;
}

// A part of a form: a file when it has a file name, else a text field.
struct FormPart {
    std::string name, filename, content;
};
std::string multipart_request(const std::string& path, const std::vector<FormPart>& parts) {
    std::string body;
    for (const FormPart& p : parts) {
        body += "--B0undary\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: image/jpeg";
        body += "\r\n\r\n" + p.content + "\r\n";
    }
    body += "--B0undary--\r\n";
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           "Content-Type: multipart/form-data; boundary=B0undary\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One upload of a file on its own connection: its milliseconds and the
// answer's body (empty when refused).
std::pair<double, std::string> upload(int port, const std::string& path, const std::string& field,
                                      const std::string& file) {
    const std::string req = multipart_request(path, {{field, "photo.jpg", file}});
    const auto start = Clock::now();
    const Whole got = exchange(port, req, true);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!got.head_and_body.starts_with("HTTP/1.1 200")) return {ms, {}};
    return {ms, got.head_and_body.substr(got.head_and_body.find("\r\n\r\n") + 4)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Pillow's median milliseconds to decode the file and write it as PNG at
// zlib level 1, and that PNG's size, from /usr/bin/python3.
std::pair<double, double> pillow_png(const fs::path& jpeg, int runs) {
    const std::string code =
        "import io,sys,time,statistics\n"
        "from PIL import Image\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "t=[]\n"
        "for _ in range(int(sys.argv[2])):\n"
        "  s=time.perf_counter(); im=Image.open(io.BytesIO(data)); im.load(); o=io.BytesIO();"
        " im.save(o,'PNG',compress_level=1); t.append(time.perf_counter()-s)\n"
        "print(statistics.median(t)*1e3, o.tell())\n";
    const fs::path script = jpeg.parent_path() / "pillow_png.py";
    std::FILE* f = std::fopen(script.c_str(), "w");
    if (f == nullptr) return {0, 0};
    std::fputs(code.c_str(), f);
    std::fclose(f);
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + jpeg.string() + "' " + std::to_string(runs);
    std::FILE* out = ::popen(command.c_str(), "r");
    double ms = 0, size = 0;
    if (out != nullptr) {
        if (std::fscanf(out, "%lf %lf", &ms, &size) != 2) ms = size = 0;
        ::pclose(out);
    }
    return {ms, size};
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int side = argc > 2 ? std::atoi(argv[2]) : 2048;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    set_stderr_logging(false);
    const fs::path root = fs::temp_directory_path() / ("velmora-bench-lora-" + std::to_string(::getpid()));
    fs::remove_all(root);

    net::EventLoop loop;
    std::thread thread([&] {
        auto guard = asio::make_work_guard(loop.context());
        loop.run();
    });
    const auto on_loop = [&](auto fn) {
        return asio::co_spawn(loop.executor(), fn(), asio::use_future).get();
    };

    // The services the routes hold; the engine is never reached.
    config::Settings settings;
    net::HttpClient http(loop.executor());
    comfy::ComfyClient comfy(http, loop.executor(), "http://127.0.0.1:9");
    workflows::WorkflowRegistry registry(comfy, settings);
    library::Library lib(root / "library");
    lora::LoraDataset dataset(root);
    downloads::Downloads queue(
        comfy, [](Json) {}, nullptr, nullptr, http, loop.executor());
    on_loop([&]() -> asio::awaitable<void> { co_await queue.shutdown(); });

    net::Router router;
    const lora::LoraRoutesDeps deps{.lora = dataset,
                                    .broadcast = [](Json) {},
                                    .prompt = {comfy, [&registry] { return registry._installed(); },
                                               [&queue] { return queue.public_(); }, lib, http},
                                    .downloads = queue,
                                    .workflows = registry,
                                    .settings = settings,
                                    .openrouter_base = "http://127.0.0.1:9",
                                    .tasks = std::make_shared<lora::LoraTasks>()};
    lora::register_lora_routes(router, deps);
    lora::register_lora_more_routes(router, deps);
    lora::register_mcp_routes(router, {.lora = dataset, .broadcast = [](Json) {}});
    library::register_library_routes(router, {.library = lib, .broadcast = [](Json) {}, .http = http});
    router.use([](net::Request& req, const net::Next& next) -> asio::awaitable<net::Response> {
        co_return co_await next(req);  // a pass-through guard, as the program always has one
    });
    net::Server server(loop.executor(), router);
    server.listen("127.0.0.1", 0);
    const int port = server.port();

    {
        image::detail::ensure_vips();
        const std::string jpeg = photo_jpeg(2048);
        fs::create_directories(root);
        const fs::path jpeg_file = root / "photo.jpg";
        std::FILE* f = std::fopen(jpeg_file.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(jpeg.data(), 1, jpeg.size(), f);
            std::fclose(f);
        }
        std::vector<double> library_ms, lora_ms;
        double library_png = 0, lora_png = 0;
        for (int i = 0; i < runs; ++i) {
            const auto [ms, body] = upload(port, "/api/library/upload", "file", jpeg);
            library_ms.push_back(ms);
            if (!body.empty())
                library_png = double(fs::file_size(*lib.path(std::string(parse(body).at("id").as_string()))));
            const auto [lms, lbody] = upload(port, "/api/lora/images", "files", jpeg);
            lora_ms.push_back(lms);
            if (!lbody.empty())
                lora_png = double(fs::file_size(
                    *dataset.file(std::string(parse(lbody).at("images").at(0).at("id").as_string()))));
        }
        dataset.clear();
        const auto [pillow_ms, pillow_size] = pillow_png(jpeg_file, runs);
        std::printf("a photo-sized JPEG of 2048 x 2048, %.2f MB, %d runs each (medians)\n", jpeg.size() / 1e6,
                    runs);
        std::printf("%-40s %8.1f ms   PNG %5.2f MB\n", "library upload (POST /api/library/upload)",
                    median(library_ms), library_png / 1e6);
        std::printf("%-40s %8.1f ms   PNG %5.2f MB\n", "LoRA add (POST /api/lora/images)", median(lora_ms),
                    lora_png / 1e6);
        std::printf("%-40s %8.1f ms   PNG %5.2f MB\n", "Pillow: decode, PNG at zlib level 1", pillow_ms,
                    pillow_size / 1e6);
        if (pillow_ms > 0)
            std::printf("%-40s %8.2f x (library)   %.2f x (LoRA)   goal <= 0.5 x\n\n", "ratio to Pillow",
                        median(library_ms) / pillow_ms, median(lora_ms) / pillow_ms);
    }

    const std::string png = velmora::bench::noisy_png(side);
    std::printf("%d pictures of %d x %d (PNG of %.1f MB each)\n", count, side, side, png.size() / 1e6);

    auto start = Clock::now();
    JsonArray ids;
    for (int i = 0; i < count; ++i) ids.push_back(lib.add(png, "upload").at("id"));
    const double library_s = seconds_since(start);
    std::printf("%-52s %8.2f s\n", "library add, one picture at a time", library_s);

    start = Clock::now();
    std::vector<FormPart> id_parts;
    for (const Json& id : ids) id_parts.push_back({"library_ids", "", std::string(id.as_string())});
    const Whole added = exchange(port, multipart_request("/api/lora/images", id_parts), true);
    const double lora_s = seconds_since(start);
    const bool added_ok = added.head_and_body.starts_with("HTTP/1.1 200");
    std::printf("%-52s %8.2f s%s\n", "LoRA dataset add from the library, one request", lora_s,
                added_ok ? "" : "   (refused)");
    if (!added_ok) std::printf("%s\n", added.head_and_body.substr(0, 600).c_str());

    start = Clock::now();
    const Whole zip = fetch(port, "GET", "/api/lora/export", "", false);
    const double export_s = seconds_since(start);
    std::printf("%-52s %8.1f MB/s (%.0f MB in %.2f s)\n", "export, the whole ZIP read over loopback",
                zip.bytes / 1e6 / export_s, zip.bytes / 1e6, export_s);
    start = Clock::now();
    std::size_t read_bytes = 0;
    for (const Json& rec : dataset.images())
        read_bytes += read_file(*dataset.file(std::string(rec.at("id").as_string()))).size();
    const double read_s = seconds_since(start);
    std::printf("%-52s %8.1f MB/s (%.0f MB in %.2f s)\n", "a plain read of the same files, one after another",
                read_bytes / 1e6 / read_s, read_bytes / 1e6, read_s);

    std::vector<std::string> some;
    for (const Json& rec : dataset.images()) {
        if (some.size() == 50) break;
        some.emplace_back(rec.at("id").as_string());
    }
    std::size_t errors = 0;
    std::vector<double> ms = get_images(port, some, errors);
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        std::printf("%-52s median %7.1f ms   p90 %7.1f ms   errors %zu\n", "MCP get_image, max_side 1024",
                    ms[ms.size() / 2], ms[ms.size() * 9 / 10], errors);

    on_loop([&]() -> asio::awaitable<void> { co_await server.stop(); });
    loop.stop();
    thread.join();
    fs::remove_all(root);
    return added_ok ? 0 : 1;
}
