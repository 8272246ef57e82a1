// edgedetect_simple marks pixels that differ from a neighbour by more than a threshold;
// light_3d shades a colour image with a normal image under up to four directional lights.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "nodes/common/line_body.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/warp/warp_nodes.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "nodes/warp/warp_family.h"

namespace {

// One job is shared by every worker: up to four source channel planes, one destination plane, the
// threshold and the raster size.
struct edge_job {
    const int16_t *src[4];
    int16_t *dest;
    int channels;
    int32_t threshold;
    int32_t W, H;
};

void forked_edgedetect_simple(const edge_job &j)
{
    // Each worker writes only the rows of its own band, but it reads source rows just outside the
    // band.
    const band b = worker_band(j.H);
    const size_t W = (size_t)j.W;
    // The destination is cleared first because the channel loop below only ever sets pixels, and
    // it skips pixels that are already set.
    for (int y = b.first; y < b.first + b.count; y++)
        std::memset(j.dest + (size_t)y * W, 0, W * sizeof(int16_t));
    for (int y = b.first; y < b.first + b.count; y++) {
        // Neighbour rows are clamped at the top and bottom, so an edge row compares with itself
        // there; those differences are 0 and never mark a pixel.
        const int up = y > 0 ? y - 1 : 0, down = y + 1 < j.H ? y + 1 : j.H - 1;
        int16_t *out = j.dest + (size_t)y * W;
        for (int c = 0; c < j.channels; c++) {
            const int16_t *row = j.src[c] + (size_t)y * W;
            const int16_t *rows[3] = {j.src[c] + (size_t)up * W, row, j.src[c] + (size_t)down * W};
            for (int x = 0; x < j.W; x++) {
                // A mark from an earlier channel is enough, so the pixel is not tested again.
                if (out[x])
                    continue;
                const int32_t v = row[x];
                // Columns that exist: a raster one pixel wide has only the pixel's own column.
                const int x0 = x > 0 ? x - 1 : x, x1 = x + 1 < j.W ? x + 1 : x;
                bool mark = false;
                for (int r = 0; r < 3 && !mark; r++)
                    for (int xx = x0; xx <= x1; xx++) {
                        if (r == 1 && xx == x)
                            continue;
                        const int32_t d = v - rows[r][xx];
                        // Only a difference strictly above the threshold marks a pixel: with
                        // threshold 100, a pixel of 500 next to 350 is marked, but next to 400 it
                        // is not.
                        if ((d < 0 ? -d : d) > j.threshold) {
                            mark = true;
                            break;
                        }
                    }
                if (mark)
                    out[x] = 4096;
            }
        }
    }
}

void edgedetect_simple(node *n, int channels)
{
    // Image 0 is the output and images 1 through channels hold the evaluated source planes.
    if (n->image_count < channels + 1) {
        report_message(MSG_ERROR, "node %s has image_count %d, expected %d.", printable(node_label(n)).c_str(),
                       n->image_count, channels + 1);
        raise_abort(ABORT_USAGE);
    }
    require_node_planes(n, n->image_count);
    eval_node_into_images(n->arg_nodes[0], &n->node_images[1], n->image_index, 1);
    edge_job j{};
    for (int c = 0; c < channels; c++)
        j.src[c] = n->node_images[1 + c];
    j.dest = n->node_images[0];
    j.channels = channels;
    // The threshold is compared raw against int16 differences, not divided by 4096.
    j.threshold = n->arg_values[1][0];
    const render_context &ctx = node_env::context(n);
    j.W = ctx.temp_width;
    j.H = ctx.temp_height;
    // An empty raster has nothing to scan, so no workers are forked.
    if (j.W <= 0 || j.H <= 0)
        return;
    Q_fork_with(forked_edgedetect_simple, j);
}

// One light of light_3d, in floating point.
struct light {
    float color[3];
    float dir[3];
    float diffuse;
    float inv_size;
    float hilite;
};

}  // namespace

namespace warp_nodes {

void edgedetect_simple_3_1(node *n) { edgedetect_simple(n, 3); }
void edgedetect_simple_4_1(node *n) { edgedetect_simple(n, 4); }

void light_3d(node *n)
{
    const float k = 1.0f / 4096.0f;
    const int32_t *const *v = n->arg_values;
    const float ambient = v[5][0] * k;
    light lights[4];
    int count = 0;
    for (int i = 0; i < 4; i++) {
        // A zero enable skips the light, and enabled lights are packed to the front of the array,
        // so count is at most 4.
        if (v[6][i] == 0)
            continue;
        light &L = lights[count++];
        float d[3];
        for (int c = 0; c < 3; c++) {
            L.color[c] = v[7 + i][c] * k;
            d[c] = v[11 + i][c] * k;
        }
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A zero direction falls back to straight along +z.
        if (len == 0) {
            L.dir[0] = 0;
            L.dir[1] = 0;
            L.dir[2] = 1;
        } else {
            for (int c = 0; c < 3; c++)
                L.dir[c] = d[c] / len;
        }
        L.diffuse = v[4][i] * k;
        const float size = v[3][i] * k;
        // A size of zero or less turns the highlight off and avoids dividing by zero.
        L.hilite = size <= 0 ? 0.0f : v[2][i] * k;
        L.inv_size = size <= 0 ? 0.0f : 1.0f / size;
    }
    const pix::arg_ref s = pix::arg(n, 0), nr = pix::arg(n, 1);
    const pix::src src[3] = {pix::chan_src(s, 0), pix::chan_src(s, 1), pix::chan_src(s, 2)};
    const pix::src nrm[3] = {pix::chan_src(nr, 0), pix::chan_src(nr, 1), pix::chan_src(nr, 2)};
    const int len = pix::row_length();
    for (int x = 0; x < len; x++) {
        // The normal is scaled to unit length; a zero normal stays zero, which leaves only the
        // ambient term.
        float N[3] = {(float)nrm[0][x], (float)nrm[1][x], (float)nrm[2][x]};
        const float nl = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
        if (nl != 0)
            for (float &c : N)
                c /= nl;
        const float sv[3] = {(float)src[0][x], (float)src[1][x], (float)src[2][x]};
        float out[3];
        for (int c = 0; c < 3; c++)
            out[c] = ambient * sv[c];
        for (int i = 0; i < count; i++) {
            const light &L = lights[i];
            float d = N[0] * L.dir[0] + N[1] * L.dir[1] + N[2] * L.dir[2];
            if (d < 0)
                d = 0;
            float h = 0;
            if (L.hilite > 0 && d > 0) {
                // r is the z component of the light direction reflected about the normal, 2(N·L)N
                // - L, so the highlight peaks toward +z. With N = L = (0, 0, 1), r = 1; size 0.25
                // gives exponent 4 and a tighter spot.
                float r = 2 * d * N[2] - L.dir[2];
                if (r < 0)
                    r = 0;
                h = L.hilite * std::pow(r, L.inv_size) * 4096.0f;
            }
            for (int c = 0; c < 3; c++)
                out[c] += (sv[c] * d * L.diffuse + h) * L.color[c];
        }
        for (int c = 0; c < 3; c++) {
            const float o = out[c];
            // Truncated toward zero; far out of range saturates rather than being undefined.
            n->line[c][x] = o != o ? 0 : o >= 2147483520.0f ? INT32_MAX : o <= -2147483520.0f ? INT32_MIN : (int32_t)o;
        }
    }
}

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// light_3d's per-light arguments hold four values (one per light), its colours and directions hold
// three, and it outputs three channels.
constexpr node_decl edge_light_nodes_rows[] = {
    {.name = "light_3d", .arg_number = 15, .weight = 1, .category = 16384, .value = 0.0f,
     .args = {{"source", ARG_KIND_IMAGE}, {"normal", ARG_KIND_IMAGE}, {"hilite_brights", ARG_KIND_PLAIN},
              {"hilite_sizes", ARG_KIND_PLAIN}, {"diffuse_brights", ARG_KIND_PLAIN},
              {"ambient_bright", ARG_KIND_PLAIN}, {"light_enables", ARG_KIND_PLAIN}, {"light_color1", ARG_KIND_PLAIN},
              {"light_color2", ARG_KIND_PLAIN}, {"light_color3", ARG_KIND_PLAIN}, {"light_color4", ARG_KIND_PLAIN},
              {"light_dir1", ARG_KIND_PLAIN}, {"light_dir2", ARG_KIND_PLAIN}, {"light_dir3", ARG_KIND_PLAIN},
              {"light_dir4", ARG_KIND_PLAIN}},
     .combos = {{{3, 3, 4, 4, 4, 1, 4, 3, 3, 3, 3, 3, 3, 3, 3}, 3, warp_nodes::light_3d}}},
    {.name = "edgedetect_simple", .arg_number = 2, .weight = 1, .category = 16384, .value = 0.0f,
     .args = {{"source", ARG_KIND_IMAGE}, {"threshold", ARG_KIND_PLAIN}},
     .combos = {{{3, 1}, 1, warp_nodes::edgedetect_simple_3_1},
                {{4, 1}, 1, warp_nodes::edgedetect_simple_4_1}},
     .image = image_fun(1, 4, 0, 0)},
};

}  // namespace

const node_decls edge_light_nodes_decls{edge_light_nodes_rows};
