// The loop's task toolkit in one include: tasks, locks and events, timers and
// time limits, and blocking work on the pool.
#pragma once

#include "net/async_sync.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"
