// Mipmap evaluation (see eval_mipmap.h).
#include "genotype/eval_mipmap.h"

#include <cstdlib>
#include <cstring>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/eval_state.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"

// Set by the warp nodes before they build a mipmap; all off until one does.
int32_t warp_edge_flags[4];

namespace {

int16_t clamp_level(int32_t v) { return (int16_t)(v < 0 ? 0 : (v > 8191 ? 8191 : v)); }

template <int E>
void store_top(node *n, int index)
{
    mipmap_state &m = eval_state.mip;
    if (!m.buffer)
        return;
    const int len = line_length.load(std::memory_order_relaxed);
    int16_t *dst = m.buffer + index;
    for (int i = 0; i < len; i++)
        for (int c = 0; c < E; c++)
            dst[(int64_t)i * E + c] = clamp_level(n->line[c][i]);
}

void average_rows(const int16_t *a, const int16_t *b, int16_t *dst, int64_t samples)
{
    int64_t i = 0;
    for (; i + 1 < samples; i += 2) {
        uint32_t wa, wb;
        std::memcpy(&wa, a + i, 4);
        std::memcpy(&wb, b + i, 4);
        const uint32_t w = ((wa + wb) >> 1) & ~0xC000C000u;
        std::memcpy(dst + i, &w, 4);
    }
    if (i < samples)
        dst[i] = (int16_t)((a[i] + b[i]) >> 1);
}

int16_t *level_row(int y_level, int row)
{
    mipmap_state &m = eval_state.mip;
    return m.row_base[y_level] + (int64_t)row * m.stride;
}

void border_rows(int L)
{
    mipmap_state &m = eval_state.mip;
    const int h = m.level_height[L];
    int16_t *top = level_row(L, 0), *bottom = level_row(L, h + 1);
    const size_t bytes = (size_t)m.stride * sizeof(int16_t);
    if (!warp_edge_flags[1]) {
        std::memset(top, 0, bytes);
        std::memset(bottom, 0, bytes);
    } else if (warp_edge_flags[3]) {
        std::memcpy(top, level_row(L, 1), bytes);
        std::memcpy(bottom, level_row(L, h), bytes);
    } else {
        std::memcpy(top, level_row(L, h), bytes);
        std::memcpy(bottom, level_row(L, 1), bytes);
    }
}

void fill_y_rows(int L, int first, int count)
{
    mipmap_state &m = eval_state.mip;
    const int64_t samples = (int64_t)m.elnum * m.sum_stored_width;
    for (int i = first; i < first + count; i++)
        average_rows(level_row(L - 1, 2 * i - 1), level_row(L - 1, 2 * i), level_row(L, i), samples);
}

}  // namespace

void store_mipmap_toplevel_line_1(node *n, int, int, int index) { store_top<1>(n, index); }
void store_mipmap_toplevel_line_2(node *n, int, int, int index) { store_top<2>(n, index); }
void store_mipmap_toplevel_line_3(node *n, int, int, int index) { store_top<3>(n, index); }
void store_mipmap_toplevel_line_4(node *n, int, int, int index) { store_top<4>(n, index); }
// The warp family derives its samplers' mapping from the transform just stored; it installs the
// step at start-up (the engine does not see the family's headers).
namespace {
sampler_transform_fn sampler_transform_step = nullptr;
}

void install_sampler_coord_transform(sampler_transform_fn step) { sampler_transform_step = step; }

void set_sampler_coord_transform()
{
    if (sampler_transform_step)
        sampler_transform_step(render_env.render_width, render_env.render_height, render_env.temp_offset_x,
                               render_env.temp_offset_y);
}

namespace {

// The border pixels of one x level in one row, by the x edge switches: none -> 0; tiling -> the
// opposite end's pixel; mirroring -> the pixel beside the border. Every channel from one pixel.
void fill_x_borders(int16_t *lv, int w, int E)
{
    const bool wrap = warp_edge_flags[0] != 0, mirror = warp_edge_flags[2] != 0;
    for (int c = 0; c < E; c++) {
        if (!wrap) {
            lv[c] = 0;
            lv[(int64_t)(w + 1) * E + c] = 0;
        } else if (mirror) {
            lv[c] = lv[E + c];
            lv[(int64_t)(w + 1) * E + c] = lv[(int64_t)w * E + c];
        } else {
            lv[c] = lv[(int64_t)w * E + c];
            lv[(int64_t)(w + 1) * E + c] = lv[E + c];
        }
    }
}

// The x levels inside this slot's band of the rows of y level 0, each from the one before: pixel
// pairs averaged, an odd last pixel with the level's right border, which is filled first.
void fill_x_levels_band(const mipmap_state &m)
{
    const int rows = m.level_height[0];
    int first = 0, count = 0;
    work_share(rows, &first, &count);
    const int E = m.elnum;
    for (int r = first + 1; r < first + count + 1; r++) {
        int16_t *row = level_row(0, r);
        fill_x_borders(row + m.x_offset[0], m.level_width[0], E);
        for (int i = 1; i < m.x_levels; i++) {
            const int16_t *src = row + m.x_offset[i - 1] + E;
            int16_t *dst = row + m.x_offset[i] + E;
            for (int x = 0; x < m.level_width[i]; x++)
                for (int c = 0; c < E; c++)
                    dst[x * E + c] = (int16_t)((src[2 * x * E + c] + src[(2 * x + 1) * E + c]) >> 1);
            fill_x_borders(row + m.x_offset[i], m.level_width[i], E);
        }
    }
}

// This slot's band of the rows of y level L >= 1.
void fill_y_level_band(const mipmap_state &m, int L)
{
    int first = 0, count = 0;
    work_share(m.level_height[L], &first, &count);
    fill_y_rows(L, first + 1, count);
}

// At a clamp limit the samplers read the neighbour beyond a level's far border at weight 0. Past
// the last level that is a sample no fill writes: the sample that rounds each row up to an even
// stride, the spare row and the spare samples after it. They are zeroed, so that such a read
// never sees memory nothing wrote.
void clear_spare_samples(mipmap_state &m)
{
    if (!m.buffer)
        return;
    const int64_t used = (int64_t)m.elnum * m.sum_stored_width;
    if (m.stride > used)
        for (int64_t r = 0; r < m.sum_stored_height; r++)
            m.buffer[r * m.stride + used] = 0;
    std::memset(m.buffer + m.stride * m.sum_stored_height, 0, (size_t)(m.stride + m.elnum) * sizeof(int16_t));
}

}  // namespace

void set_mipmap_coord_transform(int alternate)
{
    const raster_description &t = conv.temp_raster_info;
    mipmap_state &m = eval_state.mip;
    auto axis = [](int X0, int W, int A0, int A1, int32_t *u0, int32_t *u1, int32_t *s8, int32_t *s16, int32_t *s64) {
        double a = -1, b = -1;
        if (W != 0) {
            a = 2.0 * (A0 - X0) / W - 1;
            b = 2.0 * (A1 - X0) / W - 1;
        }
        const double s = a < b ? 1.0 / (b - a) : 0.0;
        *u0 = (int32_t)(4096 * a);
        *u1 = (int32_t)(4096 * b);
        *s8 = (int32_t)(8192 * s);
        *s16 = (int32_t)(16384 * s);
        *s64 = (int32_t)(65536 * s);
    };
    const int ax = alternate ? t.alt_x_origin : t.x_origin, aw = alternate ? t.alt_width : t.width;
    const int ay = alternate ? t.alt_y_origin : t.y_origin, ah = alternate ? t.alt_height : t.height;
    axis(t.x_origin, t.width, ax, ax + aw, &m.u0_x, &m.u1_x, &m.s8_x, &m.s16_x, &m.s64_x);
    axis(t.y_origin, t.height, ay, ay + ah, &m.u0_y, &m.u1_y, &m.s8_y, &m.s16_y, &m.s64_y);
    set_sampler_coord_transform();
}

void build_subtree_mipmap(int width, int height, int elnum, int levels_flag)
{
    Globals *gl = current_globals();
    const genotype *g = gl ? gl->effect_genotype : nullptr;
    set_mipmap_coord_transform(g && g->warp_crop != 0 && gl->use_alt_rect ? 1 : 0);
    mipmap_state &m = eval_state.mip;
    m.width = width < 1 ? 1 : width;
    m.height = height < 1 ? 1 : height;
    m.elnum = elnum < 1 ? 1 : (elnum > 4 ? 4 : elnum);
    m.levels_flag = levels_flag;
    const int max_levels = levels_flag ? MIPMAP_MAX_LEVELS : 1;
    auto make = [&](int size, int32_t *sizes, int32_t *stored, int32_t *fixed, int32_t *count) {
        int n = 0, s = size;
        while (n < max_levels) {
            sizes[n] = s;
            stored[n] = s + 2;
            fixed[n] = s << 12;
            n++;
            if (s == 1 && n > 1)
                break;
            s = (s + 1) >> 1;
        }
        *count = n;
    };
    make(m.width, m.level_width, m.stored_width, m.level_width_fixed, &m.x_levels);
    make(m.height, m.level_height, m.stored_height, m.level_height_fixed, &m.y_levels);
    m.x_levels_fixed = m.x_levels << 12;
    m.y_levels_fixed = m.y_levels << 12;
    m.max_x_coord = m.width > 1 ? (m.x_levels << 12) - 4097 : 0;
    m.max_y_coord = m.height > 1 ? (m.y_levels << 12) - 4097 : 0;
    m.sum_stored_width = m.sum_stored_height = 0;
    for (int i = 0; i < m.x_levels; i++) {
        m.x_offset[i] = (int32_t)(m.elnum * m.sum_stored_width);
        m.sum_stored_width += m.stored_width[i];
    }
    for (int j = 0; j < m.y_levels; j++)
        m.sum_stored_height += m.stored_height[j];
    m.stride = ((int64_t)m.elnum * m.sum_stored_width + 1) & ~(int64_t)1;
    // Sizes in 64 bits: a large frame must not wrap into a small buffer.
    const int64_t needed = m.stride * (m.sum_stored_height + 1) * 2 + (int64_t)m.elnum * 2;
    const int64_t floor_size = (int64_t)conv.temp_raster_info.width * conv.temp_raster_info.height * 8;
    const int64_t size = needed > floor_size ? needed : floor_size;
    if ((uint64_t)size > m.capacity) {
        std::free(m.buffer);
        m.buffer = nullptr;
        m.capacity = 0;
        if (size > 0) {
            m.buffer = static_cast<int16_t *>(alloc_or_abort((size_t)size));
            m.capacity = (size_t)size;
        }
    }
    int64_t rows = 0;
    for (int j = 0; j < m.y_levels; j++) {
        m.row_base[j] = m.buffer ? m.buffer + m.stride * rows : nullptr;
        rows += m.stored_height[j];
    }
    m.base_offset = m.elnum;
    clear_spare_samples(m);
}

void eval_node_tree_into_mipmap_toplevel(node *n)
{
    row_store_fun store = nullptr;
    switch (n ? n->elnum : 0) {
    case 1: store = store_mipmap_toplevel_line_1; break;
    case 2: store = store_mipmap_toplevel_line_2; break;
    case 3: store = store_mipmap_toplevel_line_3; break;
    case 4: store = store_mipmap_toplevel_line_4; break;
    default:
        report_message(MSG_WARNING, "eval_node_tree_into_mipmap_toplevel: unsupported elnum %d \n", n ? (int)n->elnum : 0);
        return;
    }
    eval_state.mipmap_eval = 1;
    try {
        eval_node_tree_pixel_loop(n, store, 0);
    } catch (...) {
        eval_state.mipmap_eval = 0;
        throw;
    }
    eval_state.mipmap_eval = 0;
}

void fill_mipmap_levels()
{
    mipmap_state &m = eval_state.mip;
    if (!m.buffer)
        return;
    ensure_engine_threads();
    const int P = multiprocessing_enabled() ? count_processors() : 1;
    Q_fork_call([&] { fill_x_levels_band(m); });
    border_rows(0);
    for (int L = 1; L < m.y_levels; L++) {
        if (check_abort())
            break;
        const int64_t work = (int64_t)m.elnum * m.sum_stored_width * m.stored_height[L] * (P - 1) / P;
        if (work > 2048)
            Q_fork_call([&] { fill_y_level_band(m, L); });
        else
            fill_y_rows(L, 1, m.level_height[L]);
        border_rows(L);
    }
}
