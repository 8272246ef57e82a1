// Frames at other times and interlacing (see eval_frames.h).
#include "genotype/eval_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "genotype/defuns.h"
#include "genotype/effect_table.h"
#include "genotype/host_services.h"
#include "genotype/render_images.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/eval_state.h"
#include "platform/printable.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"
#include "runtime/saturate.h"
#include "genotype/builtin_family.h"

namespace {

// Saturates to the symmetric range ±32767, so -32768 is never produced: 40000 gives 32767 and
// -40000 gives -32767.
int16_t clamp16(int64_t v) { return (int16_t)(v < -32767 ? -32767 : (v > 32767 ? 32767 : v)); }

// A render counts as smart only when globals exist and carry no params; with no globals at all
// this is false.
bool smart_render() { return current_globals() && !current_globals()->params; }

genotype *effect() { return current_globals() ? current_globals()->effect_genotype : nullptr; }

// Frames are kept across calls only when the effect genotype exists and sets GFC_CACHE_ALT_FRAMES;
// otherwise every checkout reuses slot 0.
bool keeps_alt_frames()
{
    genotype *g = effect();
    return g && (g->flags_c & GFC_CACHE_ALT_FRAMES);
}

frame_cache_rec &cache() { return eval_state.frame_cache; }

// Leaves one empty slot (count 1, current 0) ready for the next checkout. It forgets slots without
// checking them in, so callers check them in first, as begin_cached_frame does.
void reset_cache()
{
    frame_cache_rec &c = cache();
    for (auto &s : c.slots)
        s = frame_cache_slot{};
    c.count = 1;
    c.current = 0;
}

// The checks every image body makes before it touches its planes.
bool check_images(node *n)
{
    // A mismatch or a null plane is reported and aborts the render before any body writes to
    // planes.
    if (n->image_count != n->elnum) {
        report_message(MSG_ERROR, "node %s has image_count %d, expected %d.", printable(n->node_name).c_str(),
                       (int)n->image_count, (int)n->elnum);
        raise_abort(ABORT_USAGE);
    }
    for (int c = 0; c < n->image_count; c++)
        if (!n->node_images[c]) {
            report_message(MSG_ERROR, "node %s has NULL image %d.", printable(n->node_name).c_str(), c);
            raise_abort(ABORT_USAGE);
        }
    return true;
}

// A node's planes, null past its element count.
void node_planes(const node *n, int16_t *planes[4])
{
    // Callers index planes only up to elnum; the rest are null.
    for (int c = 0; c < 4; c++)
        planes[c] = c < n->elnum ? n->node_images[c] : nullptr;
}

// The layer of a frame of `input` checked out at another time, placed where the render's own read
// of that input places its layer: at the layer's origin, a further input centred on the first (in
// a smart render by the offsets its pre-render gave that input).
void describe_world(const layer_world *w, int input)
{
    // The description is cleared first, so a null world leaves an empty raster for readers of
    // frame_source_raster.
    raster_description &r = eval_state.frame_source_raster;
    r = raster_description{};
    if (!w)
        return;
    in_data *in = current_globals() ? current_globals()->in_data : nullptr;
    int ox = 0, oy = 0;
    if (smart_render()) {
        ox = w->origin_x;
        oy = w->origin_y;
    } else if (in) {
        host_layer_origin(in, &ox, &oy);
    }
    describe_host_world(r, in, w, ox, oy, false);
    // Input 0, or an index outside the inputs, keeps the layer's own origin; only further inputs
    // are shifted.
    if (input <= 0 || input >= MAX_INPUTS)
        return;
    if (smart_render()) {
        r.x_origin += conv.source_images[input].x_offset;
        r.y_origin += conv.source_images[input].y_offset;
    } else {
        centre_on_first_input(r, conv.source_images[0].raster);
    }
}

// The slot is reset after check-in even if the host reports an error, so a slot is never checked
// in twice. Outside a smart render the stored param is handed back; in a smart render the checkout
// id is used.
void host_checkin(frame_cache_slot &s)
{
    Globals *gl = current_globals();
    in_data *in = gl ? gl->in_data : nullptr;
    if (!s.checked_out || !in)
        return;
    if (!smart_render()) {
        if (in->inter && in->inter->checkin_param)
            in->inter->checkin_param(in->effect_ref, &s.param);
    } else if (gl->smart_render_extra && gl->smart_render_extra->cb &&
               gl->smart_render_extra->cb->checkin_layer_pixels) {
        const int err = gl->smart_render_extra->cb->checkin_layer_pixels(in->effect_ref, s.checkout_id);
        if (err)
            report_message(MSG_ERROR, "AE Error %d checking in layer ID %d\n", err, s.checkout_id);
    }
    s = frame_cache_slot{};
}

// Band of rows of the temporary raster for this worker.
void temp_band(int *first, int *count)
{
    work_share(conv.temp_raster_info.height, first, count);
}

// A frame of a clip read into a node's planes: every pixel whose frame value is this frame (or,
// interpolating, the frame before it) takes the frame's pixel.
struct frame_read_job {
    const uint8_t *pixels;
    raster_description raster;      // the frame's layer
    int16_t *planes[4];
    int elnum;
    int frame;
    bool constant;                  // one frame value for every pixel: `frame_value`
    int32_t frame_value;            // 20.12
    bool interp;
    const int32_t *frame_values;    // per pixel, rows of the temporary raster's width
    int32_t last_value;             // 20.12: the layer's last frame, as the constant form reads it
};

// Each row is read from the frame's layer as 20.12 values per element, then written to the planes.
// Abort is polled every 64 rows. Frames are fetched in rising order, so when interpolating, a
// pixel's plane already holds frame n-1 when frame n arrives.
void read_frame_band(const frame_read_job &j)
{
    const raster_description &T = conv.temp_raster_info;
    const int width = T.width;
    if (width <= 0)
        return;
    int first = 0, count = 0;
    temp_band(&first, &count);
    if (count <= 0)
        return;
    const int elnum = j.elnum;
    // One row of int32 per element, reused for every row of the band.
    std::vector<int32_t> buf((size_t)width * (size_t)elnum);
    int32_t *lines[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < elnum; c++)
        lines[c] = buf.data() + (size_t)c * (size_t)width;
    const int64_t stride = plane_row_stride(T);
    const int n = j.frame;
    const bool interp = j.interp;
    for (int r = first; r < first + count; r++) {
        if ((r & 63) == 0 && check_abort())
            break;
        get_fix_line_from_raster(j.pixels, &j.raster, T.x_origin, T.x_origin + width - 1, T.y_origin + r, lines,
                                 elnum);
        for (int c = 0; c < elnum; c++) {
            int16_t *plane = j.planes[c] + (int64_t)r * stride;
            const int32_t *v = lines[c];
            if (j.constant) {
                const int32_t F = j.frame_value;
                // F >> 12 is the floor frame. For F = 9216 (2.25 frames), frame 2 is copied; for
                // frame 3, (9216 + 4095) >> 12 = 3, so it blends with h = (9216 - 12288 + 4096) /
                // 4096 = 0.25. An integral F such as 8192 gives the same floor and ceiling, so it
                // is only copied.
                if (n == (F >> 12)) {
                    for (int i = 0; i < width; i++)
                        plane[i] = clamp16(v[i]);
                } else if (interp && n == ((F + 4095LL) >> 12)) {
                    const double h = (double)(F - 4096LL * n + 4096) / 4096.0;
                    for (int i = 0; i < width; i++)
                        plane[i] = clamp16((int64_t)std::trunc(plane[i] + (v[i] - plane[i]) * h));
                }
            } else {
                const int32_t *G = j.frame_values + (int64_t)r * width;
                for (int i = 0; i < width; i++) {
                    // Per-pixel frames are clamped to [0, last_value], as clip_frame_node clamped
                    // the range it fetches. The blend uses an arithmetic shift, which rounds down,
                    // where the constant form truncates toward zero.
                    const int32_t g = G[i] < 0 ? 0 : (G[i] > j.last_value ? j.last_value : G[i]);
                    if (n == (g >> 12))
                        plane[i] = clamp16(v[i]);
                    else if (interp && n == ((g + 4095LL) >> 12))
                        plane[i] = clamp16(plane[i] + ((((int64_t)v[i] - plane[i]) * (g - 4096LL * n + 4096)) >> 12));
                }
            }
        }
    }
}

// Rows whose parity differs from the kept one are rebuilt from their neighbours.
void rebuild_field_rows_band(int16_t *plane, int kept_parity)
{
    // The rows read as neighbours always have the kept parity and are never written, so workers
    // can rebuild rows in place without racing.
    const raster_description &T = conv.temp_raster_info;
    const int w = T.width, h = T.height;
    const int64_t stride = plane_row_stride(T);
    int first = 0, count = 0;
    work_share(h, &first, &count);
    for (int y = first; y < first + count; y++) {
        if ((y & 1) == kept_parity)
            continue;
        int16_t *row = plane + y * stride;
        const int16_t *above = y > 0 ? plane + (y - 1) * stride : nullptr;
        const int16_t *below = y + 1 < h ? plane + (y + 1) * stride : nullptr;
        // An unkept row with no neighbours, when the height is 1, is left as it was.
        for (int i = 0; i < w; i++) {
            if (above && below)
                row[i] = (int16_t)(((int32_t)above[i] + below[i]) >> 1);
            else if (above)
                row[i] = above[i];
            else if (below)
                row[i] = below[i];
        }
    }
}

// One pass of the interlaced frame: the rows of parity `parity` (every row with `all_rows`). When
// the source field is that parity the frame's own row is read, else the row is rebuilt from the
// frame's neighbouring rows as `rev_field_mode` says.
struct interlace_job {
    const uint8_t *pixels;
    raster_description raster;      // the frame's layer
    int16_t *planes[4];
    int elnum;
    int source_field, parity, rev_field_mode;
    bool all_rows;
};

// Rows are always taken from the frame's layer, never from the planes. Buffer a holds the row that
// is written and b the second neighbour when averaging, four elements each.
void interlaced_frame_band(const interlace_job &j)
{
    const raster_description &T = conv.temp_raster_info;
    const int w = T.width, h = T.height;
    if (w <= 0)
        return;
    const int64_t stride = plane_row_stride(T);
    int first = 0, count = 0;
    work_share(h, &first, &count);
    const int elnum = j.elnum;
    std::vector<int32_t> buf((size_t)w * 8);
    int32_t *a[4], *b[4];
    for (int c = 0; c < 4; c++) {
        a[c] = buf.data() + (size_t)c * w;
        b[c] = buf.data() + (size_t)(4 + c) * w;
    }
    const int P = j.parity;
    const bool own_rows = j.source_field == P;
    auto read_row = [&](int y, int32_t **lines) {
        get_fix_line_from_raster(j.pixels, &j.raster, T.x_origin, T.x_origin + w - 1, T.y_origin + y, lines, elnum);
    };
    for (int y = first; y < first + count; y++) {
        if (!j.all_rows && (y & 1) != P)
            continue;
        const int mode = j.rev_field_mode;
        const bool has_up = y > 0, has_down = y + 1 < h;
        // A row of the source field's own parity, or a single-row frame, is copied directly.
        if (own_rows || (!has_up && !has_down)) {
            read_row(y, a);
        } else {
            // Mode 0 averages the rows above and below. At an edge it falls through to take the
            // one neighbour that exists.
            if (mode == 0 && has_up && has_down) {
                read_row(y - 1, a);
                read_row(y + 1, b);
                for (int c = 0; c < elnum; c++)
                    for (int i = 0; i < w; i++)
                        a[c][i] = (int32_t)(((int64_t)a[c][i] + b[c][i]) >> 1);
            } else {
                // Mode 1 takes the row above, 2 the row below; 3 takes the row above on even rows
                // and 4 on odd rows. The first and last rows take the neighbour they have.
                bool up = mode == 1 || (mode == 3 && (y & 1) == 0) || (mode == 4 && (y & 1) == 1);
                // Mode 0 reaches here only at an edge. Modes outside 0..4 read the row below, or
                // the row above on the last row.
                if (mode == 0)
                    up = has_up;
                if (!has_up)
                    up = false;
                if (!has_down)
                    up = true;
                read_row(up ? y - 1 : y + 1, a);
            }
        }
        for (int c = 0; c < elnum; c++) {
            int16_t *row = j.planes[c] + (int64_t)y * stride;
            for (int i = 0; i < w; i++)
                row[i] = clamp16(a[c][i]);
        }
    }
}

// The host's time step per frame, never below 1.
int32_t local_step()
{
    Globals *gl = current_globals();
    const int32_t step = gl && gl->in_data ? host_local_step(gl->in_data) : 1;
    return step <= 0 ? 1 : step;
}

// The clip argument's input (0..3), -1 when it is not an input.
int clip_input(const node *n, int arg)
{
    // Only a variable node among the four VAR_INPUT1 variables counts as a clip.
    const node *a = arg < n->arg_number ? n->arg_nodes[arg] : nullptr;
    if (!a || a->kind != NODE_VARIABLE || a->var_index < VAR_INPUT1 || a->var_index >= VAR_INPUT1 + 4)
        return -1;
    return a->var_index - VAR_INPUT1;
}

// The argument's first value (20.12 in every use here), or 0 when the argument or its values are
// absent.
int32_t arg_constant(const node *n, int arg)
{
    if (arg >= n->arg_number || !n->arg_values[arg])
        return 0;
    return n->arg_values[arg][0];
}

bool arg_is_constant(const node *n, int arg)
{
    const node *a = arg < n->arg_number ? n->arg_nodes[arg] : nullptr;
    return a && (a->node_flags & NODE_CONSTANT_P);
}

void fetch_frame_into(node *n, int input, int frame, bool constant, int32_t F, bool interp,
                      const int32_t *frame_values, int32_t last_value)
{
    // With fields off, the render's fractional frame is kept. At frame_number 10.5, fetching frame
    // 3 checks out time 3.5; with fields on, the whole frame is used.
    const double phase = render_env.fields_on ? 0.0 : render_env.frame_number - std::floor(render_env.frame_number);
    const double t = frame + phase;
    const uint8_t *pixels = checkout_layer_at_time(input, t);
    // The job is skipped on abort. After a failed checkout, pixels may be null while the raster
    // description is empty.
    if (check_abort())
        return;
    frame_read_job j{};
    j.pixels = pixels;
    j.raster = eval_state.frame_source_raster;
    node_planes(n, j.planes);
    j.elnum = n->elnum;
    j.frame = frame;
    j.constant = constant;
    j.frame_value = F;
    j.interp = interp;
    j.frame_values = frame_values;
    j.last_value = last_value;
    Q_fork_with(read_frame_band, j);
}

// The frame argument decides which frames to fetch: one value if it is constant, otherwise the
// range of its per-pixel values from the long image.
void clip_frame_node(node *n, bool warn_not_constant)
{
    check_images(n);
    const int input = clip_input(n, 0);
    if (input < 0) {
        report_message(MSG_ERROR, "time_warp: first arg must be a clip.");
        return;
    }
    // Interpolation is on for any positive interp value.
    const bool interp = arg_constant(n, 2) > 0;
    int32_t lowest, highest;
    const int32_t *frame_values = nullptr;
    const bool constant = arg_is_constant(n, 1);
    if (constant) {
        lowest = highest = arg_constant(n, 1);
    } else {
        if (warn_not_constant)
            print_printable(stdout, "Warning: for %s frame is not constant.\n", printable(n->node_name).c_str());
        const raster_description &T = conv.temp_raster_info;
        int32_t *image = get_float_temp_buffer(T.width, T.height);
        node *frame = n->arg_nodes[1];
        // A bad frame subtree is reported and the node goes on with what the long image holds.
        if (!frame || frame->elnum != 1) {
            std::printf("ERROR: eval_node_tree_into_long_image: elnum should be 1.\n");
        } else if (!image) {
            std::printf("ERROR: eval_node_tree_into_long_image: no long_image.\n");
        } else {
            eval_state.long_target = image;
            eval_node_tree_pixel_loop(frame, store_line_into_long_image, 0);
            eval_state.long_target = nullptr;
        }
        if (!image)
            return;
        const int64_t count = (int64_t)T.width * T.height;
        // The minimum and maximum over the whole temporary raster bound the frames to fetch.
        lowest = highest = count > 0 ? image[0] : 0;
        for (int64_t i = 1; i < count; i++) {
            if (image[i] < lowest) lowest = image[i];
            if (image[i] > highest) highest = image[i];
        }
        frame_values = image;
    }
    // Only frames of the layer exist: a frame past its last, constant or per pixel, reads the
    // last (so a frame value far outside them never turns into thousands of host check-outs).
    const int frames = trunc_to_i32(std::ceil(render_env.total_frames));
    // With total_frames 30, last_value is 29 << 12 = 118784. When no frame count is known, only
    // negatives are clamped.
    const int32_t last_value = frames > 0 ? (int32_t)std::min<int64_t>((int64_t)(frames - 1) << 12, INT32_MAX)
                                          : INT32_MAX;
    lowest = std::clamp(lowest, 0, last_value);
    highest = std::clamp(highest, 0, last_value);
    const int first = lowest >> 12;
    // With interp on, the top frame is rounded up. For lowest 9216 (2.25) and highest 22528 (5.5),
    // first is 2 and last is 26623 >> 12 = 6, so five frames are checked out.
    int last = (int)(((int64_t)highest + (interp ? 4095 : 0)) >> 12);
    if (frames > 0 && last > frames - 1)
        last = frames - 1;
    // F matters only in the constant case, where lowest equals highest.
    const int32_t F = lowest;
    begin_cached_frame();
    // The rising order is what lets read_frame_band blend each frame onto the one before.
    for (int f = first; f <= last; f++) {
        fetch_frame_into(n, input, f, constant, F, interp, frame_values, last_value);
        if (check_abort())
            break;
    }
    checkin_cached_frame();
}

}  // namespace

// Times in the same half frame share an id: t = 3.5 and 3.7 both give floor(2t) = 7. Each input
// slot owns its own span of ids, and out-of-range slots are clamped to the nearest.
int32_t frame_checkout_id(int slot, double t)
{
    // Half frames from the range's time 0; a time far out (or NaN, read as 0) keeps to its end.
    const double half_frames = std::floor(2 * t);
    const int32_t key = std::isnan(half_frames)
                            ? CHECKOUT_ID_FRAME_ZERO
                            : (int32_t)std::clamp(half_frames + (double)CHECKOUT_ID_FRAME_ZERO, 0.0,
                                                  (double)(CHECKOUT_ID_FRAME_SPAN - 1));
    return CHECKOUT_ID_FRAME_BASE + std::clamp(slot, 0, MAX_INPUTS - 1) * CHECKOUT_ID_FRAME_SPAN + key;
}

uint32_t get_world_pixel_format(in_data *in, const layer_world *world)
{
    // Without a world the format falls back to ARGB32.
    if (!world)
        return PIXEL_FORMAT_ARGB32;
    if (in && host_context.host_id == HOST_UNKNOWN)
        genotype_host_services().detect_host(in);
    // The world suite is asked only when one is offered and the host is not the one excluded here.
    // The suite is released before the result is used.
    if (in && host_context.host_id != HOST_FINAL_CUT && in->suites && in->suites->acquire_suite) {
        const void *suite = nullptr;
        if (in->suites->acquire_suite(SUITE_WORLD, SUITE_WORLD_VERSION, &suite) == 0 && suite) {
            uint32_t format = 0;
            const world_suite2 *ws = static_cast<const world_suite2 *>(suite);
            const int err = ws->get_pixel_format ? ws->get_pixel_format(world, &format) : 1;
            if (in->suites->release_suite)
                in->suites->release_suite(SUITE_WORLD, SUITE_WORLD_VERSION);
            if (err == 0)
                return format;
        }
    }
    // On any failure the format comes from the world's deep flag: ARGB64 if set, otherwise ARGB32.
    return (world->world_flags & WORLD_FLAG_DEEP) ? PIXEL_FORMAT_ARGB64 : PIXEL_FORMAT_ARGB32;
}

// Called before a node's checkouts. Unless a smart render keeps alt frames in a non-empty cache,
// every slot is checked in and the cache drops back to slot 0. When frames are kept, earlier
// checkouts survive for reuse. It always returns -1.
int begin_cached_frame()
{
    frame_cache_rec &c = cache();
    // A full cache aborts the render rather than overwriting a checked-out slot.
    if (c.count >= FRAME_CACHE_SLOTS) {
        report_message(MSG_ERROR, "Too many cached frames. Aborting render.");
        raise_abort(ABORT_USAGE);
    }
    if (!smart_render() || !keeps_alt_frames() || c.count == 0) {
        for (int i = 0; i < c.count && i < FRAME_CACHE_SLOTS; i++)
            host_checkin(c.slots[i]);
        reset_cache();
    }
    return -1;
}

const uint8_t *checkout_layer_at_time(int input, double t)
{
    Globals *gl = current_globals();
    in_data *in = gl ? gl->in_data : nullptr;
    if (!gl || !in)
        return nullptr;
    // The genotype's input reads the layer of its name's slot.
    const int slot = effect_input_slot(gl->effect_table, gl->effect_genotype, input);
    // The time is in host units: t = 3.5 with step 100 gives 350. This, not the checkout id, is
    // the cache key.
    const int32_t time = trunc_to_i32(t * local_step());
    const int32_t checkout_id = frame_checkout_id(slot, t);
    frame_cache_rec &c = cache();
    // After checkin_all_cached_frames, count is 0, so the cache is rebuilt before use.
    if (c.count <= 0)
        reset_cache();
    const bool smart = smart_render();
    if (smart) {
        // Only a smart render looks for an earlier checkout of the same slot and time and reuses
        // it without calling the host.
        for (int i = 0; i < c.count; i++)
            if (c.slots[i].checked_out && c.slots[i].input_slot == slot && c.slots[i].time_key == time) {
                c.current = i;
                describe_world(c.slots[i].world_ptr ? c.slots[i].world_ptr : &c.slots[i].world, input);
                return static_cast<const uint8_t *>(c.slots[i].world.data);
            }
    }
    if (smart && keeps_alt_frames()) {
        if (c.count >= FRAME_CACHE_SLOTS) {
            report_message(MSG_ERROR, "Too many cached frames. Aborting render.");
            raise_abort(ABORT_USAGE);
        }
        c.current = c.count++;
        c.slots[c.current] = frame_cache_slot{};
    } else {
        // Without kept frames, slot 0 is checked in and reused. Pixels from the previous checkout
        // are no longer valid after this point.
        c.current = 0;
        host_checkin(c.slots[0]);
    }
    frame_cache_slot &s = c.slots[c.current];
    s.time_key = time;
    s.input_slot = slot;
    s.checkout_id = checkout_id;

    // Other host calls may run while the host works: the render's state is kept aside.
    layer_world *world = nullptr;
    const int err = genotype_host_services().call_outside_render([&] {
        if (slot < 0)
            return (int)HOST_ERR_BAD_CALLBACK_PARAM;
        if (smart) {
            smart_render_extra *x = gl->smart_render_extra;
            if (x && x->cb && x->cb->checkout_layer_pixels)
                return (int)x->cb->checkout_layer_pixels(in->effect_ref, checkout_id, &world);
        } else if (in->inter && in->inter->checkout_param) {
            // Slot 0 is the effect's own input at param 0; other slots map onto the layer params
            // from first_layer_param_index.
            const int index = slot == 0 ? 0 : gl->first_layer_param_index + slot - 1;
            world = &s.param.u.layer.world;
            return (int)in->inter->checkout_param(in->effect_ref, index, time, local_step(), in->time_scale,
                                                  &s.param);
        }
        return (int)HOST_ERR_BAD_CALLBACK_PARAM;
    });
    // A cancel from the host is made sticky, so later abort checks stop the render too.
    if (err == HOST_ERR_INTERRUPT_CANCEL) {
        runtime_state.sticky_abort.store(1);
        set_host_abort_code(err);
    }
    // On failure the slot keeps its keys but is not marked checked out, so host_checkin skips it
    // and a later lookup never matches it.
    if (err != 0 || !world) {
        eval_state.frame_source_raster = raster_description{};
        return nullptr;
    }
    s.checked_out = 1;
    s.world = *world;
    // Only a smart render keeps the host's pointer. A cache hit describes that pointer, or else
    // the copy held in the slot.
    s.world_ptr = smart ? world : nullptr;
    describe_world(world, input);
    return static_cast<const uint8_t *>(world->data);
}

// Only the current slot is checked in. In a smart render with kept frames nothing happens, and
// those frames wait for checkin_all_cached_frames.
void checkin_cached_frame()
{
    frame_cache_rec &c = cache();
    if (c.current < 0 || c.current >= FRAME_CACHE_SLOTS)
        return;
    frame_cache_slot &s = c.slots[c.current];
    if (!s.checked_out)
        return;
    if (smart_render() && keeps_alt_frames())
        return;
    host_checkin(s);
}

void checkin_all_cached_frames()
{
    frame_cache_rec &c = cache();
    for (int i = 0; i < c.count && i < FRAME_CACHE_SLOTS; i++)
        host_checkin(c.slots[i]);
    // Count 0 and current -1 make the next checkout or begin_cached_frame rebuild the cache.
    c.count = 0;
    c.current = -1;
}

// Forgets every slot without asking the host to check any in.
void clear_frame_cache()
{
    frame_cache_rec &c = cache();
    for (auto &s : c.slots)
        s = frame_cache_slot{};
    c.count = 0;
    c.current = -1;
}

// Mismatches are only reported; the node still runs.
void check_interlace_get_frames_args(node *n)
{
    // The clips carry e elements, every other argument one: (e, 1, 1, e, 1, 1, 1, 1) -> e.
    static const bool clip_arg[8] = {true, false, false, true, false, false, false, false};
    const char *name = n->node_name ? n->node_name : "";
    if (n->arg_number != 8)
        report_message(MSG_ERROR, "%s has arg_number %d expected %d", printable(name).c_str(), (int)n->arg_number, 8);
    const int args = n->arg_number < 8 ? n->arg_number : 8;
    char digits[9] = {};
    for (int j = 0; j < args; j++)
        digits[j] = (char)('0' + (n->arg_nodes[j] ? n->arg_nodes[j]->elnum % 10 : 0));
    // The first clip's element count sets the expected count for the node and for the other clip.
    const int e = args > 0 && n->arg_nodes[0] ? n->arg_nodes[0]->elnum : n->elnum;
    if (n->elnum != e)
        report_message(MSG_ERROR, "%s_%s has return elnum %d expected %d", printable(name).c_str(), digits,
                       (int)n->elnum, e);
    for (int j = 0; j < args; j++) {
        const node *a = n->arg_nodes[j];
        const int want = clip_arg[j] ? e : 1;
        if (a && a->elnum != want)
            report_message(MSG_WARNING, "%s_%s has arg %d elnum %d, expected %d", printable(name).c_str(), digits, j,
                           (int)a->elnum, want);
    }
}

// get_frame warns when its frame is not constant; time_warp takes per-pixel frames silently.
void get_frame(node *n) { clip_frame_node(n, true); }

void time_warp(node *n) { clip_frame_node(n, false); }

void extract_field(node *n)
{
    check_images(n);
    // Bit 0 of the field argument's integer part chooses the field.
    const int f = (arg_constant(n, 1) >> 12) & 1;
    node *image = n->arg_nodes[0];
    if (!image)
        return;
    eval_node_into_images(image, n->node_images, n->image_index, 1);
    // With an odd frame height, the kept parity is f; with an even one it flips. For height 480
    // and f = 0, the odd rows are kept and the even rows rebuilt.
    const int parity = (render_env.info.frame_height & 1) ? f : (f ^ 1);
    for (int c = 0; c < n->elnum; c++) {
        int16_t *plane = n->node_images[c];
        // Each element is forked in turn over row bands of its own plane.
        Q_fork_call([&] { rebuild_field_rows_band(plane, parity); });
    }
}

void interlace_get_frames(node *n)
{
    check_interlace_get_frames_args(n);
    check_images(n);
    const int clip0 = clip_input(n, 0), clip1 = clip_input(n, 3);
    if (clip0 < 0 || clip1 < 0) {
        report_message(MSG_ERROR, "get_interlaced_frame: clip args are not both clips.");
        return;
    }
    // Frames are truncated to whole frames and clamped below at 0. They are clamped above only
    // when a frame count is known.
    int frame0 = arg_constant(n, 1) >> 12, frame1 = arg_constant(n, 4) >> 12;
    if (frame0 < 0) frame0 = 0;
    if (frame1 < 0) frame1 = 0;
    int field0 = (arg_constant(n, 2) >> 12) & 1, field1 = (arg_constant(n, 5) >> 12) & 1;
    const int rev = arg_constant(n, 6) >> 12;
    int dominance = (arg_constant(n, 7) >> 12) & 1;
    const int frames = trunc_to_i32(std::ceil(render_env.total_frames));
    if (frames > 0) {
        if (frame0 > frames - 1) frame0 = frames - 1;
        if (frame1 > frames - 1) frame1 = frames - 1;
    }
    interlace_job j{};
    node_planes(n, j.planes);
    j.elnum = n->elnum;
    j.rev_field_mode = rev;
    // The frame just checked out, and the pass over it.
    auto run_pass = [&](const uint8_t *pixels, int source_field, int parity) {
        j.pixels = pixels;
        j.raster = eval_state.frame_source_raster;
        j.source_field = source_field;
        j.parity = parity;
        Q_fork_with(interlaced_frame_band, j);
    };
    begin_cached_frame();
    // With fields on, one field is rendered per call. A fractional frame_number picks the second
    // set (clip1, frame1, field1), and every row is written from that frame.
    if (render_env.fields_on) {
        const bool second = render_env.frame_number != std::floor(render_env.frame_number);
        const int clip = second ? clip1 : clip0, frame = second ? frame1 : frame0;
        const double t = frame + (render_env.frame_number - std::floor(render_env.frame_number));
        const uint8_t *pixels = checkout_layer_at_time(clip, t);
        if (!check_abort()) {
            j.all_rows = true;
            run_pass(pixels, second ? field1 : field0, render_env.field_is_upper);
        }
    } else {
        // With fields off, an even height flips the dominance. A set dominance flips both source
        // fields. For height 480 and a dominance argument of 0, pass one writes the odd rows and
        // pass two the even rows.
        if ((render_env.info.frame_height & 1) == 0)
            dominance ^= 1;
        if (dominance) {
            field0 ^= 1;
            field1 ^= 1;
        }
        j.all_rows = false;
        const uint8_t *pixels = checkout_layer_at_time(clip0, frame0);
        if (!check_abort()) {
            run_pass(pixels, field0, dominance);
            // The same clip and frame reuse the pixels already checked out. A different frame,
            // outside kept smart frames, checks slot 0 in before the second pass.
            if (!(clip1 == clip0 && frame1 == frame0))
                pixels = checkout_layer_at_time(clip1, frame1);
            if (!check_abort())
                run_pass(pixels, field1, dominance ^ 1);
        }
    }
    checkin_cached_frame();
}

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// For each node, the combos pair the argument element counts with a result element count and a
// body, for one, three or four elements.
constexpr node_decl eval_frames_rows[] = {
    {.name = "time_warp", .arg_number = 3, .weight = 5, .category = 8192, .value = 0.0f,
     .args = {{"clip", ARG_KIND_IMAGE}, {"frame", 0}, {"interp", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1}, 1, time_warp},
                {{3, 1, 1}, 3, time_warp},
                {{4, 1, 1}, 4, time_warp}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OTHER_FRAMES | FUN_REMAPS_TIME,
     .fun_flags2 = FUN2_FLOAT_BUFFER},
    {.name = "get_frame", .arg_number = 3, .weight = 2, .category = 8192, .value = 0.0f,
     .args = {{"clip", ARG_KIND_IMAGE}, {"frame", ARG_KIND_PLAIN}, {"interp", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1}, 1, get_frame},
                {{3, 1, 1}, 3, get_frame},
                {{4, 1, 1}, 4, get_frame}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OTHER_FRAMES},
    {.name = "interlace_get_frames", .arg_number = 8, .weight = 3, .category = 8192, .value = 0.0f,
     .args = {{"clip0", ARG_KIND_IMAGE}, {"frame0", ARG_KIND_PLAIN}, {"field0", ARG_KIND_PLAIN},
              {"clip1", ARG_KIND_IMAGE}, {"frame1", ARG_KIND_PLAIN}, {"field1", ARG_KIND_PLAIN},
              {"rev_field_mode", ARG_KIND_PLAIN}, {"field_dominance", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 1, 1, 1}, 1, interlace_get_frames},
                {{3, 1, 1, 3, 1, 1, 1, 1}, 3, interlace_get_frames},
                {{4, 1, 1, 4, 1, 1, 1, 1}, 4, interlace_get_frames}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OTHER_FRAMES},
    {.name = "extract_field", .arg_number = 2, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"field", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 1, extract_field},
                {{3, 1}, 3, extract_field},
                {{4, 1}, 4, extract_field}},
     .image = image_fun(1, 0, 0, 0)},
};

}  // namespace

// The registry reads the table above through this object.
const node_decls eval_frames_decls{eval_frames_rows};
