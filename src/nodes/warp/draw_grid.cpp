// The perspective grid node.

#include "nodes/warp/draw_grid.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "genotype/genotype.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/polygon_fill.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "nodes/warp/warp_family.h"

namespace {

// Depth of the near clipping plane in camera space; corners closer than this are clipped away, so
// every point that is later divided by its z has z of at least 0.01.
constexpr float NEAR_Z = 0.01f;
constexpr float DEG = 3.14159265358979323846f / 180.0f;

grid_vec3 add(grid_vec3 a, grid_vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
grid_vec3 scale(grid_vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Requires from.z >= NEAR_Z > to.z, so the denominator is nonzero and t lies in (0, 1]; for
// example, from.z = 1 and to.z = -1 give t = (0.01 - 1) / (-2) = 0.495.
grid_vec3 lerp_to_near(grid_vec3 from, grid_vec3 to)
{
    // The point where the segment from a visible corner to a hidden one meets the near plane.
    const float t = (NEAR_Z - from.z) / (to.z - from.z);
    // z is set to NEAR_Z exactly rather than interpolated, so rounding cannot leave the point
    // behind the plane.
    grid_vec3 p{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y), NEAR_Z};
    return p;
}

grid_matrix4 identity()
{
    grid_matrix4 M{};
    for (int i = 0; i < 4; i++)
        M.m[i][i] = 1;
    return M;
}

}  // namespace

// Row-vector form: (x, y, z, 1) times M gives y' = y c - z s and z' = y s + z c, with x unchanged.
void set_rotation_x_matrix4(grid_matrix4 &M, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    M = grid_matrix4{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
}

// Row-vector form: x' = x c - y s and y' = x s + y c, with z unchanged.
void set_rotation_z_matrix4(grid_matrix4 &M, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    M = grid_matrix4{{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

void multiply_matrix4(const grid_matrix4 &M1, const grid_matrix4 &M2, grid_matrix4 &out)
{
    // The product is built in a temporary, so `out` may alias an input; draw_grid passes C as both
    // M1 and out.
    grid_matrix4 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i][j] = M1.m[i][0] * M2.m[0][j] + M1.m[i][1] * M2.m[1][j] + M1.m[i][2] * M2.m[2][j];
    // Translation row: M1's translation is carried through M2's 3x3 block and then M2's
    // translation is added, so the product applies M1 first and then M2.
    for (int j = 0; j < 3; j++)
        r.m[3][j] = M1.m[3][0] * M2.m[0][j] + M1.m[3][1] * M2.m[1][j] + M1.m[3][2] * M2.m[2][j] + M2.m[3][j];
    // The last column is forced to (0, 0, 0, 1), which the loops above assume of both inputs.
    r.m[0][3] = r.m[1][3] = r.m[2][3] = 0;
    r.m[3][3] = 1;
    out = r;
}

int project_grid_quad(const grid_projection &proj, edge_struct *edges, grid_vec3 P, grid_vec3 Q, grid_vec3 A1, grid_vec3 A2)
{
    // The corners go around the quad in order, and that order sets the outline's winding;
    // draw_grid reverses it for boxes by swapping P and Q.
    const grid_vec3 c[4] = {add(P, A1), add(Q, A1), add(Q, A2), add(P, A2)};
    grid_vec3 pts[8];
    int n = 0;
    if (c[0].z >= NEAR_Z && c[1].z >= NEAR_Z && c[2].z >= NEAR_Z && c[3].z >= NEAR_Z) {
        for (int j = 0; j < 4; j++)
            pts[n++] = c[j];
    } else {
        // Each visible corner is kept, and each hidden corner is replaced by its crossings toward
        // its visible neighbours, in walk order. If only c[0] is hidden, the points are c3→c0,
        // c1→c0, c1, c2, c3, which gives 5 points. Two opposite hidden corners give the maximum of
        // 6.
        for (int j = 0; j < 4; j++) {
            if (c[j].z >= NEAR_Z) {
                pts[n++] = c[j];
                continue;
            }
            const int p = (j + 3) % 4, s = (j + 1) % 4;
            if (c[p].z >= NEAR_Z)
                pts[n++] = lerp_to_near(c[p], c[j]);
            if (c[s].z >= NEAR_Z)
                pts[n++] = lerp_to_near(c[s], c[j]);
        }
    }
    // All four corners are behind the plane, so no edges are written.
    if (n == 0)
        return 0;
    float x[8], y[8];
    for (int k = 0; k < n; k++) {
        x[k] = proj.gx + proj.k * pts[k].x / pts[k].z;
        y[k] = proj.gy + proj.k * pts[k].y / pts[k].z;
    }
    // Each point is joined to the next and the last back to the first, so n points give n edges
    // that close the polygon.
    for (int k = 0; k < n; k++) {
        const int e = (k + 1) % n;
        edges[k] = edge_struct{x[k], y[k], x[e], y[e], 0, 0, 1, 0, 0};
    }
    return n;
}

namespace raster_nodes {

void draw_grid(node *n)
{
    require_node_planes(n, 1);
    const plane target = node_env::node_plane(n, 0);
    const int32_t *const *v = n->arg_values;

    // Arguments are fixed point with 12 fractional bits: >> 12 keeps the integer part (40960 gives
    // 10 boxes) and / 4096.0f gives the real value.
    int64_t nx = v[0][0] >> 12, ny = v[0][1] >> 12;
    if (nx < 1 || ny < 1) {
        report_message(MSG_ERROR, "draw_grid: boxes must be at least 1 across and 1 down, not %lld x %lld.", (long long)nx,
                       (long long)ny);
        raise_abort(ABORT_USAGE);
    }
    // Each side is clamped on its own, so 1000 x 20 becomes 512 x 20.
    if (nx > GRID_MAX_BOXES_PER_SIDE || ny > GRID_MAX_BOXES_PER_SIDE) {
        report_message(MSG_WARNING, "draw_grid: %lld x %lld boxes; drawing at most %d along each side.", (long long)nx,
                       (long long)ny, GRID_MAX_BOXES_PER_SIDE);
        nx = nx > GRID_MAX_BOXES_PER_SIDE ? GRID_MAX_BOXES_PER_SIDE : nx;
        ny = ny > GRID_MAX_BOXES_PER_SIDE ? GRID_MAX_BOXES_PER_SIDE : ny;
    }

    const float lwx = v[1][0] / 4096.0f, lwy = v[1][1] / 4096.0f;
    const float cx = v[2][0] / 4096.0f, cy = v[2][1] / 4096.0f;
    const float sx = v[3][0] / 4096.0f, sy = v[3][1] / 4096.0f;
    const float z = v[4][0] / 4096.0f;
    const float lat = v[5][0] / 4096.0f, sw = v[6][0] / 4096.0f, rl = v[7][0] / 4096.0f;
    const float T = v[8][0] / 4096.0f;
    int32_t m = v[9][0] >> 12;
    const float mw = v[10][0] / 4096.0f;

    // Projection constants.
    const render_context &ctx = node_env::context(n);
    // A res of zero or less is treated as 1, so the offset division cannot divide by zero.
    const int res = ctx.info.res > 0 ? ctx.info.res : 1;
    const int32_t ox = (ctx.temp_offset_x / 4096) / res, oy = (ctx.temp_offset_y / 4096) / res;
    const float Fg = (float)ctx.frame_width, Fgh = (float)ctx.frame_height;
    // k = (Fg / 2) * T, so a point with X / Z = 1 / T lands half a frame width from gx.
    const grid_projection proj{Fg / 2 - (float)ox, Fgh / 2 - (float)oy, (Fg / 2) * T};
    const float ia = ctx.pixel_y_scale_inv;

    // Spacing and half widths; every line stops short of the middle between it and its neighbour.
    const float dx = 2 * sx / (float)nx, dy = 2 * sy / (float)ny;
    const float hx = std::fmin(0.0012f * lwx * sx, dx / 2), hy = std::fmin(0.0012f * lwy * sx, dy / 2);
    float Hx = hx, Hy = hy;
    // With no major spacing, m = 1 makes i % m always 0, and Hx keeps the value hx, so every line
    // gets the same width.
    if (m < 1) {
        m = 1;
    } else {
        Hx = std::fmin(hx * mw, dx / 2);
        Hy = std::fmin(hy * mw, dy / 2);
    }

    // Camera: shift by the centre, turn by the swing, tilt by the latitude, turn by the roll.
    const float q = (lat + 90) / 180;
    const float L = (q - std::floor(q)) * 180 - 90;
    grid_matrix4 C = identity(), R;
    C.m[3][0] = cx;
    C.m[3][1] = cy;
    set_rotation_z_matrix4(R, sw * DEG);
    // Row vectors are multiplied on the left, so each product appends its transform after the
    // earlier ones.
    multiply_matrix4(C, R, C);
    set_rotation_x_matrix4(R, -L * DEG);
    multiply_matrix4(C, R, C);
    set_rotation_z_matrix4(R, rl * DEG);
    multiply_matrix4(C, R, C);
    // Every row, including the translation, has its y column scaled by -ia and its z column
    // negated; the z distance is then added to the translation so the grid sits in front of the
    // camera.
    for (int r = 0; r < 4; r++) {
        C.m[r][1] *= -ia;
        C.m[r][2] = -C.m[r][2];
    }
    C.m[3][2] += z;
    // The grid point (u, w) maps to O + u A + w B in camera space, so each line's offset vectors
    // can be computed once and added per quad.
    const grid_vec3 A{C.m[0][0], C.m[0][1], C.m[0][2]}, B{C.m[1][0], C.m[1][1], C.m[1][2]}, O{C.m[3][0], C.m[3][1], C.m[3][2]};

    // The camera transform once per line: two offset vectors for each side of it.
    heap_array<grid_vec3> cols_lo((size_t)nx + 1), cols_hi((size_t)nx + 1), rows_lo((size_t)ny + 1), rows_hi((size_t)ny + 1);
    for (int64_t i = 0; i <= nx; i++) {
        const float u = (float)i * dx - sx, a = i % m == 0 ? Hx : hx;
        cols_lo[(size_t)i] = scale(A, u - a);
        cols_hi[(size_t)i] = scale(A, u + a);
    }
    for (int64_t j = 0; j <= ny; j++) {
        const float w = (float)j * dy - sy, b = j % m == 0 ? Hy : hy;
        rows_lo[(size_t)j] = scale(B, w - b);
        rows_hi[(size_t)j] = scale(B, w + b);
    }

    // Room for six edges per quad (a clipped quad can take that many), in 64-bit sizes.
    const size_t table = 6 * ((size_t)nx * (size_t)ny + 1) + 12;
    heap_array<edge_struct> records(table);
    heap_array<edge_struct *> pointers(table);
    // The edge-list routines take an array of pointers into records.
    for (size_t k = 0; k < table; k++)
        pointers[k] = &records[k];

    // The outer rectangle spans from the low side of the first lines to the high side of the last
    // ones, in both directions.
    size_t n_edges = project_grid_quad(proj, &records[0], add(O, rows_lo[0]), add(O, rows_hi[(size_t)ny]), cols_lo[0],
                                       cols_hi[(size_t)nx]);
    bool full = false;
    for (int64_t j = 0; j < ny && !full; j++) {
        // Box j lies between the high side of row line j and the low side of row line j + 1;
        // passing the larger row offset first reverses its winding relative to the outer
        // rectangle.
        const grid_vec3 P = add(O, rows_hi[(size_t)j]), Q = add(O, rows_lo[(size_t)j + 1]);
        for (int64_t i = 0; i < nx; i++) {
            // Stops both loops before a six-edge quad could overflow the table.
            if (n_edges + 6 > table) {
                std::printf("grid error: n_edges %d + 5 >= n_edge_structs %d \n", (int)n_edges, (int)table);
                full = true;
                break;
            }
            n_edges += project_grid_quad(proj, &records[n_edges], Q, P, cols_hi[(size_t)i], cols_lo[(size_t)i + 1]);
        }
    }
    // A pending abort skips the remaining stages.
    if (check_abort())
        return;
    prepare_edge_list(pointers.data, n_edges);
    if (check_abort())
        return;
    fill_edge_list(pointers.data, n_edges, target, true);
}

}  // namespace raster_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The combo's per-argument counts give boxes, line_width, center and size two values each (their
// [0] and [1] are read), and one value to each remaining argument.
constexpr node_decl draw_grid_rows[] = {
    {.name = "draw_grid", .arg_number = 11, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"boxes", ARG_KIND_PLAIN}, {"line_width", ARG_KIND_PLAIN}, {"center", ARG_KIND_PLAIN},
              {"size", ARG_KIND_PLAIN}, {"z_dist", ARG_KIND_PLAIN}, {"latitude", ARG_KIND_PLAIN},
              {"swing", ARG_KIND_PLAIN}, {"roll", ARG_KIND_PLAIN}, {"tele_lens_width", ARG_KIND_PLAIN},
              {"major_line_spacing", ARG_KIND_PLAIN}, {"major_line_width", ARG_KIND_PLAIN}},
     .combos = {{{2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1}, 1, raster_nodes::draw_grid}},
     .image = image_fun(1, 0, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT},
};

}  // namespace

const node_decls draw_grid_decls{draw_grid_rows};
