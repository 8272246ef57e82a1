// Reduced-resolution renders: the reduced context and the scope that runs a stretch of a render
// at it.

#include "genotype/reduced_render.h"

#include <cmath>

#include "convert/convert_state.h"
#include "genotype/eval_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

namespace {

// Division by 2^s rounding toward minus infinity, also for negative values.
int32_t floor_div(int32_t v, int32_t f) { return (int32_t)std::floor((double)v / (double)f); }
// Division by 2^s rounding up.
int32_t ceil_div(int32_t v, int shift) { return (int32_t)(((int64_t)v + ((int64_t)1 << shift) - 1) >> shift); }

// Rounds half away from zero before the cast truncates toward zero: 2304.5 becomes 2805.0 and then
// 2305, and -2.5 becomes -3.0 and then -3.
int32_t round_half_away(double v) { return (int32_t)(v < 0 ? v - 0.5 : v + 0.5); }

}  // namespace

// With shift 2 the factor f is 4, so a temp width of 1920 becomes ceil(1920 / 4) = 480 and an
// origin of -5 becomes floor(-1.25) = -2.
render_context reduced_render_context(const render_context &full, int shift)
{
    // Keeping shift at least 1 makes engine_step at least 2. The scope's engine_step > 1 test
    // relies on that to refuse a second reduction.
    if (shift < 1)
        shift = 1;
    if (shift > 16)
        shift = 16;
    const int32_t f = 1 << shift;
    render_context c = full;

    // The render description.
    render_info &ri = c.info;
    ri.pixscale /= f;
    // The record keeps the horizontal downsampling twice; the pixel loop's coordinates read the
    // second copy, so both must describe the reduced frame.
    ri.downsample_x = ri.pixscale;
    const int32_t res = ri.res;
    // The left edge drops one extra step f after flooring, so render_x = -5 with f = 4 gives -2 -
    // 4 = -6.
    ri.render_x = floor_div(ri.render_x, f) - f;
    ri.render_y = floor_div(ri.render_y, f);
    // The width adds back that step f, plus res * f - 1. For example, width 100, shift 2, res 1
    // gives 25 + 4 + 4 - 1 = 32.
    ri.render_width = ceil_div(ri.render_width, shift) + f + res * f - 1;
    // The height gets only the res * f - 1 margin, with no left-step term. For example, height 50,
    // shift 2, res 2 gives 13 + 8 - 1 = 20.
    ri.render_height = ceil_div(ri.render_height, shift) + res * f - 1;
    // The edges are summed in 64 bits so that an origin plus a width cannot overflow before the
    // comparison. The rectangle is then cut back to end at them.
    const int64_t right = (int64_t)full.temp_raster.x_origin + full.temp_raster.width;
    const int64_t bottom = (int64_t)full.temp_raster.y_origin + full.temp_raster.height;
    if ((int64_t)ri.render_x + ri.render_width > right)
        ri.render_width = (int32_t)(right - ri.render_x);
    if ((int64_t)ri.render_y + ri.render_height > bottom)
        ri.render_height = (int32_t)(bottom - ri.render_y);
    // The second render rectangle is scaled with no margin and no clipping.
    ri.render2_x = floor_div(ri.render2_x, f);
    ri.render2_y = floor_div(ri.render2_y, f);
    ri.render2_width = ceil_div(ri.render2_width, shift);
    ri.render2_height = ceil_div(ri.render2_height, shift);

    // The temporary raster.
    c.temp_width = ceil_div(full.temp_width, shift);
    c.temp_height = ceil_div(full.temp_height, shift);
    c.temp_pixel_count = c.temp_width * c.temp_height;
    // A non-positive pixel count gives 0 samples rather than wrapping when converted to size_t.
    c.plane_samples = c.temp_pixel_count > 0 ? (size_t)c.temp_pixel_count : 0;
    raster_description &t = c.temp_raster;
    // t starts as a copy of full's description, so these lines shrink the full row length and row
    // count. Its width and height are then replaced by the reduced temp sizes.
    t.row_pixels = ceil_div(t.row_pixels, shift);
    t.rows = ceil_div(t.rows, shift);
    t.x_origin = floor_div(t.x_origin, f);
    t.y_origin = floor_div(t.y_origin, f);
    t.width = c.temp_width;
    t.height = c.temp_height;
    // The stride is derived from the reduced description, so it must follow the assignments to t.
    c.plane_stride = plane_row_stride(t);
    c.fields_on = 0;

    // Frame sizes, resolution factor, origin.
    c.render_width = ceil_div(full.render_width, shift);
    c.render_height = ceil_div(full.render_height, shift);
    c.frame_width = ceil_div(full.frame_width, shift);
    c.frame_height = ceil_div(full.frame_height, shift);
    // engine_step carries the factor f. The scope copies it into render_env, where a value above 1
    // marks the render as reduced.
    c.engine_step = f;
    c.temp_offset_x = floor_div(full.temp_offset_x, f);
    c.temp_offset_y = floor_div(full.temp_offset_y, f);

    // The vertical factors of the reduced frame.
    const int32_t rw = c.render_width > 0 ? c.render_width : 1;
    const double a = (double)c.render_height / (double)rw * (double)c.pixel_y_scale;
    // The factors are in 4096ths. For example, height 270, width 480 and pixel_y_scale 1 give a =
    // 0.5625, so 2304 here and 4096 / 0.5625 = 7281.8, rounded to 7282.
    c.aspect_ratio_fixed = round_half_away(a * 4096.0);
    // A zero ratio leaves the inverse at 0 instead of dividing by zero.
    c.aspect_ratio_inv_fixed = a != 0 ? round_half_away(4096.0 / a) : 0;
    return c;
}

reduced_render_scope::reduced_render_scope(node *n, int shift)
{
    // The records hold one full-resolution render: reducing twice would leave nothing to say
    // what the full one was. A render nested in a host call starts at full resolution.
    if (render_env.engine_step > 1) {
        report_message(MSG_FATAL, "enter_reduced_resolution: already at reduced resolution.");
        raise_abort(ABORT_USAGE);
    }
    // The full context is read while the records still describe the full render. reduced_ is
    // derived before any record is overwritten.
    const render_context full = make_render_context();
    reduced_ = reduced_render_context(full, shift);

    render_env_rec &e = render_env;
    // Every field written below is snapshotted first, so that the destructor can put each one
    // back.
    saved_ = saved_records{conv.temp_raster_info,
                           e.info,
                           e.temp_width,
                           e.temp_height,
                           e.temp_pixel_count,
                           e.short_image_size,
                           e.fields_on,
                           e.render_width,
                           e.render_height,
                           e.frame_width,
                           e.frame_height,
                           e.temp_offset_x,
                           e.temp_offset_y,
                           e.aspect_ratio_fixed,
                           e.aspect_ratio_inv_fixed,
                           e.engine_step,
                           eval_state.saved_pixel_step,
                           eval_state.saved_x_downsample,
                           eval_state.saved_raster_width};

    // The pixel loop steps through the full-resolution rows of what it reads.
    eval_state.saved_pixel_step = full.info.res;
    // The pixel-loop step, horizontal downsampling and raster width come from the full render, not
    // the reduced one.
    eval_state.saved_x_downsample = (float)full.info.pixscale;
    eval_state.saved_raster_width = full.temp_width;

    const render_context &r = reduced_;
    conv.temp_raster_info = r.temp_raster;
    e.info = r.info;
    e.temp_width = r.temp_width;
    e.temp_height = r.temp_height;
    e.temp_pixel_count = r.temp_pixel_count;
    // short_image_size is derived as twice the reduced pixel count rather than scaled from the
    // saved value.
    e.short_image_size = 2 * r.temp_pixel_count;
    e.fields_on = r.fields_on;
    e.render_width = r.render_width;
    e.render_height = r.render_height;
    e.frame_width = r.frame_width;
    e.frame_height = r.frame_height;
    e.temp_offset_x = r.temp_offset_x;
    e.temp_offset_y = r.temp_offset_y;
    e.aspect_ratio_fixed = r.aspect_ratio_fixed;
    e.aspect_ratio_inv_fixed = r.aspect_ratio_inv_fixed;
    e.engine_step = r.engine_step;

    // With a null node nothing is bound. The binding lasts until the destructor resets it.
    if (n)
        binding_.emplace(n, reduced_);
}

reduced_render_scope::~reduced_render_scope()
{
    // The binding is released first, while the records still describe the reduced render. Only
    // then are the saved values restored, in the same field order as the constructor wrote them.
    binding_.reset();
    const saved_records &s = saved_;
    render_env_rec &e = render_env;
    conv.temp_raster_info = s.temp_raster;
    e.info = s.info;
    e.temp_width = s.temp_width;
    e.temp_height = s.temp_height;
    e.temp_pixel_count = s.temp_pixel_count;
    e.short_image_size = s.short_image_size;
    e.fields_on = s.fields_on;
    e.render_width = s.render_width;
    e.render_height = s.render_height;
    e.frame_width = s.frame_width;
    e.frame_height = s.frame_height;
    e.temp_offset_x = s.temp_offset_x;
    e.temp_offset_y = s.temp_offset_y;
    e.aspect_ratio_fixed = s.aspect_ratio_fixed;
    e.aspect_ratio_inv_fixed = s.aspect_ratio_inv_fixed;
    e.engine_step = s.engine_step;
    // The three pixel-loop values go back last, from the same snapshot as the records.
    eval_state.saved_pixel_step = s.pixel_step;
    eval_state.saved_x_downsample = s.x_downsample;
    eval_state.saved_raster_width = s.raster_width;
}
