// Rectangles of interest: the record operations and the pass that pushes the requested area
// down the node tree.
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

// Needs the NODE_HOST_MARK and constant flags that resolve_node_args leaves behind. Each
// non-constant node's rect is reset to empty, and is allocated on first use. The root, after
// pass-through, is seeded with the request. Nodes are then visited in index order, each marked
// function node spreading its rect to its arguments. With users at lower indices than their
// arguments, a node's rect is complete before it is spread.
void compute_needed_rects(genotype *g, const roi_rect *requested)
{
    if (!g || !g->nodes || g->node_count <= 0)
        return;
    // The hooks measure against the render as the records describe it now.
    const render_context ctx = make_render_context();
    render_context_binding bind(g, ctx);
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        if (n.node_flags & NODE_CONSTANT_P)
            continue;
        if (!n.roi_rect)
            n.roi_rect = static_cast<roi_rect *>(alloc_or_abort(sizeof(roi_rect)));
        std::memset(n.roi_rect, 0, sizeof(roi_rect));
        n.roi_rect->empty = 1;
    }
    node *root = maybe_pass_through_args(&g->nodes[0]);
    if (root && !(root->node_flags & NODE_CONSTANT_P) && root->roi_rect && requested)
        *root->roi_rect = *requested;
    for (int i = 0; i < g->node_count; i++) {
        node &n = g->nodes[i];
        if ((n.node_flags & NODE_CONSTANT_P) || n.kind != NODE_FUNCTION ||
            !(n.node_flags & NODE_HOST_MARK))
            continue;
        // A function's own hook replaces the default of handing its whole rect to every
        // non-constant argument.
        if (n.fun_info && n.fun_info->needed_rect_fun) {
            n.fun_info->needed_rect_fun(&n);
            continue;
        }
        const int args = std::min<int>(n.arg_number, NODE_MAX_ARGS);
        for (int j = 0; j < args; j++) {
            node *a = n.arg_nodes[j];
            if (!a || (a->node_flags & NODE_CONSTANT_P))
                continue;
            // union_roi_rect adds its first rect into its second, so the node's area grows each
            // argument's. An empty node rect adds nothing.
            if (n.roi_rect && a->roi_rect && !n.roi_rect->empty)
                union_roi_rect(n.roi_rect, a->roi_rect);
        }
    }
}
