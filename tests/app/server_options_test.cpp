// The server's command line.
#include "app/server_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

struct ArgsCase {
    std::string_view name;
    std::vector<std::string> argv;
    std::string host;
    int port;
    bool open;
    bool server_mode = false;
};

class ServerArgsOk : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ServerArgsOk, Parses) {
    const auto& c = GetParam();
    const auto a = parse_server_args(c.argv, "0.0.0.0", 7777);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.open, c.open);
    EXPECT_EQ(a.server_mode, c.server_mode);
}

// For --open --host :: the host is replaced, the port stays 7777 and open turns true. Only the
// final case sets server_mode; the others leave it at false and so check that it is not switched
// on unasked.
INSTANTIATE_TEST_SUITE_P(
    App, ServerArgsOk,
    ::testing::Values(
        ArgsCase{"stored_values", {}, "0.0.0.0", 7777, false},
        ArgsCase{"host_and_port", {"--host", "192.168.1.5", "--port", "8000"}, "192.168.1.5", 8000, false},
        ArgsCase{"open_first", {"--open", "--host", "::"}, "::", 7777, true},
        ArgsCase{"equals_form", {"--port=9000"}, "0.0.0.0", 9000, false},
        ArgsCase{"last_one_wins", {"--port", "1", "--port", "2"}, "0.0.0.0", 2, false},
        ArgsCase{"server_mode", {"--server-mode", "--port", "8000"}, "0.0.0.0", 8000, false, true}),
    [](const auto& i) { return std::string(i.param.name); });

struct RefusalCase {
    std::string_view name;
    std::vector<std::string> argv;
    int code;
    std::string_view text;
};

class ServerArgsExit : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ServerArgsExit, EndsTheProgram) {
    const auto& c = GetParam();
    try {
        parse_server_args(c.argv, "0.0.0.0", 7777);
        // Reached only when the parser returns normally, which is a failure for every case of this
        // suite.
        FAIL() << "parsed";
    } catch (const CommandLineExit& e) {
        EXPECT_EQ(e.code(), c.code);
        EXPECT_NE(e.text().find(c.text), std::string::npos) << e.text();
        // A refusal must open with the usage line: rfind with position 0 matches at the very start
        // or not at all. Help ends with code 0 and is held only to its fragment.
        if (c.code == 2) {
            EXPECT_EQ(e.text().rfind(
                          "usage: velmora [-h] [--host HOST] [--port PORT] [--open] [--server-mode]\n", 0),
                      0u)
                << e.text();
        }
    }
}

// 70000 is a number but lies above 65535, the highest TCP port. Unknown arguments are reported
// together with the words after them, as in "--bogus x".
INSTANTIATE_TEST_SUITE_P(
    App, ServerArgsExit,
    ::testing::Values(
        RefusalCase{"unknown_args", {"--bogus", "x"}, 2, "velmora: error: unrecognized arguments: --bogus x"},
        RefusalCase{"port_not_a_number", {"--port", "abc"}, 2, "--port"},
        RefusalCase{"port_out_of_range", {"--port", "70000"}, 2, "--port"},
        RefusalCase{"missing_value", {"--host"}, 2, "--host"},
        RefusalCase{"help", {"-h"}, 0, "open the UI in the built-in Velmora browser"},
        RefusalCase{"long_help", {"--help"}, 0, "Velmora Studio server"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::app
