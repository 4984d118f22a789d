/*
 * Checks the shared HTTP routes end to end: requests go over a loopback connection to a server on
 * the fixture's store, and replies are compared with the expected JSON or bytes. The usual path is
 * a save refused for missing tiles, the upload of those tiles, the save again, and one broadcast
 * event for it. A large table covers refusals, none of which may send an event. The remaining
 * tests cover revisions, tile limits, packs of many tiles, backups and the state record. Some
 * plant or remove files behind the store, or move its clock.
 */
#include "routes_fixture.hpp"
#include "shared/pack.hpp"

namespace velmora::shared::testing {
namespace {

using SharedRoutes = RoutesTest;

// The largest tile body the route accepts, 2097152 bytes; tests use it as it is and with one byte
// more.
const std::string MIB2(2 * 1024 * 1024, 't');

// The (key, data) entries of a tiles pack.
std::vector<std::pair<std::string, std::string>> unpack(std::string_view pack) {
    // An entry is a two-byte key length, the key, a four-byte data length and the data, with the
    // low byte first in both lengths. The entries follow one another with nothing between, so the
    // loop takes one off the front until the pack is empty. The pack must hold whole entries.
    std::vector<std::pair<std::string, std::string>> out;
    while (!pack.empty()) {
        // Goes through unsigned char because a plain char may be signed: byte 0x80 would otherwise
        // widen to 0xffffff80 and spoil the lengths.
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(pack[i]));
        };
        const std::size_t k = byte(0) | byte(1) << 8;
        // The data length starts right after the key, at 2 + k. Bytes 2c 01 00 00 give 0x2c +
        // 0x100 = 300.
        const std::size_t d = byte(2 + k) | byte(3 + k) << 8 | byte(4 + k) << 16 | byte(5 + k) << 24;
        out.emplace_back(pack.substr(2, k), pack.substr(6 + k, d));
        pack.remove_prefix(6 + k + d);
    }
    return out;
}

TEST_F(SharedRoutes, SaveRoundTripWithMissingTilesFirst) {
    // b2 is named before a1, while the refusal lists them the other way round, sorted.
    const std::string save =
        R"({"meta":{"layers":[{"tiles":[["0,0","canvas:b2"],["0,0","canvas:a1"]]}]},"extra":{"x":1},"origin":"tab-7"})";
    auto r = call("PUT", "/api/shared/doc/canvas", save);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(
        r.body,
        R"({"detail":"missing_tiles","code":"missing_tiles","params":{},"missing":["canvas:a1","canvas:b2"]})");
    EXPECT_TRUE(events().empty());

    // This route keeps the order and the repeats of the request, and leaves out nope, which is not
    // a tile key.
    EXPECT_EQ(call("POST", "/api/shared/missing", R"({"keys":["canvas:b2","nope","canvas:b2"]})").body,
              R"({"missing":["canvas:b2","canvas:b2"]})");
    EXPECT_EQ(call("PUT", "/api/shared/tile/canvas:a1", "A").body, R"({"ok":true})");
    EXPECT_EQ(call("PUT", "/api/shared/tile/canvas:b2", "B").body, R"({"ok":true})");
    // The same body passes now that both tiles exist, and gets revision 1: the refused attempt
    // used up no number.
    r = call("PUT", "/api/shared/doc/canvas", save);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"rev":1})");
    // One event for two attempts, carrying the origin sent with the save.
    EXPECT_EQ(events(),
              std::vector<std::string>{R"({"type":"shared-doc","mode":"canvas","rev":1,"origin":"tab-7"})"});

    r = call("GET", "/api/shared/doc/canvas");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(
        r.body,
        R"({"rev":1,"meta":{"layers":[{"tiles":[["0,0","canvas:b2"],["0,0","canvas:a1"]]}]},"extra":{"x":1},)"
        R"("origin":"tab-7","saved_at":)" +
            dumps_compact(Json(now.load())) + "}");
}

// An empty `answer` means that the status alone is compared.
struct Refusal {
    std::string name, method, target, body;
    int status;
    std::string answer;
};

class SharedRefusals : public RoutesTest, public ::testing::WithParamInterface<Refusal> {};
TEST_P(SharedRefusals, Answer) {
    const auto& c = GetParam();
    const Reply r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    if (!c.answer.empty()) {
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_TRUE(events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shared, SharedRefusals,
    ::testing::Values(
        Refusal{"get_upper_case", "GET", "/api/shared/doc/Canvas", "", 400,
                R"({"detail":"Bad mode","code":"bad_mode","params":{}})"},
        Refusal{"get_unsaved", "GET", "/api/shared/doc/canvas", "", 404,
                R"({"detail":"No shared document","code":"no_shared_document","params":{}})"},
        Refusal{"meta_first", "PUT", "/api/shared/doc/BAD", R"({"meta":[],"base_rev":true})", 400,
                R"({"detail":"meta is required","code":"meta_required","params":{}})"},
        Refusal{"no_meta", "PUT", "/api/shared/doc/canvas", R"({"base_rev":1})", 400,
                R"({"detail":"meta is required","code":"meta_required","params":{}})"},
        Refusal{"base_rev_true", "PUT", "/api/shared/doc/canvas", R"({"meta":{},"base_rev":true})", 400,
                R"({"detail":"Invalid base_rev","code":"invalid_base_rev","params":{}})"},
        Refusal{"base_rev_text", "PUT", "/api/shared/doc/canvas", R"({"meta":{},"base_rev":"3"})", 400,
                R"({"detail":"Invalid base_rev","code":"invalid_base_rev","params":{}})"},
        Refusal{"base_rev_float", "PUT", "/api/shared/doc/canvas", R"({"meta":{},"base_rev":3.0})", 400,
                R"({"detail":"Invalid base_rev","code":"invalid_base_rev","params":{}})"},
        Refusal{"put_bad_mode", "PUT", "/api/shared/doc/state", R"({"meta":{}})", 400,
                R"({"detail":"Bad mode","code":"bad_mode","params":{}})"},
        Refusal{"body_not_object", "PUT", "/api/shared/doc/canvas", "[1]", 422, ""},
        Refusal{"meta_layers_number", "PUT", "/api/shared/doc/canvas", R"({"meta":{"layers":5}})", 422,
                R"({"detail":[{"loc":["body","meta","layers"],"msg":"Input should be a valid list",)"
                R"("type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{"meta_layer_number", "PUT", "/api/shared/doc/canvas", R"({"meta":{"layers":[5]}})", 422,
                R"({"detail":[{"loc":["body","meta","layers",0],"msg":"Input should be a valid dictionary",)"
                R"("type":"dict_type"}],"code":"request_invalid","params":{}})"},
        Refusal{
            "meta_slot_null", "PUT", "/api/shared/doc/canvas", R"({"meta":{"layers":[{"tiles":[null]}]}})",
            422,
            R"({"detail":[{"loc":["body","meta","layers",0,"tiles",0],"msg":"Input should be a valid list",)"
            R"("type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{"meta_history_number", "PUT", "/api/shared/doc/canvas", R"({"meta":{"history":3}})", 422,
                R"({"detail":[{"loc":["body","meta","history"],"msg":"Input should be a valid dictionary",)"
                R"("type":"dict_type"}],"code":"request_invalid","params":{}})"},
        Refusal{
            "meta_slot_where_number", "PUT", "/api/shared/doc/canvas",
            R"({"meta":{"mask":{"tiles":[[0,"canvas:a"]]}}})", 422,
            R"({"detail":[{"loc":["body","meta","mask","tiles",0,0],"msg":"Input should be a valid string",)"
            R"("type":"string_type"}],"code":"request_invalid","params":{}})"},
        Refusal{"meta_slot_short", "PUT", "/api/shared/doc/canvas",
                R"({"meta":{"layers":[{"tiles":[["0,0"]]}]}})", 422,
                R"({"detail":[{"loc":["body","meta","layers",0,"tiles",0],)"
                R"("msg":"List should have at least 2 items","type":"too_short"}],"code":"request_invalid","params":{}})"},
        Refusal{"meta_version_zero", "PUT", "/api/shared/doc/canvas", R"({"meta":{"v":0}})", 422,
                R"({"detail":[{"loc":["body","meta","v"],"msg":"Input should be greater than or equal to 1",)"
                R"("type":"greater_than_equal"}],"code":"request_invalid","params":{}})"},
        Refusal{"meta_undo_steps_number", "PUT", "/api/shared/doc/canvas",
                R"({"meta":{"history":{"undo":[{"t":"group","steps":4}]}}})", 422,
                R"({"detail":[{"loc":["body","meta","history","undo",0,"steps"],)"
                R"("msg":"Input should be a valid list","type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{
            "meta_nested_step_walked", "PUT", "/api/shared/doc/canvas",
            R"({"meta":{"history":{"undo":[{"t":"group","steps":[{"t":"tiles","after":[7]}]}]}}})", 422,
            R"({"detail":[{"loc":["body","meta"],"msg":"a tile pair is not a list","type":"value_error"}],"code":"request_invalid","params":{}})"},
        Refusal{"no_body", "POST", "/api/shared/missing", "", 422, ""},
        Refusal{"copy_origin_checks_tiles", "PUT", "/api/shared/doc/canvas",
                R"({"meta":{"layers":[{"tiles":[["0,0","canvas:x"]]}]},"origin":"copy"})", 409,
                R"({"detail":"missing_tiles","code":"missing_tiles","params":{},"missing":["canvas:x"]})"},
        Refusal{"empty_tile", "PUT", "/api/shared/tile/bad", "", 400,
                R"({"detail":"Bad tile","code":"bad_tile","params":{}})"},
        Refusal{"tile_one_byte_over", "PUT", "/api/shared/tile/bad", MIB2 + "x", 413,
                R"({"detail":"Too large","code":"body_too_large","params":{}})"},
        Refusal{"tile_bad_key", "PUT", "/api/shared/tile/canvas:..", "x", 400,
                R"({"detail":"Bad tile key","code":"bad_tile_key","params":{}})"},
        Refusal{"get_tile_bad_key", "GET", "/api/shared/tile/canvas:a%0A", "", 400,
                R"({"detail":"Bad tile key","code":"bad_tile_key","params":{}})"},
        Refusal{"get_tile_absent", "GET", "/api/shared/tile/canvas:a", "", 404,
                R"({"detail":"No such tile","code":"no_such_tile","params":{}})"},
        Refusal{
            "tiles_keys_number", "POST", "/api/shared/tiles", R"({"keys":1})", 422,
            R"({"detail":[{"loc":["body","keys"],"msg":"Input should be a valid list","type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{
            "tiles_keys_true", "POST", "/api/shared/tiles", R"({"keys":true})", 422,
            R"({"detail":[{"loc":["body","keys"],"msg":"Input should be a valid list","type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{
            "missing_keys_number", "POST", "/api/shared/missing", R"({"keys":1})", 422,
            R"({"detail":[{"loc":["body","keys"],"msg":"Input should be a valid list","type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{
            "missing_keys_true", "POST", "/api/shared/missing", R"({"keys":true})", 422,
            R"({"detail":[{"loc":["body","keys"],"msg":"Input should be a valid list","type":"list_type"}],"code":"request_invalid","params":{}})"},
        Refusal{"backups_bad_doc", "GET", "/api/shared/backups/x", "", 400,
                R"({"detail":"Bad document","code":"bad_document","params":{}})"},
        Refusal{"backup_now_bad_doc", "POST", "/api/shared/backups/x/now", "", 400,
                R"({"detail":"Bad document","code":"bad_document","params":{}})"},
        Refusal{"backup_now_unsaved", "POST", "/api/shared/backups/canvas/now", "", 404,
                R"({"detail":"Nothing saved yet","code":"nothing_saved","params":{}})"},
        Refusal{"restore_bad_doc", "POST", "/api/shared/backups/x/1234567890/restore", "", 404,
                R"({"detail":"No such backup","code":"no_such_backup","params":{}})"},
        Refusal{"restore_nine_digits", "POST", "/api/shared/backups/canvas/123456789/restore", "", 404,
                R"({"detail":"No such backup","code":"no_such_backup","params":{}})"},
        Refusal{"restore_absent", "POST", "/api/shared/backups/canvas/1234567890/restore", "", 404,
                R"({"detail":"No such backup","code":"no_such_backup","params":{}})"},
        Refusal{"state_array", "PUT", "/api/shared/state", R"({"state":[]})", 400,
                R"({"detail":"state is required","code":"state_required","params":{}})"},
        Refusal{"state_absent", "PUT", "/api/shared/state", R"({"origin":"x"})", 400,
                R"({"detail":"state is required","code":"state_required","params":{}})"}),
    [](const auto& i) { return i.param.name; });

TEST_F(SharedRoutes, RevisionChecks) {
    // There is no record yet, so base_rev 9 has nothing to differ from.
    EXPECT_EQ(call("PUT", "/api/shared/doc/canvas", R"({"meta":{"a":1},"base_rev":9})").body, R"({"rev":1})");
    // A null base_rev skips the check, as if it were absent, and the number 5 as origin is turned
    // into the text 5, as the second event shows.
    EXPECT_EQ(call("PUT", "/api/shared/doc/canvas", R"({"meta":{"a":2},"base_rev":null,"origin":5})").body,
              R"({"rev":2})");
    // This save is stale and also names a tile that does not exist. The answer is stale_rev, so
    // the revision is checked before the tiles.
    const Reply stale = call("PUT", "/api/shared/doc/canvas",
                             R"({"meta":{"layers":[{"tiles":[["0,0","canvas:absent"]]}]},"base_rev":1})");
    EXPECT_EQ(stale.status, 409);
    // The reply carries the current revision with its meta and extra, so the client need not fetch
    // them.
    EXPECT_EQ(stale.body,
              R"({"detail":"stale_rev","code":"stale_rev","params":{},"rev":2,"meta":{"a":2},"extra":null})");
    EXPECT_EQ(events(),
              (std::vector<std::string>{R"({"type":"shared-doc","mode":"canvas","rev":1,"origin":""})",
                                        R"({"type":"shared-doc","mode":"canvas","rev":2,"origin":"5"})"}));
}

TEST_F(SharedRoutes, LongTileUploadIsCutOffBeforeItIsRead) {
    // The client announces 4 MiB, twice the limit, and sends no body. The 413 must come from the
    // header alone; a server that waited for the body would have nothing to read.
    net::test::Client client(server->port());
    client.send_raw(
        "PUT /api/shared/tile/canvas:t HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4194304\r\n\r\n");
    EXPECT_EQ(client.read().status, 413);
    EXPECT_FALSE(store->tile("canvas:t"));
}

TEST_F(SharedRoutes, TileUploadLimitsAndServing) {
    EXPECT_EQ(call("PUT", "/api/shared/tile/canvas:big", MIB2).status, 200);
    EXPECT_EQ(read_file(store->_tile_path("canvas:big")), MIB2);
    // The explicit length 3 matters: the data begins with a zero byte, at which a plain literal
    // would end.
    call("PUT", "/api/shared/tile/canvas:t", std::string("\0\x01\x02", 3));
    const Reply r = call("GET", "/api/shared/tile/canvas:t");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string("\0\x01\x02", 3));
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    // A year, 365 * 86400 seconds. Such long caching holds because a key's bytes do not change
    // once stored, as the second upload below shows.
    EXPECT_EQ(r.header("Cache-Control"), "max-age=31536000, immutable");
    // The key keeps the bytes clients may have cached.
    call("PUT", "/api/shared/tile/canvas:t", "other");
    EXPECT_EQ(call("GET", "/api/shared/tile/canvas:t").body, std::string("\0\x01\x02", 3));
    EXPECT_TRUE(events().empty());
}

TEST_F(SharedRoutes, PackOfOneTileIsByteExact) {
    store->put_tile("canvas:abcde", std::string(300, '\x7f'));  // a 12-byte key
    const Reply r = call("POST", "/api/shared/tiles", R"({"keys":["canvas:abcde"]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(r.header("Cache-Control"));
    // Key length 0c 00 is 12 and data length 2c 01 00 00 is 300, so the whole is 2 + 12 + 4 + 300
    // = 318 bytes. The lengths are given to std::string since both fields contain zero bytes.
    EXPECT_EQ(r.body, std::string("\x0c\x00", 2) + "canvas:abcde" + std::string("\x2c\x01\x00\x00", 4) +
                          std::string(300, '\x7f'));
    EXPECT_EQ(r.body.size(), 318u);
}

TEST_F(SharedRoutes, PackKeepsRequestOrderAndSkipsWhatItCannotSend) {
    store->put_tile("canvas:a", "A");
    // Stored flat as document~tile instead of in the document's folder; it must still be found
    // under uv~m1:flat.
    write_file(root() / "tiles" / "uv~m1~flat", "F");
    const Reply r = call("POST", "/api/shared/tiles",
                         R"({"keys":["uv~m1:flat","canvas:zz","canvas:a","canvas:..","canvas:a"]})");
    // The absent key and the invalid one are skipped without an error, and the key asked for twice
    // is sent twice.
    EXPECT_EQ(unpack(r.body), (std::vector<std::pair<std::string, std::string>>{
                                  {"uv~m1:flat", "F"}, {"canvas:a", "A"}, {"canvas:a", "A"}}));
    // No keys, in whichever of these forms, is an empty pack and not an error.
    for (const char* body : {R"({"keys":[]})", "{}", R"({"keys":null})"}) {
        const Reply empty = call("POST", "/api/shared/tiles", body);
        EXPECT_EQ(empty.status, 200);
        EXPECT_EQ(empty.body, "");
    }
}

TEST_F(SharedRoutes, PackTakesTheFirst512Keys) {
    std::string keys;
    for (int i = 0; i < 600; ++i) {
        const std::string key = "canvas:t" + std::to_string(i);
        write_file(root() / "tiles" / "canvas" / ("t" + std::to_string(i)), std::to_string(i));
        keys += (i ? ",\"" : "\"") + key + "\"";
    }
    const auto entries = unpack(call("POST", "/api/shared/tiles", "{\"keys\":[" + keys + "]}").body);
    // 600 keys are asked for and those after the first 512 are dropped silently. Counting from t0,
    // the last one sent is t511.
    ASSERT_EQ(entries.size(), 512u);
    EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"canvas:t511", "511"}));
}

TEST_F(SharedRoutes, LargePackIsStreamedWithTheSameBytes) {
    std::string keys, expected;
    for (int i = 0; i < 40; ++i) {
        const std::string key = "canvas:big" + std::to_string(i);
        // 40 tiles of 256 KiB make 10 MiB. The letter changes from tile to tile, so neighbours
        // that swap places are noticed.
        const std::string data(256 * 1024, static_cast<char>('a' + i % 26));
        store->put_tile(key, data);
        keys += (i ? ",\"" : "\"") + key + "\"";
        // Built with append_pack_entry, so this compares streaming and order; the layout itself is
        // pinned by PackOfOneTileIsByteExact.
        append_pack_entry(expected, key, data);
    }
    const Reply r = call("POST", "/api/shared/tiles", "{\"keys\":[" + keys + "]}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of tile data.
    EXPECT_TRUE(r.body == expected);
}

TEST_F(SharedRoutes, MissingReadsTheFirst20000Keys) {
    std::string keys = "\"canvas:x\"";
    for (int i = 1; i < 25000; ++i) keys += ",\"canvas:k" + std::to_string(i) + "\"";
    const Json answer = parse(call("POST", "/api/shared/missing", "{\"keys\":[" + keys + "]}").body);
    const auto& missing = answer.as_object().at("missing").as_array();
    EXPECT_EQ(missing.size(), 20000u);
    // canvas:x comes first, so the 20000th key is k19999 and not k20000.
    EXPECT_EQ(missing.back(), Json("canvas:k19999"));
    // A text counts character by character, an object by its member names.
    EXPECT_EQ(call("POST", "/api/shared/missing", R"({"keys":"ab"})").body, R"({"missing":[]})");
    EXPECT_EQ(call("POST", "/api/shared/missing", R"({"keys":{"canvas:q":1}})").body,
              R"({"missing":["canvas:q"]})");
}

TEST_F(SharedRoutes, MissingCheckGivesFoundTilesAFreshGrace) {
    // A tile that no document names, aged 170. With the clock moved on by 100 its age would be
    // 270, and the document tests see a loose tile of 181 collected. The missing check renews its
    // time, so it stays.
    const fs::path t = old_tile("canvas:t", 170);
    EXPECT_EQ(call("POST", "/api/shared/missing", R"({"keys":["canvas:t"]})").body, R"({"missing":[]})");
    now = now + 100;  // another save collects the document meanwhile
    // The meta names no tile, so nothing but the renewed time keeps this one.
    store->put_doc("canvas", {}, nullptr, "");
    EXPECT_TRUE(fs::exists(t));
}

TEST_F(SharedRoutes, BackupsListTakeAndRestore) {
    call("PUT", "/api/shared/doc/canvas", R"({"meta":{"layers":[{"name":"one"}]}})");
    EXPECT_EQ(call("POST", "/api/shared/backups/canvas/now").body, R"({"ok":true})");
    const Json list = parse(call("GET", "/api/shared/backups/canvas").body);
    const auto& entries = list.as_object().at("backups").as_array();
    ASSERT_EQ(entries.size(), 1u);  // both in the same millisecond of the test clock
    const std::string name(entries[0].as_object().at("name").as_string());
    EXPECT_EQ(dumps_compact(entries[0]), R"({"name":")" + name + R"(","saved_at":)" +
                                             dumps_compact(Json(now.load())) +
                                             R"(,"rev":1,"layers":["one"],"missing":0})");

    // A restore is a new save: it takes the next revision instead of going back to 1. The body may
    // be left out, and the origin is then announced as restore.
    EXPECT_EQ(call("POST", "/api/shared/backups/canvas/" + name + "/restore").body, R"({"rev":2})");
    EXPECT_EQ(call("POST", "/api/shared/backups/canvas/" + name + "/restore", R"({"origin":"tab"})").body,
              R"({"rev":3})");
    const auto ev = events();
    // The save and two restores; taking a backup by hand sends no event.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1], R"({"type":"shared-doc","mode":"canvas","rev":2,"origin":"restore"})");
    EXPECT_EQ(ev[2], R"({"type":"shared-doc","mode":"canvas","rev":3,"origin":"tab"})");
}

TEST_F(SharedRoutes, RestoreOfGoneTilesIsAConflict) {
    store->put_tile("canvas:t", "x");
    call("PUT", "/api/shared/doc/canvas", R"({"meta":{"layers":[{"tiles":[["0,0","canvas:t"]]}]}})");
    const std::string name = backup_names("canvas").back();
    // Removed behind the store's back, so the backup now names a tile that does not exist.
    fs::remove(store->_tile_path("canvas:t"));
    const Reply r = call("POST", "/api/shared/backups/canvas/" + name + "/restore");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body,
              R"({"detail":"missing_tiles","code":"missing_tiles","params":{},"missing":["canvas:t"]})");
    // That is the event of the first save; the refused restore adds none.
    EXPECT_EQ(events().size(), 1u);
}

// What the page writes: every member it knows, with members of its own
// beside them, is taken and kept as it was sent.
TEST_F(SharedRoutes, PageShapedMetaIsTaken) {
    // Stored first because both the layer and the undo step name it, and a save checks the tiles
    // in the history too.
    store->put_tile("canvas:t", "x");
    // The slot with empty text in `before` names no tile, so the check must not report it as
    // missing. The `before` and `after` of the layer-set step are objects of properties, not tile
    // lists, and must pass as well.
    const std::string meta =
        R"({"v":1,"frame":{"w":512,"h":384},"scene3d":{"k":1},)"
        R"("layers":[{"id":"a","name":"Ink","locked":false,"tiles":[["0,0","canvas:t"]],"fill":null,)"
        R"("visible":true,"opacity":0.5,"blend":"multiply","own":[1]}],)"
        R"("mask":{"id":"mask","name":"mask","tiles":[]},)"
        R"("history":{"layers":[],"undo":[{"t":"tiles","id":"s","layer":"a","before":[["0,0",""]],)"
        R"("after":[["0,0","canvas:t"]]},{"t":"layer-move","id":"m","layer":"a","from":0,"to":1}],)"
        R"("redo":[{"t":"layer-set","id":"p","layer":"a","before":{"opacity":1},"after":{"opacity":0.5}},)"
        R"({"t":"group","id":"g","steps":[{"t":"layer-add","id":"n","layer":"b","index":1,"props":{"name":"B"}}]}]}})";
    EXPECT_EQ(call("PUT", "/api/shared/doc/canvas", R"({"meta":)" + meta + "}").body, R"({"rev":1})");
    // Searching for the sent text as a whole also proves that the member order and the form of the
    // numbers are kept.
    EXPECT_NE(call("GET", "/api/shared/doc/canvas").body.find(meta), std::string::npos);
}

TEST_F(SharedRoutes, StateRecord) {
    // With no record the answer is revision 0 and null, without an origin member.
    EXPECT_EQ(call("GET", "/api/shared/state").body, R"({"rev":0,"state":null})");
    // The unknown member x is ignored: it neither fails the request nor reaches the event.
    EXPECT_EQ(call("PUT", "/api/shared/state", R"({"state":{"a":"é"},"origin":"tab","x":1})").body,
              R"({"rev":1})");
    EXPECT_EQ(call("PUT", "/api/shared/state", R"({"state":{}})").body, R"({"rev":2})");
    EXPECT_EQ(call("GET", "/api/shared/state").body, R"({"rev":2,"state":{},"origin":""})");
    EXPECT_EQ(events(),
              (std::vector<std::string>{R"({"type":"shared-state","rev":1,"state":{"a":"é"},"origin":"tab"})",
                                        R"({"type":"shared-state","rev":2,"state":{},"origin":""})"}));
    // An unreadable state file counts as none, so it reads as revision 0 and the next write starts
    // again at 1.
    write_file(root() / "state.json", "garbage");
    EXPECT_EQ(call("GET", "/api/shared/state").body, R"({"rev":0,"state":null})");
    EXPECT_EQ(call("PUT", "/api/shared/state", R"({"state":{}})").body, R"({"rev":1})");
}

}  // namespace
}  // namespace velmora::shared::testing
