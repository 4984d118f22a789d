/*
 * Tests fetching a whole model repository from the fake hub into the hub cache layout of snapshots
 * and refs. A test publishes metadata and files, runs the repository download directly, and then
 * looks at the order of requests, the cache folder and the download record. The metadata decides
 * which files are fetched and names the snapshot folder. Together the tests require that refusals
 * leave no folder behind, and that an interrupted run does not pass as installed and can be
 * continued.
 */
#include "downloads/fixture.hpp"

#include "model_paths/hub_cache.hpp"

namespace velmora::downloads::test {
namespace {

constexpr std::string_view REPO = "acme/depth-large";

class HubRepo : public DownloadsTest {
protected:
    // Metadata listing `names` under snapshot `sha` ("" leaves it out); each
    // listed file is served with some bytes.
    void publish(const std::vector<std::string>& names, const std::string& sha = "abc123") {
        JsonObject meta;
        if (!sha.empty()) meta["sha"] = sha;
        JsonArray siblings;
        for (const auto& n : names) {
            JsonObject s;
            s["rfilename"] = n;
            siblings.push_back(std::move(s));
            // The revision in the address is the published sha, or main if there is none, so a
            // download that asks for the wrong revision finds no file.
            hub_.files["/" + std::string(REPO) + "/resolve/" + (sha.empty() ? "main" : sha) + "/" + n] =
                HubFile{.body = "bytes of " + n};
        }
        meta["siblings"] = std::move(siblings);
        // An extra key, which the reader of the metadata has to tolerate.
        meta["other"] = 1;
        hub_.models["/api/models/" + std::string(REPO)] = {200, serialize(Json(std::move(meta)))};
    }

    std::shared_ptr<Download> record() const {
        // The total of 5000 is the catalog's estimate, not the sum of the served files, so tests
        // can see when it is replaced.
        return std::make_shared<Download>(Download{.key = "preprocessors/hf/acme/depth-large",
                                                   .name = "hf/acme/depth-large",
                                                   .folder = "preprocessors",
                                                   .total = 5000});
    }
    catalog::File repo_file() const {
        return catalog::File{.name = "hf/acme/depth-large", .folder = "preprocessors",
                             .url = "hf-repo://" + std::string(REPO), .size = 5000};
    }

    // The failure text, "" on success.
    std::string fetch(const std::shared_ptr<Download>& dl) {
        try {
            // Called without the queue, so that a failure can be caught here and returned as text.
            run(downloads_->_download_hf_repo(std::string(REPO), repo_file(), dl, dl->key));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // Paths of the file requests, in order.
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        const std::string prefix = "/" + std::string(REPO) + "/resolve/";
        for (const auto& r : hub_.requests())
            if (r.target.starts_with(prefix)) {
                const std::string rest = r.target.substr(prefix.size());
                // Drops the revision segment: abc123/config.json becomes config.json. Metadata
                // requests have another prefix and are not listed.
                out.push_back(rest.substr(rest.find('/') + 1));
            }
        return out;
    }

    fs::path repo_dir() const { return model_paths::hf_repo_dir(REPO); }
};

// A configuration and weights in one snapshot are enough, whatever the snapshot is called and
// without a ref. The record then ends with the full estimate as done, so progress shows as
// complete.
TEST_F(HubRepo, InstalledRepositoryEndsAtOnceWithoutARequest) {
    write_file(repo_dir() / "snapshots" / "x" / "config.json", "{}");
    write_file(repo_dir() / "snapshots" / "x" / "model.safetensors", "w");
    const auto dl = record();
    EXPECT_EQ(fetch(dl), "");
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(dl->done, 5000);
    EXPECT_EQ(dl->total, 5000);
    EXPECT_EQ(dl->status, "done");
}

// Nothing was published, so the metadata request itself gets a 404, before any folder is made.
TEST_F(HubRepo, UnknownRepositoryFailsAndWritesNothing) {
    EXPECT_EQ(fetch(record()), "Hugging Face API HTTP 404 (acme/depth-large)");
    EXPECT_FALSE(fs::exists(repo_dir()));
}

TEST_F(HubRepo, FetchesConfigurationThenWeightsAndWritesTheRefLast) {
    token_ = "tok";
    publish({"README.md", "pytorch_model.bin", "model.safetensors", "preprocessor_config.json", "config.json",
             "sub/config.json"});
    const auto dl = record();
    EXPECT_EQ(fetch(dl), "");
    // Three listed files are passed over: the README, the .bin weights, since safetensors weights
    // exist, and the configuration in a subfolder. The rest do not follow the published order, as
    // configuration files go first.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"config.json", "preprocessor_config.json", "model.safetensors"}));
    EXPECT_EQ(testing::read_file(repo_dir() / "snapshots" / "abc123" / "model.safetensors"),
              "bytes of model.safetensors");
    EXPECT_EQ(testing::read_file(repo_dir() / "refs" / "main"), "abc123");
    // Covers the metadata request as well as the files, since a closed repository would refuse
    // either without the token.
    for (const auto& r : hub_.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_TRUE(dl->finished);
    EXPECT_TRUE(model_paths::hf_repo_installed(REPO));
}

// Main then stands in for the sha in three places: the request address, the snapshot folder and
// the content of the ref.
TEST_F(HubRepo, WithoutShaTheSnapshotIsMain) {
    publish({"config.json", "model.safetensors"}, "");
    EXPECT_EQ(fetch(record()), "");
    EXPECT_TRUE(fs::exists(repo_dir() / "snapshots" / "main" / "model.safetensors"));
    EXPECT_EQ(testing::read_file(repo_dir() / "refs" / "main"), "main");
}

TEST_F(HubRepo, ShardsInOrderWithTheirIndexAfterThem) {
    // Published out of order, so that the expected sequence proves sorting and not mere copying of
    // the list.
    publish({"config.json", "model-00002-of-00002.safetensors", "model.safetensors.index.json",
             "model-00001-of-00002.safetensors"});
    const auto dl = record();
    EXPECT_EQ(fetch(dl), "");
    EXPECT_EQ(fetched(), (std::vector<std::string>{"config.json", "model-00001-of-00002.safetensors",
                                                   "model-00002-of-00002.safetensors",
                                                   "model.safetensors.index.json"}));
    EXPECT_EQ(dl->total, 5000);  // shards leave the estimate
}

TEST_F(HubRepo, InterruptedShardIsNotInstalled) {
    publish({"config.json", "model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors",
             "model.safetensors.index.json"});
    // The hub breaks off after 3 bytes. Those bytes stay behind as a partial file, and the later
    // run resumes from there.
    hub_.files["/" + std::string(REPO) + "/resolve/abc123/model-00002-of-00002.safetensors"].cut_after = 3;
    EXPECT_NE(fetch(record()), "");
    EXPECT_FALSE(model_paths::hf_repo_installed(REPO));
    // The ref is written after the last file, so its absence marks an unfinished snapshot.
    EXPECT_FALSE(fs::exists(repo_dir() / "refs" / "main"));

    // The next run counts the finished files and resumes the shard.
    hub_.files["/" + std::string(REPO) + "/resolve/abc123/model-00002-of-00002.safetensors"].cut_after =
        std::string::npos;
    // The hub keeps the requests of both runs; this count marks where the second one begins.
    const std::size_t before = fetched().size();
    EXPECT_EQ(fetch(record()), "");
    const std::vector<std::string> all = fetched();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{"model-00002-of-00002.safetensors", "model.safetensors.index.json"}));
    // The index is the last request, so the resumed shard is the one before it. This relies on the
    // index following the shards.
    EXPECT_EQ(hub_.requests().at(hub_.requests().size() - 2).header("Range"), "bytes=3-");
    EXPECT_TRUE(model_paths::hf_repo_installed(REPO));
}

// A repository that lists a configuration but no weights still counts as a success.
TEST_F(HubRepo, OnlyConfigurationCompletes) {
    publish({"config.json"});
    EXPECT_EQ(fetch(record()), "");
    EXPECT_EQ(fetched(), std::vector<std::string>{"config.json"});
}

TEST_F(HubRepo, NoWeightsFailsWithoutMakingAFolder) {
    // Weights in a subfolder do not count, and without a top-level configuration nothing is left
    // to fetch.
    publish({"README.md", "sub/model.safetensors"});
    EXPECT_EQ(fetch(record()), "В репозитории acme/depth-large не найдены веса модели");
    EXPECT_FALSE(fs::exists(repo_dir()));
}

TEST_F(HubRepo, ShaThatLeavesTheSnapshotFolderIsRefused) {
    // The sha becomes a folder name below snapshots. The value .. would point to its parent and
    // a/b would nest, so both must fail before anything is created.
    for (const std::string sha : {"..", "a/b"}) {
        publish({"config.json"}, sha);
        EXPECT_NE(fetch(record()), "") << sha;
        EXPECT_FALSE(fs::exists(repo_dir())) << sha;
    }
}

TEST_F(HubRepo, SingleWeightLargerThanTheEstimateRaisesTheTotal) {
    publish({"config.json", "model.safetensors"});
    // Replaces the body after publish, which has already stored a short one under the same path.
    hub_.files["/" + std::string(REPO) + "/resolve/abc123/model.safetensors"].body = std::string(9000, 'w');
    const auto dl = record();
    EXPECT_EQ(fetch(dl), "");
    // The configuration is 20 bytes long, so the total becomes 20 + 9000 = 9020, above the
    // estimate of 5000. Without the raise, done would run past the total.
    EXPECT_EQ(dl->total, static_cast<std::int64_t>(std::string("bytes of config.json").size()) + 9000);
    EXPECT_EQ(dl->done, dl->total);
}

}  // namespace
}  // namespace velmora::downloads::test
