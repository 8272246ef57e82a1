#pragma once

// Growth of the lightning and outline arrays: plain C arrays from the checked allocator.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/abort.h"

// Grows a checked-allocation array of T by clamp(capacity, lo, hi) when count + 1 reaches it;
// sizes beyond the int range are the engine's out-of-memory abort.
template <class T>
void grow_for_one_more(T *&items, int32_t count, int32_t &capacity, int32_t lo, int32_t hi)
{
    if (count + 1 < capacity)
        return;
    const int64_t bigger = (int64_t)capacity + std::clamp<int64_t>(capacity, lo, hi);
    if (bigger > INT32_MAX)
        raise_out_of_memory((size_t)bigger * sizeof(T));
    T *fresh = static_cast<T *>(alloc_or_abort((size_t)bigger * sizeof(T)));
    if (count > 0)
        std::memcpy(fresh, items, (size_t)count * sizeof(T));
    std::free(items);
    items = fresh;
    capacity = (int32_t)bigger;
}
