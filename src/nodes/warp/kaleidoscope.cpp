// vadazaz, vadazaz_diamonds and vadazaz_oct: coordinates folded into repeating mirror cells, so
// a following warp reads every cell from the same region of the image.

#include <algorithm>
#include <cstdlib>

#include "genotype/defuns.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "nodes/warp/warp_family.h"

using namespace warp_core;

namespace {

// X, Y of pixel i: the coordinates times the scale (the coordinates themselves at exactly 1.0).
struct scaled_coords {
    // co gives the coordinates and sc the scale. When unit is true the scale is skipped.
    arg_reader co, sc;
    bool unit;
    // Multiplies in 64 bits and shifts by 12. Example: coordinate 8192 (2.0) with scale 2048 (0.5)
    // gives 4096 (1.0).
    void at(int i, int32_t &X, int32_t &Y) const
    {
        if (unit) {
            X = co.at(0, i);
            Y = co.at(1, i);
            return;
        }
        const int64_t s = sc.at(0, i);
        X = (int32_t)(((int64_t)co.at(0, i) * s) >> 12);
        Y = (int32_t)(((int64_t)co.at(1, i) * s) >> 12);
    }
};

scaled_coords read_coords(const node *n)
{
    scaled_coords r{read_arg(n, 0), read_arg(n, 1), false};
    const node *s = n->arg_nodes[1];
    // The shortcut needs a constant scale node whose value is exactly 4096. Any other scale, or a
    // missing node, takes the multiply path.
    r.unit = s && (s->node_flags & NODE_CONSTANT_P) && n->arg_values[1][0] == 4096;
    return r;
}

// Writes each folded pixel to the node's two output lines. `fold` maps the scaled X, Y to the
// result.
template <class F>
void fold_line(node *n, F fold)
{
    const int len = line_length.load(std::memory_order_relaxed);
    const scaled_coords sc = read_coords(n);
    int32_t *ox = n->line[0], *oy = n->line[1];
    for (int i = 0; i < len; i++) {
        int32_t X, Y;
        sc.at(i, X, Y);
        fold(X, Y, ox[i], oy[i]);
    }
}

// Triangle wave of period 8192 with range 0 to 4096, using unsigned arithmetic so negative inputs
// wrap. It gives 0 at multiples of 8192 and 4096 at odd multiples of 4096.
inline int32_t fold8192(int32_t v) { return std::abs((int32_t)(((uint32_t)v - 4096u) & 0x1FFFu) - 4096); }

// Triangle wave of period 16384 with range 0 to 8192, using the low 14 bits. Example: 12288 and
// -4096 both give 4096.
inline int32_t fold16384(int32_t v)
{
    int32_t c = (int32_t)((uint32_t)v & 0x3FFFu);
    return c > 8192 ? 16384 - c : c;
}

}  // namespace

namespace warp_nodes {

// Folds both axes into 0 to 4096, then orders the pair so rx >= ry, which mirrors across the
// diagonal. Example: a = 1000 and b = 3000 give rx = 1904, ry = -2096.
void vadazaz_oct(node *n)
{
    fold_line(n, [](int32_t X, int32_t Y, int32_t &rx, int32_t &ry) {
        const int32_t a = fold8192(X), b = fold8192(Y);
        rx = 2 * std::max(a, b) - 4096;
        ry = 2 * std::min(a, b) - 4096;
    });
}

// Folds along the sum and the difference of the axes, which are the two diagonals. The halved sum
// and difference then take the point back to X, Y axes.
void vadazaz_diamonds(node *n)
{
    fold_line(n, [](int32_t X, int32_t Y, int32_t &rx, int32_t &ry) {
        const int32_t c = fold16384((int32_t)((uint32_t)X + (uint32_t)Y));
        const int32_t d = fold16384((int32_t)((uint32_t)Y - (uint32_t)X));
        rx = (c - d) >> 1;
        ry = ((c + d) >> 1) - 4096;
    });
}

// Shifts and scales X and Y into skewed lattice axes A and B, and folds B into 0 to 8192. It
// reduces A modulo 24576 and reflects (r, B) until the point lies in one cell, then maps it back
// to coordinates.
void vadazaz(node *n)
{
    fold_line(n, [](int32_t X, int32_t Y, int32_t &rx, int32_t &ry) {
        const int64_t Xp = (int64_t)X + 3547, Yp = (int64_t)Y + 2048;
        int64_t A = (Xp * 4729) >> 12;
        int64_t B = ((Yp * 5461) >> 12) & 0x3FFF;
        if (B > 8192)
            B = 16384 - B;
        A -= B >> 1;
        // C++ division truncates toward zero, so a negative A leaves a negative remainder that is
        // then lifted. Example: A = -1 gives r = 24575.
        int64_t r = A - 24576 * (A / 24576);
        if (A < 0)
            r += 24576;
        // Reflects across the line B + r = 8192, which swaps the roles of r and B.
        if (B + r > 8192) {
            const int64_t r2 = 8192 - B, B2 = 8192 - r;
            r = r2;
            B = B2;
        }
        // Reflects across the line B + r = 0.
        if (B + r < 0) {
            const int64_t r2 = -B, B2 = -r;
            r = r2;
            B = B2;
        }
        // An r past the half period is mirrored, and B is moved to match.
        if (r > 8192) {
            B = B - (16384 - r) + 8192;
            r = 16384 - r;
        }
        rx = (int32_t)((((r + (B >> 1)) * 3547) >> 12) - 3547);
        ry = (int32_t)(((std::llabs(B) * 3072) >> 12) - 2048);
    });
}

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The three nodes share the same arguments and combo; only their bodies differ.
constexpr node_decl kaleidoscope_rows[] = {
    {.name = "vadazaz", .arg_number = 2, .weight = 4, .category = 512, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"scale", 0}},
     .combos = {{{2, 1}, 2, warp_nodes::vadazaz}}},
    {.name = "vadazaz_diamonds", .arg_number = 2, .weight = 4, .category = 512, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"scale", 0}},
     .combos = {{{2, 1}, 2, warp_nodes::vadazaz_diamonds}}},
    {.name = "vadazaz_oct", .arg_number = 2, .weight = 4, .category = 512, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"scale", 0}},
     .combos = {{{2, 1}, 2, warp_nodes::vadazaz_oct}}},
};

}  // namespace

const node_decls kaleidoscope_decls{kaleidoscope_rows};
