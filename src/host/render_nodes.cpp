// Node preparation: parameters into node constants, constant folding, pass-through links and
// the reached marks of the nodes the root still needs.
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/genotype_state.h"
#include "genotype/node_tree.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/saturate.h"

namespace {

// Halves away from zero; a folded product or quotient beyond 32 bits saturates (NaN gives 0).
int32_t round_half_away(double v) { return trunc_to_i32(v < 0 ? v - 0.5 : v + 0.5); }

// Null-safe: a missing node counts as not constant.
bool is_constant(const node *n) { return n && (n->node_flags & NODE_CONSTANT_P); }

// Indices 1 to node_count-1 name a node directly; index 0 (the root) and out-of-range values fall
// back to the pointer already stored in arg_nodes.
node *arg_of_index(genotype *g, const node &n, int j)
{
    const int idx = n.arg_index[j];
    if (idx <= 0 || idx >= g->node_count)
        return n.arg_nodes[j];
    return &g->nodes[idx];
}

// Fills the lanes past elnum. 4096 is 1.0 in the 4096 fixed-point scale that parameters are
// converted into, so a 3-lane node gets an opaque fourth lane. 1 or 2 lanes repeat the last one:
// {a,b} becomes {a,b,b,b}. A node with 4 lanes is left as it is.
void complete_constants(node &n)
{
    if (n.elnum == 3)
        n.constant_val[3] = 4096;
    else if (n.elnum == 1 || n.elnum == 2)
        for (int c = n.elnum; c < 4; c++)
            n.constant_val[c] = n.constant_val[n.elnum - 1];
}

// A missing argument counts as one lane of value 0. A lane past an argument's elnum reuses that
// argument's last lane. In lane 3 a 3-lane argument reads 4096; when both arguments have 3 lanes,
// only the first is replaced.
void fold_product_or_quotient(node *n, bool product)
{
    const int elnum = n->elnum < 1 ? 1 : (n->elnum > 4 ? 4 : n->elnum);
    node *a = n->arg_nodes[0], *b = n->arg_nodes[1];
    const int ea = a ? a->elnum : 1, eb = b ? b->elnum : 1;
    for (int i = 0; i < elnum; i++) {
        double va = n->arg_values[0] ? n->arg_values[0][i < ea ? i : ea - 1] : 0;
        double vb = n->arg_values[1] ? n->arg_values[1][i < eb ? i : eb - 1] : 0;
        if (i == 3) {
            if (ea == 3)
                va = 4096;
            else if (eb == 3)
                vb = 4096;
        }
        double r;
        if (product) {
            // Fixed-point product: 2048 * 2048 / 4096 = 1024 (0.5 * 0.5 = 0.25).
            r = va * vb / 4096.0;
        } else {
            // A zero divisor is read as 1, so 2048 / 0 folds to 2048 * 4096.
            if (vb == 0)
                vb = 1;
            // The ratio of the raw values is already a plain number, so it is rescaled to fixed
            // point after passing through float: 2048 / 4096 = 0.5 gives 2048.
            const float q = (float)(va / vb);
            r = (double)q * 4096.0;
        }
        n->constant_val[i] = round_half_away(r);
    }
}

}  // namespace

// Computes the constant lanes of a node whose arguments are all constant. Image functions take
// fixed values or copy their share_arg argument. "*" and "/" are folded directly. Any other
// function is run once with its lines aimed at its own constants.
void set_fun_node_constant_val(node *n)
{
    const fun_info *f = n->fun_info;
    if (!f)
        return;
    if (f->is_image_fun) {
        if (f->category == 32) {
            for (int c = 0; c < 4; c++)
                n->constant_val[c] = 0;
        } else if (f->category == 16 && std::strcmp(f->name, "band_pass") == 0) {
            for (int c = 0; c < 4; c++)
                n->constant_val[c] = 2048;
        } else {
            // share_arg must name one of this node's arguments; otherwise the render aborts.
            if (f->share_arg < 0 || f->share_arg >= n->arg_number) {
                report_message(MSG_ERROR, "set_fun_node_constant_val: image_arg_index < 0");
                raise_abort(ABORT_USAGE);
            }
            const int32_t *v = n->arg_values[f->share_arg];
            for (int c = 0; c < 4; c++)
                n->constant_val[c] = v ? v[c] : 0;
        }
        return;
    }
    if (std::strcmp(f->name, "*") == 0 || std::strcmp(f->name, "/") == 0) {
        fold_product_or_quotient(n, f->name[0] == '*');
        return;
    }
    // The evaluation function writes through line, so its result lands in constant_val.
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    void (*fun)(node *) = n->combo_fun ? n->combo_fun : n->eval_fun;
    if (!fun)
        return;
    if (f->category == 4096) {
        // Category 4096 functions run with a noise cache in misc_ptr. The cache is freed and the
        // pointer cleared on both the normal and the exception path, so the node never keeps a
        // freed cache.
        int32_t *cache = new_noise_cache();
        n->misc_ptr = cache;
        try {
            fun(n);
        } catch (...) {
            std::free(cache);
            n->misc_ptr = nullptr;
            throw;
        }
        std::free(cache);
        n->misc_ptr = nullptr;
    } else {
        fun(n);
    }
}

// Must run before resolve_node_args. Every empty line falls back to the node's own constants. Each
// argument index in 1 to node_count-1 sets the argument's node, values and lines. Other indices
// leave those three as they were.
void link_node_args(genotype *g)
{
    if (!g || !g->nodes)
        return;
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        for (int c = 0; c < 4; c++)
            if (!n.line[c])
                n.line[c] = &n.constant_val[c];
        const int args = std::min<int>(n.arg_number, NODE_MAX_ARGS);
        for (int j = 0; j < args; j++) {
            const int idx = n.arg_index[j];
            if (idx <= 0 || idx >= g->node_count)
                continue;
            node &a = g->nodes[idx];
            n.arg_nodes[j] = &a;
            n.arg_values[j] = a.constant_val;
            n.arg_lines[j] = a.line;
        }
    }
}

// Depth-first walk that sets NODE_HOST_MARK. It stops at nodes already marked, so shared subtrees
// are visited once. Constant nodes are never marked, since they need no evaluation. Only function
// nodes recurse, and only over counted_args.
void mark_reachable_nodes(node *n)
{
    if (!n || (n->node_flags & NODE_HOST_MARK) || is_constant(n))
        return;
    n->node_flags |= NODE_HOST_MARK;
    if (n->kind != NODE_FUNCTION)
        return;
    const int args = std::min<int>(n->counted_args, NODE_MAX_ARGS);
    for (int j = 0; j < args; j++)
        mark_reachable_nodes(n->arg_nodes[j]);
}

// Walks from the last node to the first. When arguments sit at higher indices than their users,
// each node's arguments are settled before the node itself.
void resolve_node_args(genotype *g)
{
    if (!g || !g->nodes)
        return;
    // Held at 1 while constants are computed through the line pointers, and set back to 0 after
    // the loop.
    line_length.store(1);
    for (int i = g->node_count - 1; i >= 0; i--) {
        node &n = g->nodes[i];
        if (n.kind == NODE_FUNCTION) {
            const int args = std::min<int>(n.arg_number, NODE_MAX_ARGS);
            for (int j = 0; j < args; j++) {
                // Pass-through chains are collapsed into the direct link. A null result keeps the
                // current link.
                node *c = maybe_pass_through_args(arg_of_index(g, n, j));
                if (!c)
                    continue;
                n.arg_nodes[j] = c;
                n.arg_values[j] = c->constant_val;
                n.arg_lines[j] = c->line;
            }
            // A function is constant only when it has fun_info, is not marked never-constant, and
            // all of its counted arguments are constant. With no counted arguments it is constant.
            if (n.fun_info && (n.fun_info->fun_flags & FUN_NEVER_CONSTANT)) {
                n.node_flags &= (uint8_t)~NODE_CONSTANT_P;
            } else {
                n.node_flags |= NODE_CONSTANT_P;
                const int counted = std::min<int>(n.counted_args, NODE_MAX_ARGS);
                for (int j = 0; j < counted; j++)
                    if (!is_constant(n.arg_nodes[j]))
                        n.node_flags &= (uint8_t)~NODE_CONSTANT_P;
                if (!n.fun_info)
                    n.node_flags &= (uint8_t)~NODE_CONSTANT_P;
                if (is_constant(&n))
                    set_fun_node_constant_val(&n);
            }
        }
        // Variables and other nodes already flagged constant get their lanes completed here too.
        if (is_constant(&n))
            complete_constants(n);
        // pass_arg is reset to -1 (no pass-through) on every resolve. The hook's pick is then
        // checked against the argument count and NODE_MAX_ARGS.
        n.pass_arg = -1;
        if (n.kind == NODE_FUNCTION && !is_constant(&n) && n.fun_info && n.fun_info->pass_arg_fun) {
            const int r = n.fun_info->pass_arg_fun(&n);
            if (r >= 0 && r < n.arg_number && r < NODE_MAX_ARGS && n.arg_nodes[r]) {
                node *a = n.arg_nodes[r];
                // Passing a constant argument through makes this node a constant copy of it.
                if (is_constant(a)) {
                    n.pass_arg = (int8_t)r;
                    n.node_flags |= NODE_CONSTANT_P;
                    std::memcpy(n.constant_val, a->constant_val, sizeof n.constant_val);
                } else if (a->elnum == n.elnum && (n.image_count <= 0 || a->kind == NODE_VARIABLE)) {
                    n.pass_arg = (int8_t)r;
                }
            }
        }
    }
    // Marks are cleared first, because mark_reachable_nodes stops at marked nodes. Marking then
    // starts from the root after its own pass-through.
    line_length.store(0);
    for (int i = 0; i < g->node_count; i++)
        g->nodes[i].node_flags &= (uint8_t)~NODE_HOST_MARK;
    mark_reachable_nodes(maybe_pass_through_args(&g->nodes[0]));
}

// Scales each parameter into its value node's constants, then resolves constants, pass-through and
// reachability for the effect genotype.
void setup_node_params()
{
    Globals *gl = current_globals();
    genotype *g = gl ? gl->effect_genotype : nullptr;
    if (!g)
        return;
    // Constant nodes are computed here, and the pass-through hooks asked.
    const render_context ctx = make_render_context();
    // The binding lives until the function returns, so resolve_node_args also runs under it.
    render_context_binding bind(g, ctx);
    for (int p = 0; p < g->nparams && p < MAX_GENOTYPE_PARAMS; p++) {
        param *pr = g->params[p];
        if (!pr || !pr->value_node)
            continue;
        node *n = pr->value_node;
        // param_index is 1-based and must point back to this parameter: params[2] is used only if
        // its node's param_index is 3.
        if (n->param_index < 1 || n->param_index > g->nparams || g->params[n->param_index - 1] != pr)
            continue;
        const int count = pr->nchannels < 4 ? pr->nchannels : 4;
        int32_t last = 0;
        for (int j = 0; j < count; j++) {
            refresh_param_once(pr);
            // Parameter 0.5 becomes 2048. A single channel of 0.25 fills all four lanes with 1024;
            // with no channels all lanes are 0.
            last = round_half_away((double)pr->value[j] * 4096.0);
            if (n->constant_val[j] != last)
                n->constant_val[j] = last;
        }
        for (int j = count; j < 4; j++)
            n->constant_val[j] = last;
    }
    resolve_node_args(g);
    if (genotype_state.node_caching)
        mark_changed_nodes(g, 0);
    clear_fork_in_progress();
}
