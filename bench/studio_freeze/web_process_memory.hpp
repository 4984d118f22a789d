// The resident memory of a process tree's WebKit web processes, from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace velmora::bench {

// The summed resident bytes of every WebKit web process below `root`.
std::uint64_t web_process_rss(pid_t root);

}  // namespace velmora::bench
