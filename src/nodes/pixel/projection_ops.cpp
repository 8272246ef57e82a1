// Plane projection and corner-pin operators: positions on a plane seen in perspective, its
// visibility mask, and the inverse of a four-corner pin.

#include <cmath>

#include "nodes/common/fixmath.h"
#include "nodes/common/line_body.h"
#include "nodes/pixel/pixel_env.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"

using namespace pix;
using namespace fixnum;

namespace {

const double degrees_to_radians = 0.017453292519944444;
// The ramp width factor of the horizon masks, as a single-precision constant.
const double horizon_ramp = (double)0.36f;

double render_res(const node *n) { return pixel_env::res(n) > 0 ? (double)pixel_env::res(n) : 1.0; }

// The row-uniform view of the plane: distance, lens angle, and the sine and cosine of the
// latitude's turn (a latitude of 4096 is a quarter turn).
struct plane_view {
    int32_t dist, lens, s, c;
};
plane_view read_plane_view(node *n) {
    plane_view v;
    v.dist = arg(n, 1).first(0);
    v.lens = arg(n, 3).first(0);
    const int32_t phi = neg(arg(n, 2).first(0) >> 2);
    v.s = sin_turns(phi);
    v.c = cos_turns(phi);
    return v;
}

}  // namespace

namespace pixel_ops {

void perspective(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0);
    const plane_view pv = read_plane_view(n);
    const int32_t lens = pv.lens, s = pv.s, c = pv.c;
    const int32_t bs = mul12(pv.dist, s), bc = mul12(pv.dist, c);
    const int32_t ls = mul12(s, lens), lc = mul12(c, lens);
    const int32_t bc4096 = mul(bc, 4096);
    const int32_t beyond = sub(25165824, bc4096);
    src in[2] = {chan_src(v, 0), chan_src(v, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [=](const int32_t *p, int32_t *r) {
        int32_t nx = mul12(p[0], lens);
        int32_t ny = sub(mul12(p[1], lc), s);
        int32_t den = sub(mul12(p[1], neg(ls)), c);
        int32_t t;
        if (den == 0)
            t = bc4096;
        else if ((den > 0) != (bc > 0))
            t = quot(bc4096, neg(den));   // the ray meets the plane
        else
            t = quot(beyond, den);        // beyond the horizon
        r[0] = mul12(nx, t);
        r[1] = add(mul12(t, ny), bs);
    });
}

void perspective_alpha(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0);
    const plane_view pv = read_plane_view(n);
    const int32_t lens = pv.lens, s = pv.s, c = pv.c;
    const int32_t bc = mul12(pv.dist, c);
    if (bc == 0) {
        fill(n->line[0], 0, len);
        return;
    }
    const int32_t ls = mul12(s, lens);
    double kf = pixel_env::layer_width(n) * pixel_env::pixscale(n) * horizon_ramp / (render_res(n) * lens / 4096.0);
    int32_t k = trunc_saturate(kf);
    if (k < 4) k = 4;
    const int32_t g = bc > 0 ? neg(k) : k;
    map1(n->line[0], chan_src(v, 1), len, [=](int32_t y) {
        int32_t m = mul(sub(mul12(y, neg(ls)), c), g);
        return m < 0 ? 0 : (m > 4096 ? 4096 : m);
    });
}

void tilt_alpha(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), tl = arg(n, 1);
    const double a = arg(n, 2).first(0) / 4096.0;
    const double b = tl.first(0) / 4096.0, c = -(double)tl.first(1) / 4096.0;
    const double d = std::sqrt(b * b + c * c);
    const double theta = d * degrees_to_radians;
    const double e = std::cos(theta) / a;
    if (e > -0.0001 && e < 0.0001) {
        fill(n->line[0], 0, len);
        return;
    }
    double f = (pixel_env::layer_width(n) * pixel_env::pixscale(n) * horizon_ramp / render_res(n)) / a;
    if (!(f >= 4.0)) f = 4.0;
    const double g = e > 0 ? -f : f;
    const double q = 1.0 / (d > 0.00001 ? d : 0.00001);
    const double h = -b * q, l = c * q;
    const double as = a * std::sin(theta), ct = std::cos(theta);
    src in[2] = {chan_src(v, 0), chan_src(v, 1)};
    int32_t *const out[1] = {n->line[0]};
    pixelwise(in, out, len, [=](const int32_t *p, int32_t *r) {
        double m = g * (-as * (h * (p[0] / 4096.0) + l * (p[1] / 4096.0)) - ct);
        m = m > 1.0 ? 1.0 : (m > 0.0 ? m : 0.0);
        r[0] = rha_or_min(4096.0 * m);
    });
}

void tilt(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), tl = arg(n, 1), sh = arg(n, 3), sc = arg(n, 5), shr = arg(n, 6), wr = arg(n, 7);
    const double t = tl.first(0) / 4096.0, u = -(double)tl.first(1) / 4096.0;
    const bool tilted = tl.first(0) != 0 || tl.first(1) != 0;
    const double A = std::sqrt(t * t + u * u);
    const double B = 1.0 / (A > 0.00001 ? A : 0.00001);
    const double C = tilted ? t * B : 0.0, D = tilted ? u * B : 0.0;
    const double G = arg(n, 2).first(0) / 4096.0;
    const double theta = A * degrees_to_radians;
    const double H = std::sin(theta), k = std::cos(theta);
    const double shift_x = sh.first(0) / 4096.0, shift_y = sh.first(1) / 4096.0;
    const int32_t rot = arg(n, 4).first(0);
    const double rot_rad = rot / 4096.0 * degrees_to_radians;
    const double rc = std::cos(rot_rad), rs = std::sin(rot_rad);
    const double scale_x = sc.first(0) / 4096.0, scale_y = sc.first(1) / 4096.0;
    const int32_t shear_xi = shr.first(0), shear_yi = shr.first(1);
    const double shear_x = shear_xi / 4096.0, shear_y = shear_yi / 4096.0;
    const bool wrap_x = wr.first(0) != 0, wrap_y = wr.first(1) != 0;
    src in[2] = {chan_src(v, 0), chan_src(v, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [=](const int32_t *p, int32_t *r) {
        double E = p[0] / 4096.0, F = p[1] / 4096.0;
        if (tilted) {
            double K = -E * C + F * D;
            double L = -K * G * H - k;
            double M = k / G;
            if (L == 0)
                M = M / 0.0001;
            else if ((L > 0) != (M > 0))
                M = M / -L;
            else
                M = (1.5 - M) / L;
            double H2 = H / G + (K * G * k - H) * M;
            double G2 = G * (E * D + F * C) * M;
            E = -C * H2 + D * G2;
            F = C * G2 + D * H2;
        }
        E += shift_x;
        F += shift_y;
        if (rot != 0) {
            double e2 = E * rc - F * rs;
            F = E * rs + F * rc;
            E = e2;
        }
        double X = scale_x * E, Y = scale_y * F;
        if (shear_xi != 0 || shear_yi != 0) {
            double x2 = X + shear_x * Y;
            Y = Y + shear_y * X;
            X = x2;
        }
        if (!wrap_x) X = X < -63.9 ? -63.9 : (X > 63.9 ? 63.9 : X);
        if (!wrap_y) Y = Y < -63.9 ? -63.9 : (Y > 63.9 ? 63.9 : Y);
        r[0] = rha_or_min(4096.0 * X);
        r[1] = rha_or_min(4096.0 * Y);
    });
}

// ---- corner pin ---------------------------------------------------------------------------------
// Single-precision geometry, set up once per row.

struct cp_point {
    float x, y;
};

// The line a*x + b*y = c through two points.
struct cp_line {
    float a, b, c;
    float x0, y0, x1, y1;
};

cp_line make_cp_line(cp_point p0, cp_point p1) {
    cp_line l;
    if (p1.x == p0.x) {
        l.a = 1;
        l.b = 0;
        l.c = p0.x;
    } else {
        l.a = p1.y - p0.y;
        l.b = p0.x - p1.x;
        l.c = l.a * p0.x + l.b * p0.y;
    }
    l.x0 = p0.x;
    l.y0 = p0.y;
    l.x1 = p1.x;
    l.y1 = p1.y;
    return l;
}

bool intersect_cp_lines(const cp_line &l1, const cp_line &l2, cp_point *out) {
    float m1 = -l1.a / l1.b, m2 = -l2.a / l2.b;
    if (m1 == m2) return false;
    float x, y;
    if (l1.b == 0) {
        x = l1.c / l1.a;
        y = m2 * x + l2.c / l2.b;
    } else if (l2.b == 0) {
        x = l2.c / l2.a;
        y = m1 * x + l1.c / l1.b;
    } else {
        x = (l2.c / l2.b - l1.c / l1.b) / (m1 - m2);
        y = m1 * x + l1.c / l1.b;
    }
    out->x = x;
    out->y = y;
    return true;
}

// Even-odd crossing test with a ray toward +x.
bool point_in_triangle(cp_point p, cp_point a, cp_point b, cp_point c) {
    const cp_point edges[3][2] = {{c, a}, {a, b}, {b, c}};
    bool inside = false;
    for (const auto &e : edges) {
        cp_point i = e[0], j = e[1];
        if ((i.y <= p.y && p.y < j.y) || (j.y <= p.y && p.y < i.y)) {
            if (p.x < i.x + (p.y - i.y) * (j.x - i.x) / (j.y - i.y)) inside = !inside;
        }
    }
    return inside;
}

// Moves a corner that lies inside the triangle of the others across the diagonal A-B. Returns
// whether it moved (not when it lies on the diagonal itself).
bool nudge_concave_corner(cp_point *p, cp_point a, cp_point b) {
    float bx = b.x - a.x, by = b.y - a.y;
    float len2 = bx * bx + by * by;
    // Coinciding diagonal ends leave no direction; take A as the foot.
    float t = len2 > 0 ? ((p->x - a.x) * bx + (p->y - a.y) * by) / len2 : 0.0f;
    cp_point q = {a.x + t * bx, a.y + t * by};
    float dx = q.x - p->x, dy = q.y - p->y;
    float delta = std::sqrt(dx * dx + dy * dy);
    if (delta == 0) return false;
    p->x = q.x + 0.01f * dx / delta;
    p->y = q.y + 0.01f * dy / delta;
    return true;
}

struct cp_axis {
    bool has_v;
    cp_point v;     // vanishing point
    cp_line n;      // the line whose direction is used without a vanishing point
    cp_line r;      // the reference edge
    float k, h;
};

// Position along the reference edge of the line through p toward the vanishing point (or
// parallel to n): the distance from the edge's start over the edge's length, negative on the
// far side of the start; 1000 when the lines do not meet.
float edge_param(cp_point p, const cp_axis &ax) {
    cp_line through;
    if (ax.has_v) {
        through = make_cp_line(p, ax.v);
    } else {
        through = ax.n;
        through.c = through.a * p.x + through.b * p.y;
    }
    cp_point q;
    if (!intersect_cp_lines(through, ax.r, &q)) return 1000.0f;
    const cp_line &r = ax.r;
    float ex = r.x1 - r.x0, ey = r.y1 - r.y0;
    float elen = std::sqrt(ex * ex + ey * ey);
    if (!(elen > 0)) return 1000.0f;
    float qx = q.x - r.x0, qy = q.y - r.y0;
    float f = std::sqrt(qx * qx + qy * qy) / elen;
    bool opposite = (r.x0 == r.x1) ? ((q.y < r.y0 && r.y1 > r.y0) || (q.y > r.y0 && r.y1 < r.y0))
                                   : ((q.x < r.x0 && r.x1 > r.x0) || (q.x > r.x0 && r.x1 < r.x0));
    return opposite ? -f : f;
}

// Whether (num / den) lies in 0..1; a zero denominator never does.
bool ratio_in_unit(float num, float den) {
    if (den == 0) return false;
    float q = num / den;
    return q >= 0 && q <= 1;
}

struct corner_pin_setup_rec {
    cp_axis u, v;
};

void corner_pin_setup(cp_point c[4], cp_point bulge, corner_pin_setup_rec *s) {
    // Coincident neighbours: move the first of the first equal pair.
    for (int i = 0; i < 4; i++) {
        cp_point &p = c[i], &q = c[(i + 1) & 3];
        if (p.x == q.x && p.y == q.y) {
            p.x += 0.01f;
            p.y += 0.01f;
            break;
        }
    }
    // A corner inside the triangle of the others is moved across the diagonal.
    const int tri[4][3] = {{1, 3, 2}, {2, 0, 3}, {3, 1, 0}, {0, 2, 1}};
    for (int i = 0; i < 4; i++) {
        cp_point a = c[tri[i][0]], b = c[tri[i][1]], cc = c[tri[i][2]];
        if (point_in_triangle(c[i], a, b, cc) && nudge_concave_corner(&c[i], a, b)) break;
    }
    cp_line e12 = make_cp_line(c[0], c[1]);
    cp_line e23 = make_cp_line(c[1], c[2]);
    cp_line e43 = make_cp_line(c[3], c[2]);
    cp_line e14 = make_cp_line(c[0], c[3]);
    cp_line d13 = make_cp_line(c[0], c[2]);
    cp_line d24 = make_cp_line(c[1], c[3]);
    cp_point m;
    if (!intersect_cp_lines(d13, d24, &m)) m = {0, 0};
    s->v.has_v = intersect_cp_lines(e43, e12, &s->v.v);
    s->v.n = e43;
    s->v.r = e14;
    s->u.has_v = intersect_cp_lines(e14, e23, &s->u.v);
    s->u.n = e14;
    s->u.r = e12;
    cp_point mv = (s->u.has_v && ratio_in_unit(s->u.v.x - c[0].x, c[3].x - c[0].x)) ? s->u.v : m;
    cp_point mu = (s->v.has_v && ratio_in_unit(s->v.v.x - c[0].x, c[1].x - c[0].x)) ? s->v.v : m;
    float fv = edge_param(mv, s->v), fu = edge_param(mu, s->u);
    if (fv < 0.001f) fv = 0.001f;
    if (fu < 0.001f) fu = 0.001f;
    s->v.k = std::fmax(bulge.y / fv, 1.01f);
    s->u.k = std::fmax(bulge.x / fu, 1.01f);
    s->v.h = 1.0f / (2.0f * (s->v.k - 1.0f)) - 0.5f;
    s->u.h = 1.0f / (2.0f * (s->u.k - 1.0f)) - 0.5f;
}

// The one-dimensional projective map through -1, 0 and 1 at the edge's start, midpoint and end.
float corner_pin_coord(cp_point p, const cp_axis &ax) {
    float w = edge_param(p, ax) * ax.k - 1.0f;
    return (1.0f + ax.h) * w / (1.0f - ax.h * w);
}

// Corners, wrap and bulge are read once per row (the constant values of parameters); the
// position is read per pixel, so a y that varies along the row is handled too. Results beyond
// the 32-bit range (possible only with wrap set) saturate.
void corner_pin(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0);
    cp_point c[4];
    for (int i = 0; i < 4; i++) {
        arg_ref k = arg(n, 1 + i);
        c[i] = {k.first(0) / 4096.0f, k.first(1) / 4096.0f};
    }
    arg_ref wr = arg(n, 5), bu = arg(n, 6);
    const bool wrap_x = wr.first(0) != 0, wrap_y = wr.first(1) != 0;
    const cp_point bulge = {bu.first(0) / 4096.0f, bu.first(1) / 4096.0f};
    corner_pin_setup_rec s;
    corner_pin_setup(c, bulge, &s);
    const float aspect = pixel_env::frame_aspect_value(n) / 4096.0f;
    src in[2] = {chan_src(v, 0), chan_src(v, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [&s, aspect, wrap_x, wrap_y](const int32_t *pv, int32_t *r) {
        cp_point p = {pv[0] / 4096.0f, pv[1] / 4096.0f};
        float ou = corner_pin_coord(p, s.u);
        float ov = corner_pin_coord(p, s.v) * aspect;
        if (!wrap_x) ou = ou < -16.0f ? -16.0f : (ou > 16.0f ? 16.0f : ou);
        if (!wrap_y) ov = ov < -16.0f ? -16.0f : (ov > 16.0f ? 16.0f : ov);
        r[0] = rha_saturate(4096.0 * ou);
        r[1] = rha_saturate(4096.0 * ov);
    });
}

// The identity corners pass the position through, whatever wrap and bulge are. Corners that are
// not constant are never taken for the identity.
int32_t corner_pin_pass_arg(node *n) {
    const int32_t a = pixel_env::frame_aspect_value(n);
    const int32_t want[4][2] = {{-4096, -a}, {4096, -a}, {4096, a}, {-4096, a}};
    for (int i = 0; i < 4; i++) {
        if (!arg_constant(n, 1 + i)) return -1;
        const int32_t *c = n->arg_values[1 + i];
        if (c[0] != want[i][0] || c[1] != want[i][1]) return -1;
    }
    return 0;
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl projection_ops_rows[] = {
    {.name = "perspective", .arg_number = 4, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", ARG_KIND_COORDS}, {"distance", ARG_KIND_PLAIN}, {"latitude", ARG_KIND_PLAIN},
              {"lens_angle", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1}, 2, pixel_ops::perspective}}},
    {.name = "perspective_alpha", .arg_number = 4, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", ARG_KIND_COORDS}, {"distance", ARG_KIND_PLAIN}, {"latitude", ARG_KIND_PLAIN},
              {"lens_angle", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1}, 1, pixel_ops::perspective_alpha}}},
    {.name = "tilt", .arg_number = 8, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", ARG_KIND_COORDS}, {"tilt", ARG_KIND_PLAIN}, {"lens_angle", ARG_KIND_PLAIN},
              {"shift", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN},
              {"shear", ARG_KIND_PLAIN}, {"wrap", ARG_KIND_PLAIN}},
     .combos = {{{2, 2, 1, 2, 1, 2, 2, 2}, 2, pixel_ops::tilt}}},
    {.name = "tilt_alpha", .arg_number = 3, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", ARG_KIND_COORDS}, {"tilt", ARG_KIND_PLAIN}, {"lens_angle", ARG_KIND_PLAIN}},
     .combos = {{{2, 2, 1}, 1, pixel_ops::tilt_alpha}}},
    {.name = "corner_pin", .arg_number = 7, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", ARG_KIND_COORDS}, {"corner1", ARG_KIND_PLAIN}, {"corner2", ARG_KIND_PLAIN},
              {"corner3", ARG_KIND_PLAIN}, {"corner4", ARG_KIND_PLAIN}, {"wrap", ARG_KIND_PLAIN},
              {"bulge", ARG_KIND_PLAIN}},
     .combos = {{{2, 2, 2, 2, 2, 2, 2}, 2, pixel_ops::corner_pin}},
     .pass_arg = pixel_ops::corner_pin_pass_arg},
};

}  // namespace

const node_decls projection_ops_decls{projection_ops_rows};
