// A library in a fresh folder, with helpers that make pictures, read the
// stored files back and write rows straight into its SQLite file.
#pragma once

#include "image/image_vips.hpp"
#include "image/png_builder.hpp"
#include "library/library.hpp"
#include "library/temp_dir.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace velmora::library::testing {

// The hand-made PNGs and chunk readers of the image layer's tests.
using namespace image::testing;

inline JsonObject obj(std::string_view text) {
    return velmora::parse(text).as_object();
}

inline std::string current_month() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m", &local);
    return buf;
}

// An RGB PNG of the given size (a pattern, so thumbnails have content).
inline std::string rgb_png(std::uint32_t w, std::uint32_t h) {
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    return png(spec);
}

// A picture of another format made with libvips ("." + suffix).
inline std::string encoded(const vips::VImage& img, const char* suffix) {
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

inline vips::VImage solid(int w, int h, std::vector<double> colour) {
    image::detail::ensure_vips();
    return (vips::VImage::black(w, h, vips::VImage::option()->set("bands", static_cast<int>(colour.size()))) +
            colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Every sample of the decoded picture, row by row.
inline std::string samples_of(const image::Image& img) {
    std::size_t len = 0;
    void* data = img.impl().pixels.write_to_memory(&len);
    std::string out(static_cast<const char*>(data), len);
    g_free(data);
    return out;
}

inline std::vector<double> pixel(const image::Image& img, int x, int y) {
    return img.impl().pixels.getpoint(x, y);
}

// A second connection to library.db, as another process would have.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close(db_); }
    sqlite3* get() { return db_; }

    // Runs `sql` with text/real/integer/null parameters; returns the rows'
    // first columns as text.
    std::vector<std::string> query(const std::string& sql, const std::vector<Json>& params = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            const Json& p = params[i];
            if (p.is_string())
                sqlite3_bind_text(st, n, p.get_string().c_str(), -1, SQLITE_TRANSIENT);
            else if (p.is_double())
                sqlite3_bind_double(st, n, p.get_double());
            else if (p.is_int64())
                sqlite3_bind_int64(st, n, p.get_int64());
            else
                sqlite3_bind_null(st, n);
        }
        std::vector<std::string> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out.push_back(text ? text : "NULL");
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

struct RowSpec {
    std::string id;
    double created = 0;
    std::string kind = "generation";
    Json prompt = nullptr;
    Json workflow = nullptr;
    Json params = "{}";
    int favorite = 0;
};

class LibraryTest : public ::testing::Test {
protected:
    LibraryTest() : lib(std::make_unique<Library>(dir.path())) {}

    // Inserts a row directly (no files), as an older version might have left it.
    void insert(const RowSpec& r) {
        RawDb db(dir.path() / "library.db");
        db.query(
            "INSERT INTO items (id, created, kind, file, width, height, workflow, prompt, params, favorite) "
            "VALUES (?, ?, ?, ?, 4, 4, ?, ?, ?, ?)",
            {Json(r.id), Json(r.created), Json(r.kind), Json("2020-01/" + r.id + ".png"), r.workflow,
             r.prompt, r.params, Json(static_cast<std::int64_t>(r.favorite))});
    }

    std::vector<std::string> ids(const JsonArray& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.emplace_back(item.at("id").as_string());
        return out;
    }

    TempDir dir;
    std::unique_ptr<Library> lib;
};

}  // namespace velmora::library::testing
