#pragma once

// Banded work of the FFT family: a job either runs on every worker, each taking its band, or on
// the calling thread over everything (inside another fork, or when it is too small to share).

#include <cstddef>
#include <cstdint>

#include "runtime/fork.h"

namespace fft_bands {

// Runs fn(first, count) over `total` items: banded over the workers when `fork_wanted` and no
// fork runs, else on the calling thread over all items.
template <class Fn>
void run(size_t total, bool fork_wanted, Fn &&fn)
{
    Q_fork_bands(total, fork_wanted, fn);
}

// The engine's rule for copies and products: forked when taller than 16 rows and larger than 512.
inline bool worth_forking(int64_t rows, int64_t row_length)
{
    return rows > 16 && rows * row_length > 512;
}

inline int worker_count()
{
    int index = 0, count = 1;
    get_processor_info(&index, &count);
    return count < 1 ? 1 : count;
}

}  // namespace fft_bands
