// The defocus row filters' baseline kernel set: the portable kernels, the partly covered pixels
// one column at a time. It is the reference every wider set equals.

#include "nodes/blur/defocus_rows.h"

namespace {

void add_terms_baseline(uint32_t *A, const defocus_rows_job &j, int32_t rb, int32_t rows, int32_t xa, int32_t n)
{
    add_terms_columns(A, j, j.partials, j.partial_count, rb, 0, rows, xa, 0, n);
}

}  // namespace

bool defocus_rows_baseline(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch)
{
    return defocus_rows_body<8>(j, r0, r1, scratch, add_terms_baseline, nullptr);
}
