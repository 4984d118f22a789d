// INTERIM: the launcher's process helpers that the entry point and the server
// need before the launcher subsystem exists. The issue that builds the
// launcher moves them into src/launcher (with its list of studio windows).
#pragma once

#include <filesystem>
#include <string>

namespace velmora::app {

// Whether the process has both a standard output and a standard error.
bool std_streams_present();

// Returns at once when both standard streams exist. Otherwise creates
// `data_dir`, opens <data_dir>/launcher.log for appending and puts it in place
// of whichever stream is missing (standard output line-buffered); when that
// fails for any reason, the null device instead.
void _setup_launcher_stdio(const std::filesystem::path& data_dir);

// Starts a studio window process, this executable with "--studio-browser",
// "--url" and `base_url` (working folder the program folder, standard input
// from the null device, a session of its own), registers it in this
// process's list of studio windows and returns true. On failure writes
// "[launcher] failed to launch studio_browser: " and the error to standard
// error and returns false.
bool _launch_studio_browser(const std::string& base_url);

}  // namespace velmora::app
