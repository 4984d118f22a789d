// mimalloc's settings for the programs that link it (velmora_allocator in
// cmake/velmora.cmake), set once as the program starts.
//
// Pictures are decoded, flattened and encoded in buffers of many megabytes that
// live for one request. Each fresh 4 KiB page of such a buffer costs the
// kernel a fault and a zeroing: about half of composing a 2048 × 2048 canvas.
// With mimalloc's large OS pages its memory is marked for transparent huge
// pages (madvise), so a fault brings in 2 MiB at once.
//
// Freed pages go back after mimalloc's own delay (25 ms). A longer one kept
// them mapped across requests, but under a steady load every free pushes
// that moment further out, so each worker thread's pages stayed resident
// and the process grew without end (sustained-load benchmark: 3× the
// defaults' memory within a minute), while huge pages alone hold no more
// than the defaults.
#include <mimalloc.h>

#include <cstdlib>

namespace {

// An option the environment names (MIMALLOC_ and its name) keeps that value.
void set_unless_given(const char* variable, mi_option_t option, long value) {
    if (std::getenv(variable) == nullptr) mi_option_set(option, value);
}

// Runs before main; mimalloc has read its environment by then (it starts
// when the program is loaded), so the environment's choice is tested here.
[[maybe_unused]] const bool configured = [] {
    set_unless_given("MIMALLOC_LARGE_OS_PAGES", mi_option_large_os_pages, 1);
    return true;
}();

}  // namespace
