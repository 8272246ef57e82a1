// Geometric coordinate operators: turning, shearing and measuring coordinates.

#include <cmath>

#include "nodes/common/fixmath.h"
#include "nodes/common/line_body.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"

using namespace pix;
using namespace fixnum;

namespace {

// (x, y) turned about (cx, cy) by the angle whose sine and cosine are s and k.
inline void turn(int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t s, int32_t k, int32_t *r) {
    int32_t dx = sub(x, cx), dy = sub(y, cy);
    r[0] = add(add(cx, mul12(k, dx)), mul12(neg(s), dy));
    r[1] = add(add(cy, mul12(s, dx)), mul12(k, dy));
}

}  // namespace

namespace pixel_ops {

void transpose(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    copy_src(n->line[0], chan_src(a, 1), len);
    copy_src(n->line[1], chan_src(a, 0), len);
}

void polar_to_xy(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    src in[2] = {chan_src(a, 0), chan_src(a, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        r[0] = mul12(cos_turns(v[0]), v[1]);
        r[1] = mul12(v[1], sin_turns(v[0]));
    });
}

void xy_to_polar(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), o = arg(n, 1);
    src in[3] = {chan_src(a, 0), chan_src(a, 1), chan_src(o, 0)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        r[0] = sub(angle_of_vector(v[0], v[1]), v[2]) & 4095;
        r[1] = sqrt_sum_squares(add(mul(v[0], v[0]), mul(v[1], v[1])));
    });
}

void rotate(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), t = arg(n, 1), c = arg(n, 2);
    src in[5] = {chan_src(a, 0), chan_src(a, 1), chan_src(t, 0), chan_src(c, 0), chan_src(c, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    if (in[2].cst) {
        // The usual case: one angle for the row, so the sine and cosine are looked up once.
        const int32_t s = sin_turns(in[2].p[0]), k = cos_turns(in[2].p[0]);
        src in4[4] = {in[0], in[1], in[3], in[4]};
        pixelwise(in4, out, len, [s, k](const int32_t *v, int32_t *r) { turn(v[0], v[1], v[2], v[3], s, k, r); });
        return;
    }
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        turn(v[0], v[1], v[3], v[4], sin_turns(v[2]), cos_turns(v[2]), r);
    });
}

// A twist whose angle falls off with the distance from the centre: one turn per unit of radius
// for revolutions 1.0, with a smooth core of radius start_rad. Everything but the vector is read
// once per row.
void vortex(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    const int32_t revs = arg(n, 1).first(0);
    const int32_t cx = arg(n, 2).first(0), cy = arg(n, 2).first(1);
    const int32_t start = arg(n, 3).first(0);
    const int32_t offset = arg(n, 4).first(0);
    const int32_t revs4096 = mul(revs, 4096);
    const int32_t core = add(start, start);
    src in[2] = {chan_src(a, 0), chan_src(a, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [=](const int32_t *v, int32_t *r) {
        int32_t dx = sub(v[0], cx), dy = sub(v[1], cy);
        int32_t rad = sqrt_sum_squares(add(mul(dx, dx), mul(dy, dy)));
        if (rad < core) rad = rad <= 0 ? start : add(start, quot(mul(rad, rad), start) >> 2);
        if (rad <= 0) rad = 1;
        int32_t theta = add(offset, quot(revs4096, rad));
        turn(v[0], v[1], cx, cy, sin_turns(theta), cos_turns(theta), r);
    });
}

// Turns the value about the axis: the part along the axis stays, the perpendicular part is
// turned right-handed about the axis and comes out with length 1.0.
void axis_rotate(node *n) {
    const int len = row_length();
    arg_ref p = arg(n, 0), ax = arg(n, 1), t = arg(n, 2);
    const int32_t zero = 0;
    src in[7];
    for (int k = 0; k < 3; k++) {
        in[k] = k < p.elnum ? chan_src(p, k) : value_src(&zero);
        in[3 + k] = k < ax.elnum ? chan_src(ax, k) : value_src(&zero);
    }
    in[6] = chan_src(t, 0);
    int32_t *const out[3] = {n->line[0], n->line[1], n->line[2]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        const int32_t *pv = v, *a = v + 3;
        for (int k = 0; k < 3; k++) r[k] = pv[k];
        // Squared lengths are 32-bit sums; one that would wrap leaves the value unchanged
        // (its root would be 0 and the divisions below undefined). Three squares of 32-bit
        // values reach 3 * 2^62: the sums are unsigned.
        uint64_t l64 = 0;
        for (int k = 0; k < 3; k++) l64 += (uint64_t)((int64_t)a[k] * a[k]);
        if (l64 > INT32_MAX) return;
        int32_t l12 = (int32_t)l64 >> 12;
        if (l12 == 0) return;
        int32_t la = fixed_sqrt(l12);
        int32_t dot = add(add(mul(pv[0], a[0]), mul(pv[1], a[1])), mul(pv[2], a[2]));
        int32_t c = quot(dot & -4096, l12);
        int32_t q[3], d[3];
        for (int k = 0; k < 3; k++) {
            q[k] = mul12(a[k], c);
            d[k] = sub(pv[k], q[k]);
        }
        uint64_t d64 = 0;
        for (int k = 0; k < 3; k++) d64 += (uint64_t)((int64_t)d[k] * d[k]);
        if (d64 > INT32_MAX) return;
        int32_t d12 = (int32_t)d64 >> 12;
        if (d12 == 0) return;
        int32_t ld = fixed_sqrt(d12);
        int32_t s = sin_turns(v[6]), k = cos_turns(v[6]);
        int32_t x = quot(mul(k, 4096), ld);
        int32_t e_scale = quot(mul(quot(mul(neg(s), 4096), ld), 4096), la);
        int32_t e[3] = {
            sub(mul(a[2], d[1]), mul(a[1], d[2])) >> 12,
            sub(mul(a[0], d[2]), mul(a[2], d[0])) >> 12,
            sub(mul(a[1], d[0]), mul(a[0], d[1])) >> 12,
        };
        for (int j = 0; j < 3; j++) r[j] = add(add(q[j], mul12(d[j], x)), mul12(e[j], e_scale));
    });
}

void shear(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), s = arg(n, 1);
    src in[4] = {chan_src(a, 0), chan_src(a, 1), chan_src(s, 0), chan_src(s, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        r[0] = add(v[0], mul12(v[2], v[1]));
        r[1] = add(v[1], mul12(v[3], v[0]));
    });
}

// A cone of light: 1.0 inside the inner angle, a smooth falloff to 0 at the outer angle,
// optionally divided by a power of the distance.
void spotlight(node *n) {
    const int len = row_length();
    arg_ref ld = arg(n, 0), v = arg(n, 1);
    const double lx = ld.first(0) / 4096.0, ly = ld.first(1) / 4096.0, lz = ld.first(2) / 4096.0;
    const double inner = arg(n, 2).first(0) / 4096.0 * 0.017453292f;
    const double outer = arg(n, 3).first(0) / 4096.0 * 0.017453292f;
    const double power = arg(n, 4).first(0) / 4096.0;
    src in[3] = {chan_src(v, 0), chan_src(v, 1), chan_src(v, 2)};
    int32_t *const out[1] = {n->line[0]};
    pixelwise(in, out, len, [=](const int32_t *p, int32_t *r) {
        double x = p[0] / 4096.0, y = p[1] / 4096.0, z = p[2] / 4096.0;
        double m = std::sqrt(x * x + y * y + z * z);
        // No direction for a zero vector: no light.
        if (!(m > 0.0)) {
            r[0] = 0;
            return;
        }
        double ex = lx - x / m, ey = ly - y / m, ez = lz - z / m;
        double c = 1.0 - (ex * ex + ey * ey + ez * ez) / 2.0;
        // A light direction not of length 1.0 can put the cosine outside -1..1.
        if (c > 1.0) c = 1.0;
        if (c < -1.0) c = -1.0;
        double theta = std::acos(c);
        if (theta > outer) {
            r[0] = 0;
            return;
        }
        double t2 = theta > inner ? theta : inner;
        // Equal angles make a hard-edged cone: full light up to the outer angle.
        double t = outer - inner > 0.0 ? (outer - t2) / (outer - inner) : 1.0;
        double w = t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (t - 1.0) * (t - 1.0);
        if (power > 0.0) {
            w = w * std::pow(m, -power);
            if (w > (double)7.99f) w = (double)7.99f;
        }
        r[0] = trunc_or_min(w * 4096.0);
    });
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl geom_ops_rows[] = {
    {.name = "transpose", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{2}, 2, pixel_ops::transpose}}},
    {.name = "polar_to_xy", .arg_number = 1, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"revs_radius", 0}},
     .combos = {{{2}, 2, pixel_ops::polar_to_xy}}},
    {.name = "xy_to_polar", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}, {"dir_offset", ARG_KIND_PLAIN}},
     .combos = {{{2, 1}, 2, pixel_ops::xy_to_polar}}},
};

constexpr node_decl geom_ops_rows_2[] = {
    {.name = "rotate", .arg_number = 3, .weight = 3, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}, {"revolutions", 0}, {"center", 0}},
     .combos = {{{2, 1, 2}, 2, pixel_ops::rotate}},
     .pass_arg = minus_pass_arg},
    {.name = "vortex", .arg_number = 5, .weight = 3, .category = 4, .value = 1.0f,
     .args = {{"vector", ARG_KIND_COORDS}, {"revolutions", ARG_KIND_PLAIN}, {"center", ARG_KIND_PLAIN},
              {"start_rad", ARG_KIND_PLAIN}, {"rotate_offset", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 2, 1, 1}, 2, pixel_ops::vortex}}},
    {.name = "axis_rotate", .arg_number = 3, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"value", 0}, {"axis", 0}, {"revolutions", 0}},
     .combos = {{{3, 3, 1}, 3, pixel_ops::axis_rotate},
                {{3, 2, 1}, 3, pixel_ops::axis_rotate},
                {{2, 3, 1}, 3, pixel_ops::axis_rotate},
                {{2, 2, 1}, 3, pixel_ops::axis_rotate},
                {{1, 3, 1}, 3, pixel_ops::axis_rotate},
                {{1, 2, 1}, 3, pixel_ops::axis_rotate}}},
    {.name = "shear", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}, {"shear", 0}},
     .combos = {{{2, 2}, 2, pixel_ops::shear}},
     .pass_arg = minus_pass_arg},
};

constexpr node_decl geom_ops_rows_3[] = {
    {.name = "spotlight", .arg_number = 5, .weight = 10, .category = 16384, .value = 0.0f,
     .args = {{"light_dir", ARG_KIND_PLAIN}, {"light_to_surface", ARG_KIND_COORDS}, {"inner_a", ARG_KIND_PLAIN},
              {"outer_a", ARG_KIND_PLAIN}, {"falloff_power", ARG_KIND_PLAIN}},
     .combos = {{{3, 3, 1, 1, 1}, 1, pixel_ops::spotlight}}},
};

}  // namespace

const node_decls geom_ops_decls{geom_ops_rows};
const node_decls geom_ops_decls_2{geom_ops_rows_2};
const node_decls geom_ops_decls_3{geom_ops_rows_3};
