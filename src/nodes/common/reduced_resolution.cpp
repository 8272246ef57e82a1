// The sampler coordinate transform.

#include "nodes/common/reduced_resolution.h"

#include <cmath>

#include "genotype/eval_state.h"
#include "nodes/common/warp_state.h"

// Fills the render sampler transform from the mip state's u0/u1 bounds, one axis at a time, each
// in an integer and a float form.
void compute_sampler_coord_transform(int32_t display_width, int32_t display_height, int32_t origin_x,
                                     int32_t origin_y)
{
    sampler_transform &st = warp_state.render.sampler;
    const mipmap_state &m = eval_state.mip;
    st.x0 = m.u0_x;
    st.x1 = m.u1_x;
    st.y0 = m.u0_y;
    st.y1 = m.u1_y;
    auto axis = [](int32_t a0, int32_t a1, int32_t display, int32_t origin, int32_t *offset, int32_t *scale,
                   float *fscale, float *foffset) {
        // An empty span gets zero offset and scale, so nothing divides by it; the float forms are
        // still set, and fscale comes out 0.
        if (a1 == a0) {
            *offset = 0;
            *scale = 0;
        } else {
            *offset = -a0;
            *scale = (int32_t)std::trunc(2.0 * 4096.0 / (((double)a1 - a0) / 4096.0));
        }
        // Half the display size, truncated: 101 gives 50. With a0 = -4096, a1 = 4096 and hw = 50,
        // fscale is 50, foffset is -0.5 - origin and the integer scale is 4096.
        const int32_t hw = display / 2;
        *fscale = (float)(((double)a1 - a0) / 4096.0 * 0.5 * hw);
        *foffset = (float)((a0 / 4096.0 + 1.0) * hw - 0.5 - origin);
    };
    axis(st.x0, st.x1, display_width, origin_x, &st.offset_x, &st.scale_x, &st.fscale_x, &st.foffset_x);
    axis(st.y0, st.y1, display_height, origin_y, &st.offset_y, &st.scale_y, &st.fscale_y, &st.foffset_y);
}
