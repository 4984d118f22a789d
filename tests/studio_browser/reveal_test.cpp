// Revealing a saved download through the desktop: the file manager's D-Bus
// interface on a private session bus, and xdg-open (a shim on PATH) when no
// file manager answers.
#include "studio_browser/bridge.hpp"
#include "support/session_bus.hpp"
#include "support/test_env.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace velmora::studio_browser {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// GDBus checks incoming arguments against this description, so on_call can unpack them without
// testing their types first.
constexpr const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// org.freedesktop.FileManager1 on the bus at `address`, answering ShowItems
// from a thread of its own and keeping what it was given.
class FakeFileManager {
public:
    struct Call {
        std::vector<std::string> uris;
        std::string startup_id;
    };

    // Connects, registers the object, takes the name and only then starts the loop thread. When
    // the constructor returns the name is already on the bus, and a call that comes in before the
    // loop runs waits in context_.
    explicit FakeFileManager(const std::string& address) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) fail(error);
        // Method calls are dispatched in the context that is the thread's
        // default while the object is registered.
        g_main_context_push_thread_default(context_);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can be released straight after it.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(FILE_MANAGER_XML, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
        // The name is requested after the object is registered, so a client that finds the name
        // also finds the object. The call is synchronous and waits at most 5 s.
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (!owned) fail(error);
        g_variant_unref(owned);
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    // The thread is joined before anything is released, because it runs loop_ on context_ and its
    // handler writes to calls_.
    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    // Returns a copy made under the lock, since on_call appends from the loop thread.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // The message is copied out before the GError that owns it is freed.
    [[noreturn]] static void fail(GError* error) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        const gchar** uris = nullptr;
        const gchar* startup_id = nullptr;
        // This format allocates only the array; the strings still belong to `parameters`. That is
        // why the array alone is freed, and why the strings are copied into `call`.
        g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
        Call call{{}, startup_id};
        for (const gchar** u = uris; *u; ++u) call.uris.emplace_back(*u);
        g_free(uris);
        {
            auto* fm = static_cast<FakeFileManager*>(self);
            std::lock_guard lock(fm->mutex_);
            fm->calls_.push_back(std::move(call));
        }
        // The reply goes out after the call is stored, so a client that waited for the reply finds
        // its call in calls() without polling. A null value is an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Declared before loop_, whose initialiser uses it; members are built in declaration order.
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// An xdg-open on PATH that writes each call's arguments as one line.
class XdgOpenShim {
public:
    XdgOpenShim() {
        const fs::path script = dir_.path() / "xdg-open";
        // Each line is the argument count, a bar and the arguments, so one folder gives
        // "1|/path/Downloads". The temporary stream closes at the end of the statement, which
        // leaves the script complete before it is made executable.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" << log_.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The shim's directory goes first so that it is found before an installed xdg-open.
        env_.set("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    // The lines once `count` calls have been made (waiting at most 10 s).
    std::vector<std::string> lines(std::size_t count) const {
        std::vector<std::string> out;
        // 200 rounds of 50 ms make the 10 s. The log is read afresh in each round, and a log that
        // does not exist yet counts as no lines. On a timeout the lines found so far are returned,
        // so the caller's comparison fails instead of hanging.
        for (int i = 0; i < 200; ++i) {
            out.clear();
            std::ifstream in(log_);
            for (std::string line; std::getline(in, line);) out.push_back(line);
            if (out.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return out;
    }

private:
    TempDir dir_;
    fs::path log_ = dir_.path() / "calls.log";
    // Declared last and so destroyed first, while the shim's directory still exists.
    velmora::testing::ScopedEnv env_;
};

// A download folder with one file whose name needs escaping, and a file beside the folder that
// must not be revealed. The shim is in place before a test body runs, in the tests with a file
// manager too.
class Reveal : public ::testing::Test {
protected:
    Reveal() {
        bridge.downloads = home.path() / "Downloads";
        fs::create_directories(bridge.downloads);
        std::ofstream(bridge.downloads / "фото 1.png").put('x');
        std::ofstream(home.path() / "outside.png").put('x');
    }
    TempDir home;
    _BrowserBridge bridge;  // the desktop's own file manager and xdg-open
    XdgOpenShim xdg_open;
};

TEST_F(Reveal, FileManagerShowsTheFileByItsUri) {
    velmora::testing::SessionBus bus;
    FakeFileManager fm(bus.address);
    ASSERT_TRUE(bridge.reveal_download((bridge.downloads / "фото 1.png").string()));
    const auto calls = fm.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The path is percent-encoded byte by byte from UTF-8: "ф" becomes %D1%84 and the space %20.
    EXPECT_EQ(calls[0].uris,
              std::vector<std::string>{"file://" + bridge.downloads.string() + "/%D1%84%D0%BE%D1%82%D0%BE%201.png"});
    EXPECT_EQ(calls[0].startup_id, "");

    EXPECT_FALSE(bridge.reveal_download((home.path() / "outside.png").string()));
    // This path begins with the download folder but leaves it through "..", so comparing prefixes
    // alone would let it pass.
    EXPECT_FALSE(bridge.reveal_download((bridge.downloads / ".." / "outside.png").string()));
    EXPECT_EQ(fm.calls().size(), 1u);
    // A file that has gone has its folder opened; the file manager is not asked.
    EXPECT_TRUE(bridge.reveal_download((bridge.downloads / "gone.png").string()));
    // The whole log is compared, so a line left by one of the earlier calls would show here as
    // well.
    EXPECT_EQ(xdg_open.lines(1), std::vector<std::string>{"1|" + bridge.downloads.string()});
    EXPECT_EQ(fm.calls().size(), 1u);
}

struct NoFileManagerRow {
    const char* name;
    bool bus;  // a bus on which nobody owns the file manager's name, else no bus at all
};

class NoFileManager : public Reveal, public ::testing::WithParamInterface<NoFileManagerRow> {};

TEST_P(NoFileManager, OpensTheFolderNeverTheFile) {
    // Optional because only one row starts a bus; once started, it lives until the test ends.
    std::optional<velmora::testing::SessionBus> bus;
    velmora::testing::ScopedEnv env;
    if (GetParam().bus)
        bus.emplace();
    else
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    EXPECT_FALSE(bridge.reveal_download((home.path() / "outside.png").string()));
    ASSERT_TRUE(bridge.reveal_download((bridge.downloads / "фото 1.png").string()));
    // The log must name the folder: given the file itself, xdg-open would open the picture in a
    // viewer.
    EXPECT_EQ(xdg_open.lines(1), std::vector<std::string>{"1|" + bridge.downloads.string()});
}

INSTANTIATE_TEST_SUITE_P(Rows, NoFileManager,
                         ::testing::Values(NoFileManagerRow{"name_not_owned", true}, NoFileManagerRow{"no_bus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::studio_browser
