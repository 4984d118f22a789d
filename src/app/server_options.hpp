// The server mode's command line: --host, --port, --open, --server-mode,
// -h/--help, in the manner of Python's argparse (program "velmora"; a refused
// command line prints the usage and the reason and ends with exit code 2).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::app {

struct ServerArgs {
    std::string host;
    int port = 0;
    bool open = false;
    bool server_mode = false;  // turn server mode on and store it
};

// The command line ends the program: help (exit code 0, `text` for standard
// output) or a refusal (exit code 2, usage and reason for standard error).
class CommandLineExit : public std::runtime_error {
public:
    CommandLineExit(int code, std::string text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }
    std::string text() const { return what(); }

private:
    int code_;
};

// Parses the server options (`argv` without the program name); a missing
// --host or --port takes the stored value given here. Throws CommandLineExit.
ServerArgs parse_server_args(const std::vector<std::string>& argv, const std::string& default_host,
                             int default_port);

// The help text of the server mode's options, as -h and --help print it.
std::string server_help();

}  // namespace velmora::app
