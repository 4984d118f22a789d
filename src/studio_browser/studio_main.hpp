// The studio window process: one frameless web-view window that shows the
// server's tab-shell page and lives exactly as long as that window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::studio_browser {

// The base URL: `url` when given, else http://127.0.0.1:<port>; trailing
// "/" removed.
std::string _base_url(const std::string& url, int port);
// The shell page's address, with the token when there is one.
std::string _shell_url(const std::string& base, const std::string& token);
// Reads <data folder>/.studio_token up to `rounds` times, `pause_s`
// seconds apart, until it holds a token; empty when none came.
std::string _wait_for_token(const std::filesystem::path& data_dir, int rounds = 25, double pause_s = 0.15);

// The help text of the mode's options, as -h and --help print it.
std::string help();

// The mode's entry: `argv` are the arguments after the mode switch. Returns
// the exit status: 0 once the window has closed or its failure was logged
// in launcher.log, 2 for arguments the mode does not know.
int main(const std::vector<std::string>& argv);

}  // namespace velmora::studio_browser
