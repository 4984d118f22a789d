// Work cut into pieces that run side by side on the worker pool.
//
// The pool's threads name themselves as helpers (set_thread_helpers) while
// they run a job; parallel_for called on such a thread hands pieces to the
// pool and works on them itself too. It waits only for pieces another
// thread has started, so a pool whose every thread is busy never leaves it
// waiting: it then does every piece alone. Off the pool (tests, tools) it
// runs the pieces one after the other.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// Hands a task to other threads; it must run it once, some time.
using PostHelper = std::function<void(std::function<void()>)>;

// Sets (or with nullptr clears) the calling thread's helpers; returns the
// ones it replaces. A thread a pool's job starts hands them on this way.
const PostHelper* set_thread_helpers(const PostHelper* helpers);
const PostHelper* thread_helpers();

// Runs body(i) once for each i in [0, count), on at most `threads` threads
// at once (the calling one among them), and returns when every piece is
// done; the first exception a piece throws is thrown here, after the others
// finished.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body);

}  // namespace velmora
