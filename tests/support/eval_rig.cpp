/*
 * A hand-built node tree evaluated by the pixel loop without a host. The constructor links a fresh
 * Globals record and genotype into host_context, and the destructor unlinks them and clears the
 * source images. frame must come before use_input, since the input copies the destination's size.
 * var, constant and call build nodes in the deque, so their addresses stay fixed, and bind each
 * one to the rig's context. render refreshes that context before the loop runs.
 */
#include "support/eval_rig.h"

#include <stdexcept>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/genotype_state.h"
#include "support/node_build.h"
#include "host/node_families.h"

eval_rig::eval_rig()
{
    if (registered_fun_count() == 0)
        register_engine_nodes();
    init_globals_record(&globals);
    globals.effect_genotype = &geno;
    // The genotype is marked RGBA_MODE_OK.
    geno.rgba_mode = RGBA_MODE_OK;
    host_context.current_globals = &globals;
    reset_eval_state();
}

eval_rig::~eval_rig()
{
    // Unlinked first, so no later code reaches this rig's Globals after the rig is gone.
    host_context.current_globals = nullptr;
    render_env.in_output_pass = 0;
    render_env.dest_pixels = nullptr;
    for (auto &s : conv.source_images)
        s = source_image{};
    reset_eval_state();
}

void eval_rig::frame(int dest_ptype, int w, int h)
{
    dest.make(dest_ptype, w, h, 0, 0, 12);
    // The destination is made first, and set_frame_geometry then overwrites render_env with the
    // same w × h.
    set_frame_geometry(w, h);
    conv.dest_raster_info = dest.raster;
    render_env.in_output_pass = 1;
    render_env.dest_pixels = dest.bytes.data();
}

void eval_rig::use_input(int ptype, unsigned seed)
{
    // Sized from dest, so frame must already have run.
    input.make(ptype, dest.width, dest.height, 0, 0, 8);
    input.fill_pattern(seed);
    conv.source_images[0].pixels = input.bytes.data();
    conv.source_images[0].raster = input.raster;
    globals.var_elnum[GVAR_INPUT_0] = 4;
}

node *eval_rig::var(int var_index, int elnum)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_VARIABLE;
    n->var_index = (int8_t)var_index;
    n->elnum = (int8_t)elnum;
    n->pass_arg = -1;
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    return context.bind(n);
}

node *eval_rig::constant(int elnum, int32_t a, int32_t b, int32_t c, int32_t d)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_CONSTANT;
    n->elnum = (int8_t)elnum;
    n->node_flags = NODE_CONSTANT_P;
    n->pass_arg = -1;
    const int32_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; k++) {
        // Missing channels repeat the last given one, so elnum 2 with (a, b) stores a, b, b, b.
        // elnum must be at least 1.
        n->constant_val[k] = k < elnum ? v[k] : v[elnum - 1];
        n->line[k] = &n->constant_val[k];
    }
    return context.bind(n);
}

node *eval_rig::call(const char *name, std::vector<node *> args)
{
    node *n = add_call_node(nodes, name, args, false);
    n->node_name = nullptr;
    // Evaluation goes straight to the combination that add_call_node chose.
    n->eval_fun = n->combo_fun;
    return context.bind(n);
}

void eval_rig::render(node *root)
{
    // Refreshed just before the loop, so nodes added after binding are seen.
    context.refresh();
    eval_node_tree_pixel_loop(root, nullptr, 0);
}
