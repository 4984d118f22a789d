// mimalloc's settings for the programs that link it (velmora_allocator in
// cmake/velmora.cmake), set once as the program starts.
//
// Pictures are decoded, flattened and encoded in buffers of 10 to 70 MB that
// live for one request. Each fresh 4 KiB page of such a buffer costs the
// kernel a fault and a zeroing: about half of composing a 2048 × 2048 canvas.
// With mimalloc's large OS pages its memory is marked for transparent huge
// pages (madvise), so a fault brings in 2 MiB at once. mimalloc then keeps
// freed pages inside a segment mapped instead of returning them one by one;
// whole free segments still go back. MIMALLOC_LARGE_OS_PAGES in the
// environment, when set, decides instead.
#include <mimalloc.h>

#include <cstdlib>

namespace {

// Runs before main; mimalloc has read its environment by then (it starts
// when the program is loaded), so the environment's choice is tested here.
[[maybe_unused]] const bool large_os_pages = [] {
    if (std::getenv("MIMALLOC_LARGE_OS_PAGES") == nullptr) mi_option_enable(mi_option_large_os_pages);
    return true;
}();

}  // namespace
