// jpeg_damage: the frame reduced by whole-pixel blocks, compressed in memory at a quality and
// decoded again with re-scaled tables and seeded coefficient errors, in four horizontal pieces
// coded on the workers, then expanded back into the node's planes.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/film/jpeg_damage.h"
#include "nodes/film/film_nodes.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "nodes/film/film_family.h"
#include "nodes/common/needed_rects.h"

namespace {

// The state the three forked passes share, copied to each worker: the node's three planes, the
// packed reduced image, the frame size W x H, the reduction factors fx and fy, and the reduced
// size bw x bh.
struct jpeg_job {
    int16_t *planes[3];
    uint8_t *packed;          // bh rows of 3 * bw bytes
    int32_t W, H, fx, fy, bw, bh;
    int quality;
    jpeg_damage_params params;
    // Results of the coding pass, read after the join.
    std::atomic<int> *failed;
    std::atomic<int> *out_of_memory;
    char *message;            // the first failure's text (written once)
};

// Samples each reduced pixel from the top-left pixel of its fx x fy block, with no averaging.
// Shifting out 4 bits and clamping gives 8 bits, so 4095 becomes 255 and negative values become 0.
// Each worker packs its own band of reduced rows.
void forked_jpeg_damage_pack(const jpeg_job &j)
{
    const band b = worker_band(j.bh);
    for (int r = b.first; r < b.first + b.count; r++) {
        uint8_t *out = j.packed + (size_t)r * 3 * (size_t)j.bw;
        // The first full-size row of the block that reduced row r stands for.
        const size_t row = (size_t)r * (size_t)j.fy * (size_t)j.W;
        for (int x = 0; x < j.bw; x++)
            for (int c = 0; c < 3; c++) {
                int v = j.planes[c][row + (size_t)x * (size_t)j.fx] >> 4;
                out[3 * x + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
}

// The rows of piece k: pieces of h rows (a multiple of 8), the last one the rest; none past the
// last reduced row.
void piece_rows(int bh, int k, int *first, int *rows)
{
    // Example: bh = 100 gives 115 / 4 = 28, masked down to 24, so the pieces have 24, 24, 24 and
    // 28 rows. With bh = 10, h is 0, pieces 0 to 2 are empty and piece 3 takes all 10 rows.
    const int h = ((bh + 15) / 4) & ~7;
    *first = k * h;
    int count = k < 3 ? h : bh - 3 * h;
    // The clip applies when the three pieces of h rows overrun bh. Example: with bh = 17 and h =
    // 8, piece 2 keeps 1 row and piece 3 gets a negative count, so it has 0 rows.
    if (*first + count > bh)
        count = bh - *first;
    *rows = count > 0 ? count : 0;
}

void forked_jpeg_damage(const jpeg_job &j)
{
    // The four pieces are shared out over the workers. Each piece is coded as its own JPEG over
    // its own span of the packed rows.
    const band b = worker_band(4);
    // The same piece height that piece_rows computes; here it sets the damage counter.
    const int h = ((j.bh + 15) / 4) & ~7;
    for (int k = b.first; k < b.first + b.count; k++) {
        int first, rows;
        piece_rows(j.bh, k, &first, &rows);
        if (rows <= 0)
            continue;
        uint8_t *piece = j.packed + (size_t)first * 3 * (size_t)j.bw;
        uint8_t *data = nullptr;
        size_t size = 0;
        jpeg_result r = jpeg_compress_to_memory(piece, j.bw, rows, j.quality, &data, &size);
        if (r.ok) {
            // Starts each piece's counter at k times the number of 64-sample units in a full
            // piece. With bw = 64 and h = 24 that is 3 * 64 * 24 / 64 = 72, so the pieces start at
            // 0, 72, 144 and 216.
            const uint32_t counter = (uint32_t)k * (uint32_t)((3 * (int64_t)j.bw * h) >> 6);
            // The decode writes back over the same packed rows it was compressed from.
            r = jpeg_decompress_from_memory(piece, j.bw, rows, data, size, j.params, counter);
        }
        std::free(data);
        if (!r.ok) {
            if (r.out_of_memory)
                j.out_of_memory->store(1);
            // Only the worker whose increment sees 0 copies its text, so the message is written
            // once even when several pieces fail.
            if (j.failed->fetch_add(1) == 0)
                std::memcpy(j.message, r.message, sizeof r.message);
        }
    }
}

// Writes each reduced pixel back over its whole block. The value is multiplied by 16 to undo the
// shift, the block's first row is filled across, and that row is then copied to the rows below it.
void forked_jpeg_damage_unpack(const jpeg_job &j)
{
    const band b = worker_band(j.bh);
    for (int r = b.first; r < b.first + b.count; r++) {
        const uint8_t *in = j.packed + (size_t)r * 3 * (size_t)j.bw;
        const int y = r * j.fy;
        // The copy count is clipped at the frame's last row. Example: H = 10, fy = 4, r = 2 gives
        // y = 8 and 1 copy.
        const int copies = j.fy - 1 < j.H - 1 - y ? j.fy - 1 : j.H - 1 - y;
        for (int c = 0; c < 3; c++) {
            int16_t *row = j.planes[c] + (size_t)y * (size_t)j.W;
            int x = 0;
            for (int col = 0; col < j.bw; col++) {
                const int16_t v = (int16_t)(in[3 * col + c] * 16);
                // The last reduced column runs on to W, so a partial block fills the leftover
                // columns. Example: W = 10, fx = 4 gives columns 0-3, 4-7 and 8-9.
                const int end = col < j.bw - 1 ? x + j.fx : j.W;
                for (; x < end; x++)
                    row[x] = v;
            }
            for (int k = 1; k <= copies; k++)
                std::memcpy(row + (size_t)k * (size_t)j.W, row, (size_t)j.W * sizeof(int16_t));
        }
    }
}

}  // namespace

namespace film_nodes {

void jpeg_damage(node *n)
{
    require_node_planes(n, 3);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    if (W <= 0 || H <= 0)
        return;
    const int32_t *const *v = n->arg_values;
    // Plain arguments are fixed point with 4096 as 1.
    auto f = [](int32_t x) { return (float)x / 4096.0f; };
    std::atomic<int> failed{0}, oom{0};
    char message[200] = {0};
    jpeg_job j{};
    for (int c = 0; c < 3; c++)
        j.planes[c] = n->node_images[c];
    j.W = W;
    j.H = H;
    // Maps 4096 to quality 100, rounded to the nearest integer and then clamped to 0..100.
    int q = (int)std::trunc(v[1][0] * 100.0 / 4096.0 + 0.5);
    j.quality = q < 0 ? 0 : q > 100 ? 100 : q;
    jpeg_damage_params &p = j.params;
    p.s_low = f(v[2][0]);
    p.s_mid = f(v[2][1]);
    p.s_high = f(v[2][2]);
    p.g_x = f(v[3][0]);
    p.g_y = f(v[3][1]);
    p.k_luma = f(v[4][0]);
    p.k_chroma = f(v[4][1]);
    const float R0 = f(v[5][0]);
    p.density = f(v[6][0]);
    p.amplitude = f(v[7][0]) * 1000.0f;
    const float C = f(v[8][0]);
    p.seed = (uint32_t)v[9][0] * 33333u;
    const render_info &ri = ctx.info;
    // Takes the integer part of the argument, multiplies it by the render's downsample scale,
    // truncates, and clamps to 1..2^20. Example: 3.0 with scale 0.5 gives 1.
    auto factor = [](int32_t value, double scale) {
        const double t = std::trunc((double)(value >> 12) * scale);
        return t < 1 ? 1 : t > 1 << 20 ? 1 << 20 : (int32_t)t;
    };
    j.fx = factor(v[10][0], ri.downsample_x);
    j.fy = factor(v[10][1], ri.downsample_y);
    // Ceiling division, so a partial block at the right or bottom still gets a reduced pixel.
    j.bw = (W + j.fx - 1) / j.fx;
    j.bh = (H + j.fy - 1) / j.fy;
    // Example: coherence 0.5 with bw = 100 gives a run length of 26.
    const double L = std::trunc((double)C * j.bw / 2 + 1);
    p.run_length = L < 1 ? 1 : L > 1e9 ? 1000000000 : (int32_t)L;
    const float M = (float)p.run_length / 2 > 1 ? (float)p.run_length / 2 : 1.0f;
    const float E = 1 - p.density > 0.001f ? 1 - p.density : 0.001f;
    // Example: density 0.2 and run length 26 give M = 13 and E = 0.8, so p_start = 0.2 / 11.4,
    // about 0.0175.
    p.p_start = p.density / (1 + M * E);
    // Densities above 1 also raise the number of errors per damaged block.
    p.rate = R0 * (p.density > 1 ? p.density : 1);
    j.failed = &failed;
    j.out_of_memory = &oom;
    j.message = message;
    // The float buffer holds 4 * W * H bytes. That is more than the 3 * bw * bh packed bytes,
    // since bw <= W and bh <= H.
    j.packed = reinterpret_cast<uint8_t *>(get_float_temp_buffer(W, H));
    Q_fork_with(forked_jpeg_damage_pack, j);
    // Returning here leaves the planes holding the evaluated source.
    if (check_abort())
        return;
    Q_fork_with(forked_jpeg_damage, j);
    if (oom.load())
        raise_out_of_memory(4096);
    if (failed.load()) {
        // The planes keep the evaluated source.
        report_message(MSG_ERROR, "jpeg_damage: the JPEG codec failed: %s", message);
        return;
    }
    // Runs only after every piece has coded without failure.
    Q_fork_with(forked_jpeg_damage_unpack, j);
}

}  // namespace film_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The combo's counts match what the body reads: three image planes, three elements for
// scale_freqs, two each for scale_xy_freqs, chroma_luma and res_factor, and one for each other
// argument.
constexpr node_decl jpeg_damage_node_rows[] = {
    {.name = "jpeg_damage", .arg_number = 11, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"quality", ARG_KIND_PLAIN}, {"scale_freqs", ARG_KIND_PLAIN},
              {"scale_xy_freqs", ARG_KIND_PLAIN}, {"chroma_luma", ARG_KIND_PLAIN}, {"error_rate", ARG_KIND_PLAIN},
              {"error_density", ARG_KIND_PLAIN}, {"error_amp", ARG_KIND_PLAIN}, {"error_coherence", ARG_KIND_PLAIN},
              {"seed", ARG_KIND_PLAIN}, {"res_factor", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 3, 2, 2, 1, 1, 1, 1, 1, 2}, 3, film_nodes::jpeg_damage}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = lens_flare_auto_needed_rect},
};

}  // namespace

const node_decls jpeg_damage_node_decls{jpeg_damage_node_rows};
