// Region gathering for the automatic flares and the drops.

#include "nodes/light/blobs.h"

#include "runtime/messages.h"

void add_to_bw_centroid(int32_t x, int32_t y, const plane &p, blob_sums &sums)
{
    if (x < 0 || x >= p.width || y < 0 || y >= p.height)
        return;
    if (p.row(y)[x] <= 0) {
        report_message(8, "add_to_bw_centroid: warning, start point was 0");
        return;
    }
    blob_sums local;
    std::vector<std::pair<int32_t, int32_t>> stack;
    auto take = [&](int32_t cx, int32_t cy) {
        int16_t &s = p.row(cy)[cx];
        if (s <= 0)
            return;
        const double m = s / 4096.0;
        local.weight += m;
        local.x_sum += m * cx;
        local.y_sum += m * cy;
        if ((float)m > local.peak)
            local.peak = (float)m;
        s = 0;
        stack.emplace_back(cx, cy);
    };
    take(x, y);
    while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        if (cx > 0)
            take(cx - 1, cy);
        if (cx + 1 < p.width)
            take(cx + 1, cy);
        if (cy > 0)
            take(cx, cy - 1);
        if (cy + 1 < p.height)
            take(cx, cy + 1);
    }
    sums.weight += local.weight;
    sums.x_sum += local.x_sum;
    sums.y_sum += local.y_sum;
    if (local.peak > sums.peak)
        sums.peak = local.peak;
}

int compare_blob_strength(const void *a, const void *b)
{
    const float sa = static_cast<const blob_record *>(a)->strength, sb = static_cast<const blob_record *>(b)->strength;
    return sa < sb ? 1 : sa > sb ? -1 : 0;
}
