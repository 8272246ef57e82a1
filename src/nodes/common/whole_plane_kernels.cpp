// Field interpolation, the luma plane and plane fills, forked over the worker pool.

#include "nodes/common/plane_kernels.h"

#include <cstring>

#include "runtime/fork.h"

namespace {

struct field_job {
    int16_t *plane;
    int32_t W, H;
    int keep;
};

// Each worker rewrites only the rows of its band whose parity differs from keep, as the mean of
// the kept rows above and below; the first and last rows have one neighbour and copy it. The rows
// read all have the kept parity and are never written, so the bands need no ordering between
// workers.
void forked_interpolate_field(const field_job &j)
{
    const band b = worker_band(j.H);
    const size_t W = (size_t)j.W;
    for (int y = b.first; y < b.first + b.count; y++) {
        if ((y & 1) == j.keep)
            continue;
        int16_t *row = j.plane + (size_t)y * W;
        if (y == 0) {
            std::memcpy(row, row + W, W * sizeof(int16_t));
        } else if (y == j.H - 1) {
            std::memcpy(row, row - W, W * sizeof(int16_t));
        } else {
            const int16_t *up = row - W, *down = row + W;
            for (size_t x = 0; x < W; x++)
                row[x] = (int16_t)(((int32_t)up[x] + down[x]) >> 1);
        }
    }
}

struct luma_job {
    const int16_t *src[3];
    int16_t *dest;
    size_t samples;
};

void forked_luma_plane(const luma_job &j)
{
    const int total = (int)j.samples;
    const band b = worker_band(total);
    for (int i = b.first; i < b.first + b.count; i++) {
        const int32_t p0 = j.src[0][i], p1 = j.src[1][i], p2 = j.src[2][i];
        // This weighs p1 by 1/2, p0 by 5/16 and p2 by 3/16, because (p0 + p2)/2 + (p0 - p2)/8 is
        // 5/8 p0 + 3/8 p2 before the final halving. For example, three samples of 4096 give (4096
        // + 4096 + 0) >> 1 = 4096.
        j.dest[i] = (int16_t)((p1 + ((p0 + p2) >> 1) + ((p0 - p2) >> 3)) >> 1);
    }
}

struct fill_job {
    int16_t *plane;
    size_t samples;
    int16_t value;
};

void forked_fill_plane(const fill_job &j)
{
    const band b = worker_band((int)j.samples);
    for (int i = b.first; i < b.first + b.count; i++)
        j.plane[i] = j.value;
}

}  // namespace

void interpolate_field(int16_t *plane, int32_t W, int32_t H, int keep_parity)
{
    // With a single row there is no neighbour to take from, so the call returns. Only the low bit
    // of keep_parity is passed on.
    if (!plane || W <= 0 || H <= 1)
        return;
    Q_fork_with(forked_interpolate_field, field_job{plane, W, H, keep_parity & 1});
}

void luma_plane(const int16_t *const src[3], int16_t *dest, size_t samples)
{
    Q_fork_with(forked_luma_plane, luma_job{{src[0], src[1], src[2]}, dest, samples});
}

void fill_plane(int16_t *plane, size_t samples, int16_t value)
{
    Q_fork_with(forked_fill_plane, fill_job{plane, samples, value});
}
