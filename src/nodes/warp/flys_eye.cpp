// flys_eye: a hexagonal grid of lenses, each showing the image about its own centre, with
// blended cell borders. The geometry is single-precision.

#include <algorithm>
#include <cmath>

#include "genotype/defuns.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "nodes/warp/warp_family.h"

using namespace warp_core;

namespace {

// The job values of one node evaluation, derived from its constant arguments.
struct hex_params {
    // Frequency per axis halved (fx, fy), its reciprocals (ifx, ify) for mapping lattice cell
    // centres back to coordinate space, and the shift (sx, sy) taken off before scaling.
    float fx, fy, ifx, ify, sx, sy;
    // When false, hex_cell skips both lattice rotations; cs and sn are cos and sin of the grid
    // angle.
    bool rotated;
    float cs, sn;
    // Scales each pixel's offset from its cell centre, so it sets the zoom inside a lens.
    float iz;
    // When false, the rotation of the offset inside a cell is skipped; cs2 and sn2 belong to it.
    bool inner_rotated;
    float cs2, sn2;
    // Scales the cell centre itself. With iz and oz both 1 and no rotation, a point maps back onto
    // its own coordinate.
    float oz;
    // Slope of the border blend ramps in lattice units: each ramp goes from 0 to 1 over a distance
    // of 1/E.
    float E;
};

// Reads arguments 2 to 8 as 4096-based fixed point. Two of them are halved or turned into radians
// on the way. flys_eye_line calls it once per line.
hex_params hex_setup(const node *n)
{
    hex_params p{};
    p.fx = (float)arg_value(n, 2, 0) / 4096.0f * 0.5f;
    p.fy = (float)arg_value(n, 2, 1) / 4096.0f * 0.5f;
    p.ifx = 1.0f / p.fx;
    p.ify = 1.0f / p.fy;
    p.sx = (float)arg_value(n, 3, 0) / 4096.0f;
    p.sy = (float)arg_value(n, 3, 1) / 4096.0f;
    const float deg = 0.01745329238474369f;
    const float a = (float)arg_value(n, 4, 0) / 4096.0f * deg;
    p.rotated = a != 0.0f;
    p.cs = std::cos(a);
    p.sn = std::sin(a);
    p.iz = (float)arg_value(n, 5, 0) / 4096.0f;
    const float a2 = (float)arg_value(n, 6, 0) / 4096.0f * deg;
    p.inner_rotated = a2 != 0.0f;
    p.cs2 = std::cos(a2);
    p.sn2 = std::sin(a2);
    p.oz = (float)arg_value(n, 7, 0) / 4096.0f;
    // The width is floored at 1 so e0 never divides by zero.
    const float w0 = (float)std::max(node_env::context(n).temp_width, 1);
    // e0 is the narrowest blend, set from the image width and the smaller cell size. Example:
    // width 512 and fx = fy = 4 give ifx = 0.25, so e0 = 2 / 128 = 0.015625.
    const float e0 = 2.0f / (w0 * std::min(p.ifx, p.ify));
    const float s = (float)arg_value(n, 8, 0) / 4096.0f;
    // Softness s runs the blend width from e0 (s = 0) to 0.5 (s = 1). With the numbers above, E
    // goes from 64 down to 2.
    p.E = 1.0f / (e0 + s * (0.5f - e0));
    return p;
}

// The three lattice corners of the triangle holding a pixel: their source coordinates and their
// blend weights.
struct hex_points {
    float x[3], y[3], w[3];
};

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Takes the pixel into lattice space and finds the triangle of cell centres around it. It weights
// those centres with clamped linear ramps and maps each centre with a weight into a source
// coordinate.
hex_points hex_cell(const hex_params &p, float x, float y)
{
    hex_points r{};
    // Shift first, then scale, so the shift is in coordinate units.
    float u = (x - p.sx) * p.fx, v = (y - p.sy) * p.fy;
    // Rotates by minus the grid angle. The centre computation below rotates back by plus the
    // angle.
    if (p.rotated) {
        const float u2 = u * p.cs + v * p.sn, v2 = -u * p.sn + v * p.cs;
        u = u2;
        v = v2;
    }
    // Skews into the axes of a triangular lattice: a = u * 2/sqrt(3), b = a/2 + v. The centre
    // computation below inverts this skew.
    const float a = u * 1.1547000408172607f, b = 0.5f * a + v;
    // Integer corner of the unit rhombus and the fractional position inside it.
    const float ia = std::floor(a), ib = std::floor(b);
    const float fa = a - ia, fb = b - ib;
    // The rhombus splits along its diagonal. Corners 0 and 1 are shared by both halves. The third
    // corner is (ia+1, ib) when fa >= fb; for example fa = 0.7, fb = 0.2 picks (ia+1, ib).
    const float pa[3] = {ia, ia + 1, fa >= fb ? ia + 1 : ia};
    const float pb[3] = {ib, ib + 1, fa >= fb ? ib : ib + 1};
    const float big = std::max(fa, fb), small = std::min(fa, fb);
    // d0, d1 and d0 - d1 are the signed positions across the three borders between the corners.
    // Each ramp g is 0.5 on its border. At fa = fb = 0: d1 = 0 and d0 = -0.5. Then g1 = g2 = 0 and
    // g3 = 0.5, so w = {1, 0, 0}.
    const float d1 = small - 0.5f * big;
    const float d0 = 0.5f * d1 + (0.8660254f * big * 0.8660254f - 0.5f);
    const float g1 = clamp01(p.E * d0 + 0.5f), g2 = clamp01(p.E * (d0 - d1) + 0.5f), g3 = clamp01(p.E * d1 + 0.5f);
    // Worked check at fa = fb = 1: d1 = d0 = 0.5, giving g1 = g3 = 1 and g2 = 0.5. So w = {0, 1,
    // 0}, and only corner 1 is weighted.
    r.w[0] = 1.0f - std::max(g1, g2);
    r.w[1] = std::min(g1, g3);
    r.w[2] = std::min(g2, 1.0f - g3);
    // Weights summing above 1 are scaled down to sum to 1. Sums at or below 1 are kept as they
    // are.
    const float sum = r.w[0] + r.w[1] + r.w[2];
    if (sum > 1.0f)
        for (float &w : r.w)
            w /= sum;
    for (int k = 0; k < 3; k++) {
        // Corners with zero weight are neither mapped nor sampled, and NaN weights are skipped
        // too.
        if (!(r.w[k] > 0))
            continue;
        // Undoes the skew to find the corner's centre in lattice space.
        float cu = pa[k] * 0.8660254f, cv = pb[k] - 0.5f * pa[k];
        if (p.rotated) {
            const float cu2 = cu * p.cs - cv * p.sn, cv2 = cu * p.sn + cv * p.cs;
            cu = cu2;
            cv = cv2;
        }
        // Undoes the scaling and the shift, giving the centre in coordinate space.
        const float cx = cu * p.ifx + p.sx, cy = cv * p.ify + p.sy;
        // The pixel's offset from its cell centre, scaled by inside_zdist.
        float dx = (x - cx) * p.iz, dy = (y - cy) * p.iz;
        if (p.inner_rotated) {
            const float dx2 = dx * p.cs2 + dy * p.sn2, dy2 = -dx * p.sn2 + dy * p.cs2;
            dx = dx2;
            dy = dy2;
        }
        // Identity case: with oz = iz = 1 and no inner rotation, the result is cx + (x - cx) = x.
        r.x[k] = cx * p.oz + dx;
        r.y[k] = cy * p.oz + dy;
    }
    return r;
}

// Converts to 4096-based fixed point, rounding halves away from zero. Example: 0.5 becomes 2048,
// and -0.5/4096 becomes -1. Results are clamped to ±2147483647.
inline int32_t to_engine(float v)
{
    const double s = (double)v * 4096.0;
    const double r = s < 0 ? std::ceil(s - 0.5) : std::floor(s + 0.5);
    // Only NaN fails r == r, and NaN maps to 0.
    if (!(r == r))
        return 0;
    return (int32_t)std::clamp(r, -2147483647.0, 2147483647.0);
}

// Fills one output line of N channels. Each pixel is a weighted sum of up to three bilinear
// samples, one per weighted lattice corner.
template <int N>
void flys_eye_line(node *n)
{
    const hex_params p = hex_setup(n);
    const int len = line_length.load(std::memory_order_relaxed);
    const view v = current_view(node_env::context(n));
    const arg_reader co = read_arg(n, 1);
    int16_t *out[N];
    for (int c = 0; c < N; c++)
        out[c] = out_row(n, c);
    for (int i = 0; i < len; i++) {
        // Argument 1 supplies the pixel's coordinates as channels 0 and 1, in 4096-based fixed
        // point.
        const hex_points h = hex_cell(p, (float)co.at(0, i) / 4096.0f, (float)co.at(1, i) / 4096.0f);
        int32_t value[N] = {};
        for (int k = 0; k < 3; k++) {
            const float w = h.w[k];
            if (!(w > 0))
                continue;
            int32_t x = to_engine(h.x[k]), y = to_engine(h.y[k]), s[N];
            // A point that map_coords rejects samples as 0 in every channel, though its weight
            // still counts.
            if (map_coords(v, x, y))
                sample_bilinear<N>(*v.mip, x, y, s);
            else
                std::fill(s, s + N, 0);
            for (int c = 0; c < N; c++) {
                // The first corner sets the accumulator and later ones add to it. A partial weight
                // scales the sample in float and truncates toward zero, while a full weight takes
                // the sample unscaled.
                if (k == 0)
                    value[c] = w < 1 ? (int32_t)((float)s[c] * w) : s[c];
                else
                    value[c] = w < 1 ? (int32_t)((float)value[c] + (float)s[c] * w) : (int16_t)(value[c] + s[c]);
            }
        }
        // Each channel is narrowed to 16 bits on output.
        for (int c = 0; c < N; c++)
            out[c][i] = (int16_t)value[c];
    }
}

}  // namespace

namespace warp_nodes {

// Checks and allocates the output planes, then prepares the grid of the image argument with the
// wrap values of argument 9. It then runs the line kernel chosen by element count under the pixel
// loop.
void flys_eye(node *n)
{
    require_node_planes(n, n->elnum);
    prepare_grid(node_env::context(n), n->arg_nodes[0], 0, arg_value(n, 9, 0), arg_value(n, 9, 1));
    // Relative mode is held off for as long as `mode` lives, which covers the whole pixel loop.
    relative_mode_scope mode(false);
    node_line_fun fn;
    // Element counts 1 to 3 get their own instantiation, and every other count uses the 4-channel
    // one.
    switch (n->elnum) {
    case 1: fn = flys_eye_line<1>; break;
    case 2: fn = flys_eye_line<2>; break;
    case 3: fn = flys_eye_line<3>; break;
    default: fn = flys_eye_line<4>; break;
    }
    run_own_pixel_loop(n, fn);
}

// Uses the shared warp rule, with argument 9 as the wrap argument.
int flys_eye_needed_rect(node *n) { return warp_rule_needed_rect(n, 9); }

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The four combos differ only in their first entry and result count, and all share one body, which
// picks its kernel from elnum.
constexpr node_decl flys_eye_rows[] = {
    {.name = "flys_eye", .arg_number = 10, .weight = 20, .category = 2048, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN},
              {"shift", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN}, {"inside_zdist", ARG_KIND_PLAIN},
              {"inside_rotate", ARG_KIND_PLAIN}, {"overall_zdist", ARG_KIND_PLAIN}, {"edge_softness", ARG_KIND_PLAIN},
              {"wrap", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2, 1, 1, 1, 1, 1, 2}, 1, warp_nodes::flys_eye},
                {{2, 2, 2, 2, 1, 1, 1, 1, 1, 2}, 2, warp_nodes::flys_eye},
                {{3, 2, 2, 2, 1, 1, 1, 1, 1, 2}, 3, warp_nodes::flys_eye},
                {{4, 2, 2, 2, 1, 1, 1, 1, 1, 2}, 4, warp_nodes::flys_eye}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE,
     .needed_rect = warp_nodes::flys_eye_needed_rect},
};

}  // namespace

const node_decls flys_eye_decls{flys_eye_rows};
