// Region gathering for the automatic flares and the drops.

#include "nodes/light/blobs.h"

#include "runtime/messages.h"

// A start outside the plane is ignored without a message.
void add_to_bw_centroid(int32_t x, int32_t y, const plane &p, blob_sums &sums)
{
    if (x < 0 || x >= p.width || y < 0 || y >= p.height)
        return;
    if (p.row(y)[x] <= 0) {
        report_message(MSG_ERROR, "add_to_bw_centroid: warning, start point was 0");
        return;
    }
    blob_sums local;
    // Clearing each taken sample marks it as visited, so the fill ends and the samples never count
    // towards another blob.
    visit_region(x, y, p.width, p.height, [&](int32_t cx, int32_t cy) {
        int16_t &s = p.row(cy)[cx];
        if (s <= 0)
            return false;
        const double m = s / 4096.0;
        local.weight += m;
        local.x_sum += m * cx;
        local.y_sum += m * cy;
        if ((float)m > local.peak)
            local.peak = (float)m;
        s = 0;
        return true;
    });
    // The region is summed locally first and then added, so the sums may already hold earlier
    // blobs.
    sums.weight += local.weight;
    sums.x_sum += local.x_sum;
    sums.y_sum += local.y_sum;
    if (local.peak > sums.peak)
        sums.peak = local.peak;
}

// Comparator for qsort: it returns -1 when a is stronger, so the result runs in descending
// strength.
int compare_blob_strength(const void *a, const void *b)
{
    const float sa = static_cast<const blob_record *>(a)->strength, sb = static_cast<const blob_record *>(b)->strength;
    return sa < sb ? 1 : sa > sb ? -1 : 0;
}
