// Effect selection (the selected genotype and its ordered list of image nodes) and the choice
// of each function node's implementation from the element counts of its arguments.
#include <cstring>
#include <string>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "genotype/node_tree.h"
#include "host/lifecycle.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

namespace {

// A node counts as an image call only when it is a function node whose function info is present
// and marked as an image function.
bool is_image_call(const node *n) { return n->kind == NODE_FUNCTION && n->fun_info && n->fun_info->is_image_fun; }

// Position of the image argument of an image function, -1 for none.
int image_arg_of(const node *n)
{
    if (!is_image_call(n))
        return -1;
    // share_arg names the argument that carries the image; a value outside the node's argument
    // count means the call has none.
    int a = n->fun_info->share_arg;
    return (a >= 0 && a < n->arg_number) ? a : -1;
}

node *arg_node(genotype *g, const node *n, int a)
{
    // Both the node's own argument count and the fixed array size bound a; index 0 and anything
    // from node_count up give no node, so node 0 is never an argument.
    if (a < 0 || a >= n->arg_number || a >= NODE_MAX_ARGS)
        return nullptr;
    int idx = n->arg_index[a];
    if (idx <= 0 || idx >= g->node_count)
        return nullptr;
    return &g->nodes[idx];
}

void append_image_node(Globals *gl, node *n)
{
    // The list holds MAX_EVAL_IMAGE_NODES entries; an overflow is reported and raised as a usage
    // abort rather than written past the array.
    if (gl->n_eval_image_nodes >= MAX_EVAL_IMAGE_NODES) {
        report_message(MSG_ERROR, "eval_image_nodes_array overflow");
        raise_abort(ABORT_USAGE);
    }
    gl->eval_image_nodes[gl->n_eval_image_nodes++] = n;
}

// Walks depth first and appends each image node after everything beneath it, so the list holds
// producers before the nodes that read them.
void collect(Globals *gl, genotype *g, node *n, int depth)
{
    if (!n || n->walk_mark)
        return;
    // Only function nodes or nodes holding images are followed; a node flagged NODE_CONSTANT_READ1
    // is skipped with its whole subtree.
    if (!(n->kind == NODE_FUNCTION || n->image_count > 0) || (n->node_flags & NODE_CONSTANT_READ1))
        return;
    if (depth > g->node_count)
        return;   // a cycle in a damaged tree: stop rather than recurse for ever
    const int image_arg = image_arg_of(n);
    // Only the arguments the node evaluates are visited: with 3 args and counted_args 2, the third
    // subtree is never listed.
    const int evaluated = n->counted_args < n->arg_number ? n->counted_args : n->arg_number;
    for (int a = 0; a < evaluated; a++)
        if (a != image_arg)
            collect(gl, g, arg_node(g, n, a), depth + 1);
    // The image argument is visited after the others, so its images come just before this node's
    // own in the list.
    if (image_arg >= 0)
        collect(gl, g, arg_node(g, n, image_arg), depth + 1);
    if (n->image_count > 0)
        append_image_node(gl, n);
    // The mark is set after the children, so a node shared by two parents is appended once, at its
    // first visit; the depth cap ends a walk that loops back before anything is marked.
    n->walk_mark = 1;
}

}  // namespace

// A negative index keeps the current genotype; an index in range switches to that genotype and
// records it as the selected effect.
void select_effect_i(int index, int build)
{
    Globals *gl = current_globals();
    if (!gl)
        return;
    if (index >= MAX_EFFECTS_PER_PLUGIN) {
        report_message(MSG_ERROR, "select_effect_i: %d > MAX_EFFECTS_PER_PLUGIN.", index);
        return;
    }
    if (index >= 0)
        gl->effect_genotype = gl->genotypes[index];
    genotype *g = gl->effect_genotype;
    if (!g) {
        report_message(MSG_ERROR, "select_effect_i: no effect at %d.", index);
        return;
    }
    gl->n_inputs = g->input_count;
    // The percent-time flag is recomputed from scratch: cleared, then set again only if some
    // function node calls get_percent_time.
    gl->node_flags &= (uint8_t)~NODE_FLAGS_PERCENT_TIME;
    for (int i = 0; i < g->node_count; i++) {
        const node &n = g->nodes[i];
        if (n.kind == NODE_FUNCTION && n.fun_info && std::strcmp(n.fun_info->name, "get_percent_time") == 0)
            gl->node_flags |= NODE_FLAGS_PERCENT_TIME;
    }
    if (index >= 0)
        gl->selected_effect = (int16_t)index;
    // The image list is marked unbuilt here and rebuilt only when build is set, so a call without
    // build leaves it flagged out of date.
    gl->node_flags &= (uint8_t)~NODE_FLAGS_IMAGE_LIST_BUILT;

    if (build && g->node_count > 0 && g->nodes) {
        for (int i = 0; i < g->node_count; i++) {
            node &n = g->nodes[i];
            const int args = n.arg_number < NODE_MAX_ARGS ? n.arg_number : (int)NODE_MAX_ARGS;
            for (int a = 0; a < args; a++) {
                // Each argument's pointer, values and line come from the argument node in the
                // array; an index of 0 or less, or from node_count up, leaves the slot as it was.
                int idx = n.arg_index[a];
                if (idx <= 0 || idx >= g->node_count)
                    continue;   // 0 or less: no argument node
                node &arg = g->nodes[idx];
                n.arg_nodes[a] = &arg;
                n.arg_values[a] = arg.constant_val;
                n.arg_lines[a] = arg.line;
            }
        }
        // Temp images are fetched first, then every walk_mark is cleared and the list is rebuilt
        // from node 0 as the root.
        get_temp_image_array_i(g, render_env.temp_tables_changed, 0);
        for (int i = 0; i < g->node_count; i++)
            g->nodes[i].walk_mark = 0;
        gl->n_eval_image_nodes = 0;
        node *root = &g->nodes[0];
        // The root is tested with the same rules collect applies, so a constant root leaves an
        // empty list that is still marked built.
        if (!root->walk_mark && (root->kind == NODE_FUNCTION || root->image_count > 0) &&
            !(root->node_flags & NODE_CONSTANT_READ1)) {
            collect(gl, g, root, 0);
        }
        gl->node_flags |= NODE_FLAGS_IMAGE_LIST_BUILT;
    }

    // param_index counts from 1: a node with index 3 becomes the value node of params[2], and 0
    // ties the node to no parameter.
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        int p = n.param_index;
        if (p >= 1 && p <= g->nparams && p <= MAX_GENOTYPE_PARAMS && g->params[p - 1])
            g->params[p - 1]->value_node = &n;
    }
}

// Returns the first function node, scanning from the end of the array, whose argument element
// counts match none of its function's combos, or nullptr when all match.
node *select_node_combos(genotype *g)
{
    Globals *gl = current_globals();
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        // Variable nodes take their element count from var_elnum one past their index, output
        // nodes from the GVAR_OUTPUT entry; without globals they keep their own.
        if (n.kind == NODE_VARIABLE && gl && n.var_index >= 0 && n.var_index < MAX_EXPRESSION_VARS)
            n.elnum = (int8_t)gl->var_elnum[n.var_index + 1];
        else if (n.kind == NODE_OUTPUT && gl)
            n.elnum = (int8_t)gl->var_elnum[GVAR_OUTPUT];
    }
    // Nodes are matched from last to first, so a node's elnum is settled before any earlier node
    // in the array reads it as an argument.
    for (int i = g->node_count - 1; i >= 0; i--) {
        node &n = g->nodes[i];
        if (n.kind != NODE_FUNCTION || !n.fun_info)
            continue;
        const fun_info *f = n.fun_info;
        const int args = n.arg_number < NODE_MAX_ARGS ? n.arg_number : (int)NODE_MAX_ARGS;
        int match = -1;
        const int combos = f->combo_count < MAX_ARG_TYPE_COMBOS ? f->combo_count : (int)MAX_ARG_TYPE_COMBOS;
        // The first combo whose codes give every argument's element count wins; an absent argument
        // counts as 0, so arguments with 3 and 1 elements take the first combo coded for 3 and 1.
        for (int c = 0; c < combos && match < 0; c++) {
            bool ok = true;
            for (int a = 0; a < args && ok; a++) {
                const node *arg = arg_node(g, &n, a);
                int e = arg ? arg->elnum : 0;
                if (e != combo_arg_elnum(f->combo_codes[c], a))
                    ok = false;
            }
            if (ok)
                match = c;
        }
        // The message lists each argument's name and element count; nodes after the failing one
        // keep their new selections, those before it their old ones.
        if (match < 0) {
            std::string text = std::string(f->name) + " arg elnums: ";
            for (int a = 0; a < args; a++) {
                const node *arg = arg_node(g, &n, a);
                char part[160];
                std::snprintf(part, sizeof part, "%s has %d%s", printable(arg ? arg->node_name : nullptr).c_str(),
                              arg ? arg->elnum : 0, a + 1 < args ? ", " : "");
                text += part;
            }
            text += ".\n";
            report_message(MSG_ERROR, "%s", text.c_str());
            return &n;
        }
        n.elnum = (int8_t)combo_result_elnum(f->combo_codes[match]);
        // Image functions keep the combo body as image_fun and evaluate through a line fetcher,
        // the plain one for an engine step of 1 and the strided one otherwise; other functions
        // call the body directly.
        if (f->is_image_fun) {
            n.image_fun = f->combo_funs[match];
            n.eval_fun = render_env.engine_step == 1 ? fetch_image_node_line : fetch_image_node_line_strided;
        } else {
            n.eval_fun = f->combo_funs[match];
            n.combo_fun = f->combo_funs[match];
            n.image_fun = nullptr;
        }
    }
    return nullptr;
}

// Reselects combos only when something they depend on changed since the last success: an input or
// output element count, or any node's constant flag.
void update_node_combos(genotype *g, int with_temp_images)
{
    Globals *gl = current_globals();
    if (!g || !gl)
        return;
    bool changed = false;
    const int inputs = g->input_count < MAX_GENOTYPE_INPUTS ? g->input_count : (int)MAX_GENOTYPE_INPUTS;
    for (int i = 0; i < inputs; i++)
        if (g->input_elnums[i] != gl->var_elnum[GVAR_INPUT_0 + i])
            changed = true;
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        bool c = n.node_flags & NODE_CONSTANT_P;
        // NODE_CONSTANT_READ2 keeps the constant state seen last time, so a node whose constancy
        // flipped forces a reselection; the flag is brought up to date for every node even when
        // nothing else changed.
        bool last = n.node_flags & NODE_CONSTANT_READ2;
        if (c != last)
            changed = true;
        n.node_flags = (uint8_t)(c ? (n.node_flags | NODE_CONSTANT_READ2) : (n.node_flags & ~NODE_CONSTANT_READ2));
    }
    if (g->output_elnum == gl->var_elnum[GVAR_OUTPUT] && !changed)
        return;
    if (node *bad = select_node_combos(g)) {
        report_message(MSG_ERROR, "%s.%s has an invalid combo of arg types.\n", printable(g->name).c_str(),
                       bad->fun_info ? bad->fun_info->name : "");
        // The nodes now disagree with their planes (a body would fill planes that were never
        // given to it): mark the definition unrenderable until a selection succeeds.
        g->output_elnum = COMBOS_INVALID;
        return;
    }
    // Image counts are rebuilt from zero: a non-constant image function holds at least as many
    // planes as its elements, and one needing more than MAX_NODE_IMAGE_COUNT aborts.
    for (int i = 0; i < g->node_count; i++)
        g->nodes[i].image_count = 0;
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        if (n.kind != NODE_FUNCTION || (n.node_flags & NODE_CONSTANT_P) || !n.fun_info || !n.fun_info->is_image_fun)
            continue;
        int count = fun_image_count(n.fun_info, n.elnum);
        if (count < n.elnum)
            count = n.elnum;
        if (count > MAX_NODE_IMAGE_COUNT) {
            report_message(MSG_ERROR, "%s has image_count %d > MAX_NODE_IMAGE_COUNT %d",
                           printable(n.node_name ? n.node_name : n.fun_info->name).c_str(), count,
                           (int)MAX_NODE_IMAGE_COUNT);
            raise_abort(ABORT_USAGE);
        }
        n.image_count = (int8_t)count;
    }
    // A non-constant function read by more than one node also gets elnum planes when it has none
    // yet.
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        if (n.kind == NODE_FUNCTION && n.ref_count > 1 && !(n.node_flags & NODE_CONSTANT_P) && n.image_count == 0)
            n.image_count = n.elnum;
    }
    // Marks are cleared before slot assignment so no node starts out marked.
    for (int i = 0; i < g->node_count; i++)
        g->nodes[i].walk_mark = 0;
    assign_genotype_image_slots(g);
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        // shared_image flags nodes that have planes and at least two readers.
        n.shared_image = (n.image_count >= 1 && n.ref_count >= 2) ? 1 : 0;
    }
    if (with_temp_images)
        get_temp_image_array_i(g, 1, 1);
    // The counts are recorded only after a successful selection, for the next call's early-return
    // test.
    for (int i = 0; i < inputs; i++)
        g->input_elnums[i] = gl->var_elnum[GVAR_INPUT_0 + i];
    g->output_elnum = gl->var_elnum[GVAR_OUTPUT];
}
