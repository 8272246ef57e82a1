/*
 * Sets up a minimal render state for testing node bodies without a host. The constructor registers
 * the engine's node functions once, binds a fresh globals record and genotype, installs
 * heap-backed handle callbacks and sets a 16 x 16 geometry; the destructor undoes those links.
 * geometry writes the same size and origin into the temporary raster, the render info and the
 * render environment. Nodes are appended to a deque and each is bound to the rig's context. Image
 * planes live in storage and take the size of the current geometry, so geometry must be set before
 * the nodes that own planes are made.
 */
#include "support/node_rig.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_state.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "support/engine_setup.h"
#include "support/node_build.h"
#include "host/node_families.h"

namespace {

// Stand-in host handles on the heap: a handle points at its block's address.
struct heap_handle {
    void *block;
    uint64_t size;
};

// Each handle is a small header with a zeroed block. A size of 0 still allocates one byte, so a
// non-null block means success, while heap_size reports 0.
host_handle heap_new(uint64_t size)
{
    auto *h = static_cast<heap_handle *>(std::calloc(1, sizeof(heap_handle)));
    if (!h) return nullptr;
    h->block = std::calloc(1, size ? (size_t)size : 1);
    h->size = size;
    if (!h->block) {
        std::free(h);
        return nullptr;
    }
    return reinterpret_cast<host_handle>(h);
}
void *heap_lock(host_handle h) { return h ? reinterpret_cast<heap_handle *>(h)->block : nullptr; }
void heap_unlock(host_handle) {}
void heap_dispose(host_handle h)
{
    if (!h) return;
    auto *hh = reinterpret_cast<heap_handle *>(h);
    std::free(hh->block);
    std::free(hh);
}
uint64_t heap_size(host_handle h) { return h ? reinterpret_cast<heap_handle *>(h)->size : 0; }

// The constructor installs this table in render_state.utils and the destructor clears it again.
const utility_callbacks heap_utils = {heap_new, heap_lock, heap_unlock, heap_dispose, heap_size, nullptr};

}  // namespace

node_rig::node_rig()
{
    // Registration runs only when the registry is empty, so several rigs in one test program share
    // it.
    if (registered_fun_count() == 0)
        register_engine_nodes();
    init_globals_record(&globals);
    globals.effect_genotype = &geno;
    host_context.current_globals = &globals;
    render_state.utils = &heap_utils;
    render_state.store_plane_count = 4;
    // Eval state is reset here and again in the destructor, so each rig starts from a cleared
    // state.
    reset_eval_state();
    geometry(16, 16);
}

node_rig::~node_rig()
{
    // Unlinks every pointer the constructor and geometry put into the shared render records, so
    // none of them points into this rig after it is gone.
    free_float_temp_buffer();
    render_state.utils = nullptr;
    host_context.current_globals = nullptr;
    render_env.render_info_ptr = nullptr;
    render_env.short_image_size = 0;
    reset_eval_state();
}

void node_rig::geometry(int w, int h, int frame_width, double pixel_aspect, int x0, int y0)
{
    w_ = w;
    h_ = h;
    set_frame_geometry(w, h);
    // Then the origin, the frame width and the pixel aspect.
    conv.temp_raster_info.x_origin = x0;
    conv.temp_raster_info.y_origin = y0;
    // A frame_width of 0 or less falls back to w.
    const int fw = frame_width > 0 ? frame_width : w;
    render_info &ri = render_env.info;
    ri.frame_width = fw;
    ri.render_x = ri.render2_x = x0;
    ri.render_y = ri.render2_y = y0;
    render_env.render_width = w;
    render_env.render_height = h;
    render_env.frame_width = fw;
    render_env.temp_offset_x = x0;
    render_env.temp_offset_y = y0;
    // For example, h = 16 and fw = 32 give 0.5. The guard keeps the divisor off zero.
    render_env.frame_aspect = (float)h / (float)(fw > 0 ? fw : 1);
    const float ys = (float)pixel_aspect;
    render_env.pixel_aspect_ratio = ys;
    render_env.pixel_aspect_not_one = ys != 1.0f;
    render_env.pixel_y_scale = ys;
    render_env.pixel_y_scale_inv = 1.0f / ys;
    // These are fixed-point forms scaled by 4096 and rounded. A pixel aspect of 1.5 gives 6144,
    // and 4096 / 1.5 + 0.5 = 2731.17 truncates to 2731.
    render_env.pixel_y_scale_fixed = (int32_t)(ys * 4096.0f + 0.5f);
    render_env.pixel_y_scale_inv_fixed = (int32_t)(4096.0f / ys + 0.5f);
}

int16_t *node_rig::new_plane()
{
    // A plane holds w x h zeroed samples of the geometry current at this call. The deque keeps
    // earlier planes in place as it grows.
    storage.emplace_back((size_t)w_ * (size_t)h_, int16_t{0});
    return storage.back().data();
}

void node_rig::give_planes(node *n, int count)
{
    // A count above the node's image slots would index past node_images, so the call throws
    // instead.
    if (count > MAX_NODE_IMAGE_COUNT)
        throw std::runtime_error("too many planes");
    n->image_count = (int8_t)count;
    for (int c = 0; c < count; c++)
        n->node_images[c] = new_plane();
}

node *node_rig::constant(int elnum, int32_t a, int32_t b, int32_t c, int32_t d)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_CONSTANT;
    n->elnum = (int8_t)elnum;
    n->node_flags = NODE_CONSTANT_P;
    n->pass_arg = -1;
    const int32_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; k++) {
        // Slots past elnum repeat the last element, except that slot 3 of a three-element constant
        // gets 4096. For example, elnum 2 with a = 5 and b = 7 gives 5, 7, 7, 7.
        n->constant_val[k] = k < elnum ? v[k] : (elnum == 3 ? 4096 : v[elnum - 1]);
        n->line[k] = &n->constant_val[k];
    }
    return context.bind(n);
}

node *node_rig::image(int elnum)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_FUNCTION;
    n->elnum = (int8_t)elnum;
    n->pass_arg = -1;
    n->node_flags = NODE_CACHE_VALID;
    for (int k = 0; k < 4; k++)
        n->line[k] = &n->constant_val[k];
    give_planes(n, elnum);
    return context.bind(n);
}

node *node_rig::image(int elnum, const std::function<int(int c, int x, int y)> &value)
{
    node *n = image(elnum);
    for (int c = 0; c < elnum; c++)
        fill(n, c, [&](int x, int y) { return value(c, x, y); });
    return n;
}

node *node_rig::call(const char *name, std::vector<node *> args)
{
    // Uses exact arity: the argument count must equal the function's own.
    node *n = add_call_node(nodes, name, args, true);
    const fun_info *f = n->fun_info;
    if (f->is_image_fun) {
        n->image_fun = n->combo_fun;
        // Image functions get planes, counted by fun_image_count for the chosen result count.
        // Other functions get only eval_fun and no planes.
        give_planes(n, fun_image_count(f, n->elnum));
    } else {
        n->eval_fun = n->combo_fun;
    }
    return context.bind(n);
}

void node_rig::run(node *n)
{
    if (!n->image_fun)
        throw std::runtime_error("not an image node");
    // The context is remade first, so the body sees the render records as the test last set them.
    context.refresh();
    n->image_fun(n);
    n->node_flags |= NODE_CACHE_VALID;
}

plane node_rig::plane_of(const node *n, int c) const
{
    return plane{n->node_images[c], w_, h_, (ptrdiff_t)w_};
}

// Planes are row-major with a stride of w_, so pixel (3, 2) of a 16-wide plane is sample 35.
// Neither at nor set checks bounds.
int node_rig::at(const node *n, int c, int x, int y) const { return n->node_images[c][(size_t)y * w_ + x]; }

void node_rig::set(node *n, int c, int x, int y, int v) { n->node_images[c][(size_t)y * w_ + x] = (int16_t)v; }

void node_rig::fill(node *n, int c, const std::function<int(int x, int y)> &value)
{
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++)
            set(n, c, x, y, value(x, y));
}

std::vector<int16_t> node_rig::samples(const node *n, int c) const
{
    return std::vector<int16_t>(n->node_images[c], n->node_images[c] + (size_t)w_ * h_);
}
