/*
 * Builds operator nodes and their buffers for line-body tests. Every node goes through new_node,
 * which appends it to the rig's deque and binds it to the rig's context. Argument and result lines
 * are vectors kept in the buffers deque, so their data stays put as more are added. run and fold
 * set line_length and refresh the context before calling a body, then check or complete its
 * output.
 */
#include "support/pixel_rig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "nodes/pixel/noise_ops.h"

pixel_rig::pixel_rig() { ensure_pixel_engine(); }

void complete_constant_slots(int32_t *slots, int elnum)
{
    // For example, elnum 1 with slot 0 = 9 gives 9, 9, 9, 9. Elnum 3 sets only slot 3, to 4096,
    // and elnum 4 changes nothing.
    if (elnum == 3) {
        slots[3] = 4096;
    } else {
        for (int c = elnum; c < 4; c++) slots[c] = slots[elnum - 1];
    }
}

static node *new_node(std::deque<node> &nodes, rig_context &context)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    *n = node{};
    n->kind = NODE_FUNCTION;
    n->pass_arg = -1;
    for (int c = 0; c < 4; c++) n->line[c] = &n->constant_val[c];
    return context.bind(n);
}

node *pixel_rig::line_arg(const channels &chans)
{
    node *n = new_node(nodes, context);
    n->kind = NODE_VARIABLE;
    n->elnum = (int8_t)chans.size();
    for (size_t c = 0; c < chans.size(); c++) {
        // Each channel is copied into buffers and the node's line points at the copy, so the
        // caller's channels may go away afterwards.
        buffers.push_back(chans[c]);
        n->line[c] = buffers.back().data();
    }
    return n;
}

node *pixel_rig::const_arg(const std::vector<int32_t> &values)
{
    node *n = new_node(nodes, context);
    n->kind = NODE_CONSTANT;
    n->elnum = (int8_t)values.size();
    n->node_flags = NODE_CONSTANT_P;
    for (size_t c = 0; c < values.size(); c++) n->constant_val[c] = values[c];
    complete_constant_slots(n->constant_val, n->elnum);
    return n;
}

node *pixel_rig::arg_of(const std::vector<int32_t> &values, bool constant, int len)
{
    if (constant) return const_arg(values);
    channels ch;
    for (int32_t v : values) ch.push_back(std::vector<int32_t>(len, v));
    return line_arg(ch);
}

node *pixel_rig::op(int elnum, const std::vector<node *> &args, int len)
{
    node *n = new_node(nodes, context);
    n->elnum = (int8_t)elnum;
    n->arg_number = (int8_t)args.size();
    n->counted_args = n->arg_number;
    for (size_t k = 0; k < args.size(); k++) {
        n->arg_nodes[k] = args[k];
        n->arg_lines[k] = args[k]->line;
        n->arg_values[k] = args[k]->constant_val;
    }
    for (int c = 0; c < elnum; c++) {
        // Each result line holds len values plus GUARD more, all UNWRITTEN, so pixels left
        // unwritten and writes past the row can both be seen.
        buffers.push_back(std::vector<int32_t>(len + GUARD, UNWRITTEN));
        n->line[c] = buffers.back().data();
    }
    return n;
}

void pixel_rig::give_noise_cache(node *n)
{
    // The cache is released with std::free when the rig is destroyed.
    caches.emplace_back(make_noise_cache(), std::free);
    n->misc_ptr = caches.back().get();
}

channels pixel_rig::run(node_line_fun body, node *out, int len)
{
    // The row length is stored before the context is remade and the body runs.
    line_length.store(len);
    context.refresh();
    body(out);
    channels r;
    for (int c = 0; c < out->elnum; c++) {
        r.emplace_back(out->line[c], out->line[c] + len);
        // Only the guard slots are checked here. Pixels inside the row that the body left
        // unwritten come back as UNWRITTEN for the caller to test.
        for (int g = 0; g < GUARD; g++)
            EXPECT_EQ(out->line[c][len + g], UNWRITTEN) << "channel " << c << " written past the row";
    }
    return r;
}

void pixel_rig::fold(node_line_fun body, node *out)
{
    // All four lines point at the node's own constant slots, which are prefilled with UNWRITTEN.
    // The body then runs with a row length of 1, writing one value per result channel, and
    // completion fills the slots past elnum.
    for (int c = 0; c < 4; c++) {
        out->constant_val[c] = UNWRITTEN;
        out->line[c] = &out->constant_val[c];
    }
    line_length.store(1);
    context.refresh();
    body(out);
    complete_constant_slots(out->constant_val, out->elnum);
    out->node_flags |= NODE_CONSTANT_P;
}

combo_view combo_of(const fun_info *f, int k)
{
    combo_view v;
    uint32_t code = f->combo_codes[k];
    // Only the first arg_number argument counts are read from the combination code.
    for (int i = 0; i < f->arg_number; i++) v.arg_elnums.push_back(combo_arg_elnum(code, i));
    v.result = combo_result_elnum(code);
    v.body = f->combo_funs[k];
    return v;
}

int32_t random_fix(std::mt19937 &rng)
{
    static const int32_t edges[] = {0, 1, -1, 4096, -4096, 2048, 4095, 8192, INT_MIN, INT_MAX, 46341, -46341};
    // Of 16 picks, 0 (1 case) gives an edge value and 1 (1 case) any 32-bit value. Picks 2 to 4 (3
    // cases) give -32768 to 32767, and picks 5 to 15 (11 cases) give -4096 to 12287.
    int pick = (int)(rng() % 16);
    if (pick == 0) return edges[rng() % (sizeof edges / sizeof edges[0])];
    if (pick == 1) return (int32_t)rng();
    if (pick < 5) return (int32_t)(rng() % 65536) - 32768;
    return (int32_t)(rng() % 16384) - 4096;
}

std::vector<int32_t> random_row(std::mt19937 &rng, int len)
{
    std::vector<int32_t> r(len);
    for (auto &v : r) v = random_fix(rng);
    return r;
}

channels random_channels(std::mt19937 &rng, int elnum, int len)
{
    channels c;
    for (int i = 0; i < elnum; i++) c.push_back(random_row(rng, len));
    return c;
}
