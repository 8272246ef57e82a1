// Reduced-resolution geometry and the sampler coordinate transform.

#include "nodes/common/reduced_resolution.h"

#include <cmath>
#include <cstdint>

#include "convert/convert_state.h"
#include "genotype/eval_state.h"
#include "nodes/common/warp_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/render_records.h"

namespace {

// Division by 2^s rounding toward minus infinity, also for negative values.
int32_t floor_div(int32_t v, int32_t f) { return (int32_t)std::floor((double)v / (double)f); }
// Division by 2^s rounding up.
int32_t ceil_div(int32_t v, int shift) { return (int32_t)(((int64_t)v + ((int64_t)1 << shift) - 1) >> shift); }

int32_t round_half_away(double v) { return (int32_t)(v < 0 ? v - 0.5 : v + 0.5); }

// The vertical factors from a frame aspect ratio r and the pixel aspect.
void set_vertical_factors(double r)
{
    const double a = r * (double)render_env.pixel_y_scale;
    render_env.aspect_ratio_fixed = round_half_away(a * 4096.0);
    render_env.aspect_ratio_inv_fixed = a != 0 ? round_half_away(4096.0 / a) : 0;
}

}  // namespace

bool in_reduced_resolution() { return warp_state.render.reduced.active != 0; }

void enter_reduced_resolution(int shift)
{
    reduced_resolution_save &s = warp_state.render.reduced;
    if (s.active) {
        // One save area: a second enter would lose the full-resolution geometry for good.
        report_message(MSG_FATAL, "enter_reduced_resolution: already at reduced resolution.");
        raise_abort(ABORT_USAGE);
    }
    if (shift < 1)
        shift = 1;
    if (shift > 16)
        shift = 16;
    const int32_t f = 1 << shift;
    raster_description &t = conv.temp_raster_info;
    render_info &ri = render_env.info;

    // 1-2: save the records and the values.
    s.temp_raster = t;
    s.info = ri;
    s.temp_width = render_env.temp_width;
    s.temp_height = render_env.temp_height;
    s.fields_on = render_env.fields_on;
    s.render_width = render_env.render_width;
    s.render_height = render_env.render_height;
    s.frame_width = render_env.frame_width;
    s.frame_height = render_env.frame_height;
    s.temp_offset_x = render_env.temp_offset_x;
    s.temp_offset_y = render_env.temp_offset_y;
    s.frame_aspect = render_env.frame_aspect;
    s.aspect_fixed = render_env.aspect_ratio_fixed;
    s.aspect_inv_fixed = render_env.aspect_ratio_inv_fixed;
    eval_state.saved_pixel_step = ri.res;
    eval_state.saved_x_downsample = (float)ri.pixscale;
    eval_state.saved_raster_width = render_env.temp_width;

    // 3: the render description.
    ri.pixscale /= f;
    // The record keeps the horizontal downsampling twice; the pixel loop's coordinates read the
    // second copy, so both must describe the reduced frame.
    ri.downsample_x = ri.pixscale;
    const int32_t res = ri.res;
    ri.render_x = floor_div(ri.render_x, f) - f;
    ri.render_y = floor_div(ri.render_y, f);
    ri.render_width = ceil_div(ri.render_width, shift) + f + res * f - 1;
    ri.render_height = ceil_div(ri.render_height, shift) + res * f - 1;
    const int64_t right = (int64_t)s.temp_raster.x_origin + s.temp_raster.width;
    const int64_t bottom = (int64_t)s.temp_raster.y_origin + s.temp_raster.height;
    if ((int64_t)ri.render_x + ri.render_width > right)
        ri.render_width = (int32_t)(right - ri.render_x);
    if ((int64_t)ri.render_y + ri.render_height > bottom)
        ri.render_height = (int32_t)(bottom - ri.render_y);
    ri.render2_x = floor_div(ri.render2_x, f);
    ri.render2_y = floor_div(ri.render2_y, f);
    ri.render2_width = ceil_div(ri.render2_width, shift);
    ri.render2_height = ceil_div(ri.render2_height, shift);

    // 4: the temporary raster.
    render_env.temp_width = ceil_div(s.temp_width, shift);
    render_env.temp_height = ceil_div(s.temp_height, shift);
    render_env.temp_pixel_count = render_env.temp_width * render_env.temp_height;
    render_env.short_image_size = 2 * render_env.temp_pixel_count;
    render_env.fields_on = 0;
    t.row_pixels = ceil_div(t.row_pixels, shift);
    t.rows = ceil_div(t.rows, shift);
    t.x_origin = floor_div(t.x_origin, f);
    t.y_origin = floor_div(t.y_origin, f);
    t.width = render_env.temp_width;
    t.height = render_env.temp_height;

    // 5: frame sizes, resolution factor, origin.
    render_env.render_width = ceil_div(s.render_width, shift);
    render_env.render_height = ceil_div(s.render_height, shift);
    render_env.frame_width = ceil_div(s.frame_width, shift);
    render_env.frame_height = ceil_div(s.frame_height, shift);
    render_env.engine_step = f;
    render_env.temp_offset_x = floor_div(s.temp_offset_x, f);
    render_env.temp_offset_y = floor_div(s.temp_offset_y, f);

    // 6: the vertical factors of the reduced frame.
    const int32_t rw = render_env.render_width > 0 ? render_env.render_width : 1;
    set_vertical_factors((double)render_env.render_height / (double)rw);
    s.active = 1;
}

void leave_reduced_resolution()
{
    reduced_resolution_save &s = warp_state.render.reduced;
    if (!s.active)
        return;
    conv.temp_raster_info = s.temp_raster;
    render_env.info = s.info;
    render_env.temp_width = s.temp_width;
    render_env.temp_height = s.temp_height;
    render_env.temp_pixel_count = s.temp_width * s.temp_height;
    render_env.short_image_size = 2 * render_env.temp_pixel_count;
    render_env.fields_on = s.fields_on;
    render_env.render_width = s.render_width;
    render_env.render_height = s.render_height;
    render_env.frame_width = s.frame_width;
    render_env.frame_height = s.frame_height;
    render_env.temp_offset_x = s.temp_offset_x;
    render_env.temp_offset_y = s.temp_offset_y;
    render_env.frame_aspect = s.frame_aspect;
    // The factors as they were: the same as recomputing them from the restored ratio whenever the
    // render set-up made them from it, and exact even where it did not.
    render_env.aspect_ratio_fixed = s.aspect_fixed;
    render_env.aspect_ratio_inv_fixed = s.aspect_inv_fixed;
    render_env.engine_step = 1;
    s.active = 0;
}

void compute_sampler_coord_transform()
{
    sampler_transform &st = warp_state.render.sampler;
    const mipmap_state &m = eval_state.mip;
    st.x0 = m.u0_x;
    st.x1 = m.u1_x;
    st.y0 = m.u0_y;
    st.y1 = m.u1_y;
    auto axis = [](int32_t a0, int32_t a1, int32_t display, int32_t origin, int32_t *offset, int32_t *scale,
                   float *fscale, float *foffset) {
        if (a1 == a0) {
            *offset = 0;
            *scale = 0;
        } else {
            *offset = -a0;
            *scale = (int32_t)std::trunc(2.0 * 4096.0 / (((double)a1 - a0) / 4096.0));
        }
        const int32_t hw = display / 2;
        *fscale = (float)(((double)a1 - a0) / 4096.0 * 0.5 * hw);
        *foffset = (float)((a0 / 4096.0 + 1.0) * hw - 0.5 - origin);
    };
    axis(st.x0, st.x1, render_env.render_width, render_env.temp_offset_x, &st.offset_x, &st.scale_x, &st.fscale_x,
         &st.foffset_x);
    axis(st.y0, st.y1, render_env.render_height, render_env.temp_offset_y, &st.offset_y, &st.scale_y, &st.fscale_y,
         &st.foffset_y);
}
