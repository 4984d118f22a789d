// A virtual X display of the test's own (Xvfb), so tests that need a
// display run on machines without one. DISPLAY points at it while it lives.
// Header-only.
#pragma once

#include "platform/process_spawn.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmora::testing {

class Xvfb {
public:
    Xvfb() {
        platform::SpawnOptions o;
        o.program = "Xvfb";
        o.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        o.output = platform::OutputMode::merged_pipe;
        o.new_session = true;
        server_.emplace(platform::spawn_process(o));
        // Xvfb writes the display number and a line feed once it accepts
        // clients; warnings on its standard error may come first.
        std::string line, number;
        char ch = 0;
        for (std::size_t read = 0; number.empty() && read < 65536 && ::read(server_->stdout_pipe.get(), &ch, 1) == 1;
             ++read) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            if (!line.empty() && line.size() < 8 && line.find_first_not_of("0123456789") == std::string::npos)
                number = line;
            line.clear();
        }
        display = ":" + number;
        ::setenv("DISPLAY", display.c_str(), 1);
        // WebKit's sandbox refuses to run as root; only tests switch it off.
        if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    }
    ~Xvfb() {
        platform::kill_process_tree(*server_);
        server_->wait();
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    std::string display;

private:
    std::optional<platform::ChildProcess> server_;
};

}  // namespace velmora::testing
