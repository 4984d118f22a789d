// What route code read from one request: the query parameters it looked up,
// the form parts it asked for, whether it read a JSON body and the thread
// that body was parsed on (the loop's, or a worker's for a large one). Nothing is
// recorded unless a test hands a request one of these (Request::set_reads),
// so it can check that a route declares everything it reads. One request's
// reads happen one after another (on the loop or on a worker while the loop
// waits), so it needs no lock.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::net {

struct RequestReads {
    std::set<std::string, std::less<>> query;
    std::set<std::string, std::less<>> form;
    bool json = false;
    std::thread::id json_parsed_on;  // none: not parsed
};

inline void note_read(RequestReads* reads, std::set<std::string, std::less<>> RequestReads::*where,
                      std::string_view name) {
    if (reads) (reads->*where).emplace(name);
}

}  // namespace velmora::net
