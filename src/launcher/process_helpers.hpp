// Process helpers of every mode: the launcher log for processes without a
// console, the window icon, and the studio windows this process started, with the operation
// that ends them all before an update is installed.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::launcher {

// Whether the process has both a standard output and a standard error.
bool std_streams_present();

// Returns at once when both standard streams exist. Otherwise creates
// `data_dir`, opens <data_dir>/launcher.log for appending and puts it in place
// of whichever stream is missing (standard output line-buffered); when that
// fails for any reason, the null device instead.
void _setup_launcher_stdio(const std::filesystem::path& data_dir);

// velmora.ico in the install folder's velmora folder, the install folder,
// or the same two places beside the running executable; empty when none.
std::filesystem::path _find_icon_path();

// Starts a studio window process, this executable with "--studio-browser",
// "--url" and `base_url` (working folder the program folder, standard input
// from the null device, a session of its own), registers it in this
// process's list of studio windows and returns true. On failure writes
// "[launcher] failed to launch studio_browser: " and the error to standard
// error and returns false.
bool _launch_studio_browser(const std::string& base_url);

// Ends, with their descendants, every studio window of this process's list
// that still runs, and empties the list; a window started meanwhile stays.
void _kill_browser_procs();

}  // namespace velmora::launcher
