// A D-Bus session bus of the test's own (dbus-daemon with a configuration
// of ours: no service activation, so nothing of the desktop answers on it).
// DBUS_SESSION_BUS_ADDRESS points at it while it lives. Header-only.
#pragma once

#include "platform/process_spawn.hpp"
#include "support/test_env.hpp"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::testing {

// Starts a dbus-daemon child from a configuration written into a temporary folder, reads the bus
// address from its output and exports it. The destructor stops the daemon before the members go,
// and these are destroyed in reverse order: the environment is restored next, and the folder with
// the socket is removed after that. Keep dir_ declared first for this reason.
class SessionBus {
public:
    SessionBus() {
        const auto config = dir_.path() / "session.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the daemon reads it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path="
                              << (dir_.path() / "bus").string()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        platform::SpawnOptions o;
        o.program = "dbus-daemon";
        // Without forking, the daemon stays the spawned child, which the destructor can then kill
        // and wait for.
        o.args = {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"};
        o.output = platform::OutputMode::merged_pipe;
        o.new_session = true;
        daemon_.emplace(platform::spawn_process(o));
        // The address comes as one line once the bus accepts clients.
        char ch = 0;
        // Reads single bytes so as to stop right at the line end. A finished line without the
        // "unix:" prefix is discarded, and the loop also ends when the pipe closes or 4096 bytes
        // have passed.
        for (std::size_t read = 0; read < 4096 && ::read(daemon_->stdout_pipe.get(), &ch, 1) == 1; ++read) {
            if (ch == '\n' && address.rfind("unix:", 0) == 0) break;
            address = ch == '\n' ? std::string() : address + ch;
        }
        if (address.rfind("unix:", 0) != 0) throw std::runtime_error("dbus-daemon gave no address: " + address);
        env_.set("DBUS_SESSION_BUS_ADDRESS", address);
    }
    ~SessionBus() {
        platform::kill_process_tree(*daemon_);
        daemon_->wait();
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    std::string address;

private:
    TempDir dir_;
    ScopedEnv env_;
    std::optional<platform::ChildProcess> daemon_;
};

}  // namespace velmora::testing
