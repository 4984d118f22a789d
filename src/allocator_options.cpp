// mimalloc's settings for the programs that link it (velmora_allocator in
// cmake/velmora.cmake), set once as the program starts.
//
// Pictures are decoded, flattened and encoded in buffers of many megabytes that
// live for one request. Each fresh 4 KiB page of such a buffer costs the
// kernel a fault and a zeroing: about half of composing a 2048 × 2048 canvas.
// With mimalloc's large OS pages its memory is marked for transparent huge
// pages (madvise), so a fault brings in 2 MiB at once. mimalloc then keeps
// freed pages inside such a segment mapped instead of returning them one by
// one; whole free segments still go back. Memory that stays on small pages
// goes back once it has been free for a second rather than 25 ms, so a
// picture handled every few tenths of a second reuses the pages of the one
// before instead of faulting them in again.
#include <mimalloc.h>

#include <cstdlib>

namespace {

constexpr long DECOMMIT_DELAY_MS = 1000;

// An option the environment names (MIMALLOC_ and its name) keeps that value.
void set_unless_given(const char* variable, mi_option_t option, long value) {
    if (std::getenv(variable) == nullptr) mi_option_set(option, value);
}

// Runs before main; mimalloc has read its environment by then (it starts
// when the program is loaded), so the environment's choice is tested here.
[[maybe_unused]] const bool configured = [] {
    set_unless_given("MIMALLOC_LARGE_OS_PAGES", mi_option_large_os_pages, 1);
    set_unless_given("MIMALLOC_DECOMMIT_DELAY", mi_option_decommit_delay, DECOMMIT_DELAY_MS);
    return true;
}();

}  // namespace
