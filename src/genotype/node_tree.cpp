// Node-tree analysis: references, reachability, reference counts through the 'if' arms,
// temporary-image slots, change marks and cache invalidation, live marks.

#include "genotype/node_tree.h"
#include "genotype/defuns.h"
#include "genotype/genotype_state.h"
#include "genotype/params.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

#include <algorithm>
#include <cstring>

namespace {

// Every walk below keeps its counters, masks, memos and seen-sets in this one shared state, so a
// walk must finish before another walk of the same kind starts.
genotype_engine_state &st() { return genotype_state; }

// Visits of one walk before it is taken for a runaway (shared subtrees revisited through the
// 'if' arms can multiply the visits).
constexpr long WALK_BUDGET = 1L << 22;

// Returns false once the budget is spent. The overflow flag sticks, so every later visit of the
// same walk also stops at once, and check_walk_budget reports the overflow after the walk. The
// budget is 1<<22, which is 4194304 visits.
bool spend_walk_budget()
{
    if (st().walk_overflow)
        return false;
    if (--st().walk_budget < 0) {
        st().walk_overflow = 1;
        return false;
    }
    return true;
}

// Must run before each budgeted walk, or the walk inherits an empty budget or a stale overflow
// flag from the walk before it.
void start_walk_budget()
{
    st().walk_budget = WALK_BUDGET;
    st().walk_overflow = 0;
}

// Called after a budgeted walk has returned. A walk that ran out leaves partial results, so the
// whole analysis aborts instead of using them.
void check_walk_budget(const char *walk)
{
    if (st().walk_overflow) {
        report_message(MSG_ERROR, "%s: the node tree is too large to analyse.", walk);
        raise_abort(ABORT_USAGE);
    }
}

bool is_function(const node *n) { return n->kind == NODE_FUNCTION; }
bool is_constant(const node *n) { return (n->node_flags & NODE_CONSTANT_P) != 0; }

// A direct argument pointer takes priority; otherwise the argument is the node at its index in the
// genotype's node array.
node *arg_of(genotype *g, const node *n, int j)
{
    if (n->arg_nodes[j])
        return n->arg_nodes[j];
    return &g->nodes[n->arg_index[j]];
}

// Resolves reference nodes to the node they finally stand for and rewrites each function's
// argument indices to those targets. The memo stores result+1, so 0 means not yet walked.
// walk_mark flags the nodes on the current path, and reaching one again means a cycle. Example:
// node 5 is a reference with snap_index 2, and node 2 is a constant. Then snap_walk(5) returns 2,
// and a function whose argument was 5 now holds 2.
int snap_walk(genotype *g, int i)
{
    // An index outside the node array counts as a failure, like a cycle.
    if (i < 0 || i >= g->node_count)
        return -1;
    node *n = &g->nodes[i];
    if (st().snap_memo[i])
        return st().snap_memo[i] - 1;
    // The node is on the path being walked, so this is a cycle.
    if (n->walk_mark)
        return -1;
    int result = i;
    if (n->kind == NODE_FUNCTION) {
        if (n->arg_number > 0) {
            n->walk_mark = 1;
            for (int j = 0; j < n->arg_number; j++) {
                int r = snap_walk(g, g->nodes[i].arg_index[j]);
                if (r < 0) {
                    // The path mark is cleared before failing. No memo is stored, so a later visit
                    // walks this node again and fails again.
                    g->nodes[i].walk_mark = 0;
                    return -1;
                }
                // Argument indices are held in 16 bits.
                g->nodes[i].arg_index[j] = int16_t(r);
            }
            g->nodes[i].walk_mark = 0;
        }
    } else if (n->kind == NODE_REFERENCE) {
        n->walk_mark = 1;
        // A snap index of 0 is read as unset here, so a reference can never resolve to node 0.
        if (n->snap_index == 0) {
            report_message(MSG_ERROR, "snap_node_tree_references: unset node with no snap index.");
            raise_abort(ABORT_USAGE);
        }
        result = snap_walk(g, n->snap_index);
        g->nodes[i].walk_mark = 0;
        if (result < 0)
            return -1;
    }
    // Only successful results are memoized.
    st().snap_memo[i] = result + 1;
    return result;
}

// Sets walk_mark on every node reachable through the argument indices. Marks are never cleared
// here, so marks left by an earlier call also stop the walk; clear_walk_marks resets them.
void reach_walk(genotype *g, int i)
{
    node *n = &g->nodes[i];
    if (n->walk_mark)
        return;
    n->walk_mark = 1;
    for (int j = 0; j < n->arg_number; j++)
        reach_walk(g, n->arg_index[j]);
}

// Counts stop at 127 instead of wrapping to negative.
int8_t saturating_increment(int8_t v) { return v < INT8_MAX ? int8_t(v + 1) : v; }

}  // namespace

// The memo is sized to the node count for this call only and emptied afterwards. The walk may
// rewrite argument indices along the way.
int snap_node_tree_references(genotype *g, int index)
{
    st().snap_memo.assign(size_t(g->node_count), 0);
    int r = snap_walk(g, index);
    st().snap_memo.clear();
    return r;
}

void mark_node_reachable(genotype *g, int index) { reach_walk(g, index); }

void clear_walk_marks(genotype *g)
{
    for (int i = 0; i < g->node_count; i++)
        g->nodes[i].walk_mark = 0;
}

// ---- reference counts ---------------------------------------------------------------------

void clear_if_bits_below(node *n, uint32_t m)
{
    // Constants and non-functions are never touched. Once the budget is spent, nothing further is
    // done.
    if (!is_function(n) || is_constant(n) || !spend_walk_budget())
        return;
    // A node that was not recorded under any of these 'if' bits simply gains one count.
    if ((m & n->if_mask) == 0) {
        n->ref_count = saturating_increment(n->ref_count);
        return;
    }
    // Otherwise those bits are swapped for the currently open ones, and the clearing goes on down
    // its counted arguments.
    n->if_mask = (n->if_mask & ~m) | st().if_open_mask;
    for (int j = 0; j < n->counted_args; j++)
        clear_if_bits_below(arg_of(st().walk_genotype, n, j), m);
}

// Counts the distinct parents of each non-constant function and each image-holding leaf. walk_mark
// holds the id of the last parent that counted the node, so repeated visits under the same id
// count once. Arguments are walked only on a node's first count (ref_count 0). Below an image
// node, the share argument gets the node's own id and the other arguments get id+1000, so the two
// never collide. For an 'if' node, its bit stays open for the arguments before if_kind and moves
// to the branch mask from if_kind on.
void visit_node_references(node *n, int parent_id)
{
    if (!spend_walk_budget())
        return;
    genotype *g = st().walk_genotype;
    if (is_function(n) && !is_constant(n)) {
        if (n->ref_count == 0) {
            if (n->image_count > 0) {
                int id = n->snap_index;
                for (int j = 0; j < n->counted_args; j++)
                    visit_node_references(arg_of(g, n, j), j == n->fun_info->share_arg ? id : id + 1000);
            } else {
                uint32_t b = n->if_kind >= 0 ? (1u << n->if_index) : 0u;
                st().if_open_mask |= b;
                for (int j = 0; j < n->counted_args; j++) {
                    if (j == n->if_kind) {
                        st().if_open_mask &= ~b;
                        st().if_branch_mask |= b;
                    }
                    visit_node_references(arg_of(g, n, j), parent_id);
                }
                st().if_branch_mask &= ~b;
            }
        }
        // When the node's recorded open bits meet the 'if' bits whose arms are being walked now,
        // it is not counted. While it has fewer than two counts, its arguments have those bits
        // cleared instead, and any argument not under them is counted there.
        if (parent_id != n->walk_mark) {
            uint32_t m = st().if_branch_mask & n->if_mask;
            if (m == 0) {
                n->ref_count = saturating_increment(n->ref_count);
            } else if (n->ref_count < 2) {
                for (int j = 0; j < n->counted_args; j++)
                    clear_if_bits_below(arg_of(g, n, j), m);
            }
            n->walk_mark = parent_id;
        }
        // Overwrites the recorded bits with the 'if' bits open at this visit.
        n->if_mask = st().if_open_mask;
    } else if (n->image_count > 0) {
        n->ref_count = saturating_increment(n->ref_count);
        n->walk_mark = parent_id;
    }
}

// Before the walk, each node's snap_index is overwritten with its own index, for use as the parent
// id of image nodes. walk_mark is set to -1, so the root's parent id 0 counts on the first visit.
// With cache_root_result set, the chosen nodes are forced to 2 counts, which later gives them
// shared slots and keeps invalidate_walk from dropping their caches.
void count_node_references(genotype *g)
{
    st().walk_genotype = g;
    st().if_open_mask = 0;
    st().if_branch_mask = 0;
    start_walk_budget();
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        n->ref_count = 0;
        n->snap_index = int16_t(i);
        n->walk_mark = -1;
    }
    visit_node_references(&g->nodes[0], 0);
    check_walk_budget("count_node_references");
    if (!genotype_state.cache_root_result)
        return;
    node *root = &g->nodes[0];
    if (is_function(root) && !is_constant(root) && !(root->node_flags & NODE_VOLATILE)) {
        root->ref_count = 2;
        return;
    }
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        if (!is_function(n) || is_constant(n) || !(n->node_flags & NODE_VOLATILE))
            continue;
        for (int j = 0; j < n->counted_args; j++) {
            node *a = arg_of(g, n, j);
            if (is_function(a) && !is_constant(a) && !(a->node_flags & NODE_VOLATILE))
                a->ref_count = 2;
        }
    }
}

// ---- image slots --------------------------------------------------------------------------

namespace {

// Only the first overflow of a placement is reported. slot_failed then stops every further
// assignment.
void slot_overflow()
{
    if (!st().slot_failed)
        report_message(MSG_ERROR, "In %s: more than %d temporary image slots needed.",
                       printable(st().walk_genotype ? st().walk_genotype->name : "").c_str(), MAX_IMAGE_SLOTS);
    st().slot_failed = 1;
}

}  // namespace

// Stack-like placement. image_slot_cursor is the next free private slot, and nodes with two or
// more counts take slots from a separate shared area whose cursor only grows. walk_mark is read as
// 'already placed', so marks left by an earlier walk decide which nodes are skipped. Arms of an
// 'if' node start at the same slot and overlap.
void assign_node_image_slots(node *n, int depth)
{
    if (st().slot_failed || !spend_walk_budget())
        return;
    genotype *g = st().walk_genotype;
    if (!is_function(n) && n->image_count <= 0)
        return;
    // An already placed node is skipped. The exception is a node with one count met inside an 'if'
    // arm: if its slots lie at or above the cursor, the cursor jumps to its end so the arm places
    // nothing over them.
    if (n->walk_mark) {
        if (st().share_images_branch_recurse_count == 0 || n->ref_count > 1)
            return;
        if (n->image_index >= st().image_slot_cursor) {
            st().image_slot_cursor = n->image_end;
            return;
        }
    }
    n->walk_mark = 1;
    int s0 = st().image_slot_cursor;
    int best = s0;
    const fun_info *fun = is_function(n) ? n->fun_info : nullptr;
    if (fun) {
        bool image_like = fun->is_image_fun && !(fun->fun_flags & FUN_KEPT_IMAGES);
        // When the function warps its image, k is -1, so no argument is treated as the share
        // argument.
        int k = (fun->fun_flags2 & FUN2_WARPS_IMAGE) ? -1 : fun->share_arg;
        if (n->if_kind >= 0 && n->image_count > 0) {
            const node *a0 = n->arg_number > 0 ? arg_of(g, n, 0) : nullptr;
            report_message(MSG_WARNING, "*** WARNING %s %s %s has cache images, use (copy (%s...)) instead. \n",
                           printable(g->name).c_str(), fun->name,
                           printable(a0 && a0->node_name ? a0->node_name : "").c_str(), fun->name);
        }
        // Non-share arguments are placed first, below s0, so the node's own slots, which start at
        // s0, do not cover them.
        if (image_like)
            for (int j = 0; j < n->counted_args; j++)
                if (j != k)
                    assign_node_image_slots(arg_of(g, n, j), depth + 1);
        s0 = st().image_slot_cursor;
        best = s0;
        for (int j = 0; j < n->counted_args; j++) {
            if (image_like && j != k)
                continue;
            if (j == n->if_kind)
                st().share_images_branch_recurse_count++;
            assign_node_image_slots(arg_of(g, n, j), depth + 1);
            if (j == n->if_kind)
                st().share_images_branch_recurse_count--;
            // Every 'if' argument starts at s0, and best keeps the highest end. Example: s0=2, one
            // arm ends at 5 and another at 4, so best is 5 and the cursor goes back to 2 each
            // time.
            if (n->if_kind >= 0) {
                best = std::max(best, st().image_slot_cursor);
                st().image_slot_cursor = s0;
            }
        }
    }
    int count = n->image_count;
    if (count <= 0 || (fun && (fun->fun_flags & FUN_KEPT_IMAGES))) {
        if (n->if_kind >= 0 && fun)
            st().image_slot_cursor = best;
        if (st().image_slot_cursor > MAX_IMAGE_SLOTS)
            return slot_overflow();
        n->image_index = int8_t(st().image_slot_cursor);
    } else {
        // The node's own slots start where its argument walk began, over the slots of the
        // arguments placed in that walk.
        if (fun)
            st().image_slot_cursor = s0;
        if (n->ref_count > 1) {
            if (st().shared_slot_cursor + count > MAX_IMAGE_SLOTS)
                return slot_overflow();
            n->image_index = int8_t(st().shared_slot_cursor);
            st().shared_slot_total = std::max(st().shared_slot_total, st().shared_slot_cursor + count);
            // The cursors advance by elnum, while the totals use image_count, so the two can
            // differ.
            st().shared_slot_cursor += n->elnum;
        } else if (n->var_index <= 2) {
            if (st().image_slot_cursor + count > MAX_IMAGE_SLOTS)
                return slot_overflow();
            n->image_index = int8_t(st().image_slot_cursor);
            st().image_slot_total = std::max(st().image_slot_total, st().image_slot_cursor + count);
            st().image_slot_cursor += n->elnum;
        } else {
            // Nodes with var_index above 2 take the first run of count unowned slots at or above
            // the cursor and claim it with their var_index. Example: cursor 3, count 2, slots 3
            // and 5 owned: k=3, 4 and 5 fail, and k=6 is taken if slots 6 and 7 are free.
            int k = st().image_slot_cursor;
            for (;; k++) {
                if (k + count > MAX_IMAGE_SLOTS)
                    return slot_overflow();
                bool free = true;
                for (int s = k; s < k + count && free; s++)
                    free = st().slot_owner_table[s] == 0;
                if (free)
                    break;
            }
            for (int s = k; s < k + count; s++)
                st().slot_owner_table[s] = uint8_t(n->var_index);
            n->image_index = int8_t(k);
            st().image_slot_total = std::max(st().image_slot_total, k + count);
            st().image_slot_cursor = k + n->elnum;
        }
    }
    if (st().image_slot_cursor > MAX_IMAGE_SLOTS)
        return slot_overflow();
    // image_end is what a later visit inside an 'if' arm jumps the cursor to.
    n->image_end = int8_t(st().image_slot_cursor);
}

// Resets every counter and the owner table, places from node 0, and returns false on overflow. A
// node gets shared_image only when it holds images and has at least two counts.
bool place_genotype_image_slots(genotype *g)
{
    st().walk_genotype = g;
    st().image_slot_cursor = st().image_slot_total = 0;
    st().shared_slot_cursor = st().shared_slot_total = 0;
    st().share_images_branch_recurse_count = 0;
    std::memset(st().slot_owner_table, 0, sizeof st().slot_owner_table);
    st().slot_failed = 0;
    start_walk_budget();
    assign_node_image_slots(&g->nodes[0], 0);
    check_walk_budget("assign_node_image_slots");
    if (st().slot_failed)
        return false;
    if (st().share_images_branch_recurse_count != 0)
        report_message(MSG_WARNING, "WARNING: %s left share_images_branch_recurse_count %d \n",
                       printable(g->name).c_str(), st().share_images_branch_recurse_count);
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        n->shared_image = n->image_count >= 1 && n->ref_count >= 2;
    }
    g->image_slots = st().image_slot_total;
    g->shared_image_slots = st().shared_slot_total;
    return true;
}

void assign_genotype_image_slots(genotype *g)
{
    if (!place_genotype_image_slots(g))
        raise_abort(ABORT_USAGE);
}

// ---- change marks -------------------------------------------------------------------------

namespace {

// The walk goes on only through nodes with a valid cache or no images. Validity is cleared only
// for nodes with fewer than two counts, so shared caches survive.
void invalidate_walk(node *n)
{
    if (!((n->node_flags & NODE_CACHE_VALID) || n->image_count <= 0))
        return;
    if (n->ref_count < 2)
        n->node_flags &= uint8_t(~NODE_CACHE_VALID);
    // Revisiting a node can only find less to clear: once is enough.
    if (!st().invalidate_seen.insert(n).second)
        return;
    for (int j = 0; j < n->counted_args; j++) {
        node *a = arg_of(st().walk_genotype, n, j);
        if (is_function(a))
            invalidate_walk(a);
    }
}

// Interpolated parameters always count as changed; on the first run nothing else does. Constant
// value nodes are compared as fixed point divided by 4096. Otherwise the optional refresh hook
// runs first. A NaN value never compares equal, so it always counts as changed.
bool param_changed(param *p, int first_time)
{
    if (p->mode_flags & MODE_INTERP_MASK)
        return true;
    if (first_time)
        return false;
    if (const node *v = p->value_node) {
        for (int c = 0; c < 4; c++)
            if (float(v->constant_val[c]) / 4096.0f != p->cached_value[c])
                return true;
        return false;
    }
    if (param_services.refresh_param_once)
        param_services.refresh_param_once(p);
    for (int c = 0; c < 4; c++)
        if (!(p->value[c] == p->cached_value[c]))
            return true;
    return false;
}

}  // namespace

// The seen-set is emptied before and after, so no node pointers outlive this call.
void invalidate_node_caches(node *n)
{
    st().invalidate_seen.clear();
    invalidate_walk(n);
    st().invalidate_seen.clear();
}

// Walks from the last node down, so an argument's NODE_CHANGED is already known only when the
// argument sits at a higher index than its user. On the first run, the nodes found changed become
// NODE_VOLATILE and all others lose that flag.
void mark_changed_nodes(genotype *g, int first_time)
{
    st().walk_genotype = g;
    st().invalidate_seen.clear();
    Globals *gl = current_globals();
    for (int i = g->node_count - 1; i >= 0; i--) {
        node *n = &g->nodes[i];
        n->node_flags &= uint8_t(~NODE_CHANGED);
        bool changed = false;
        if (n->kind == NODE_CONSTANT) {
            if (param *p = node_param(g, n))
                changed = param_changed(p, first_time);
        } else if (n->kind == NODE_VARIABLE) {
            // Variable nodes index the globals' change table from GVAR_X; only bit 0 of the entry
            // is read, and an index outside the table counts as unchanged.
            int v = GVAR_X + n->var_index;
            changed = gl && v >= 0 && v < GVAR_COUNT && (gl->var_changed[v] & 1);
        } else if (n->kind == NODE_FUNCTION) {
            const fun_info *fun = n->fun_info;
            // Time-varying and non-caching functions count as changed on every run.
            changed = (fun->fun_flags & (FUN_TIME_VARYING | FUN_NO_CACHE)) != 0;
            for (int j = 0; j < n->counted_args && !changed; j++)
                changed = (arg_of(g, n, j)->node_flags & NODE_CHANGED) != 0;
            if (changed) {
                bool was_valid = (n->node_flags & NODE_CACHE_VALID) != 0;
                n->node_flags &= uint8_t(~NODE_CACHE_VALID);
                // On later runs, a changed non-volatile node that had a valid cache or holds no
                // images drops the caches below it.
                if (!first_time && !(n->node_flags & NODE_VOLATILE) && (was_valid || n->image_count <= 0))
                    for (int j = 0; j < n->counted_args; j++) {
                        node *a = arg_of(g, n, j);
                        if (is_function(a))
                            invalidate_walk(a);
                    }
            }
        }
        if (changed)
            n->node_flags |= NODE_CHANGED;
    }
    st().invalidate_seen.clear();
    if (first_time)
        for (int i = 0; i < g->node_count; i++) {
            node *n = &g->nodes[i];
            if (n->node_flags & NODE_CHANGED)
                n->node_flags |= NODE_VOLATILE;
            else
                n->node_flags &= uint8_t(~NODE_VOLATILE);
        }
}

// ---- live marks ---------------------------------------------------------------------------

namespace {

// Can only remove live marks, never add one to a node that lacks it. A node served from its shared
// image, unchanged and with caching on, loses its mark, and so does everything below it that this
// walk reaches. Functions that own their arguments pass 'not live' down. Visits in the 'not live'
// state are not remembered, so they always walk on.
void live_walk(node *n, int parent_live)
{
    if (!is_function(n) || !(n->node_flags & NODE_LIVE))
        return;
    // A live node visited again as live changes nothing below it.
    if (parent_live && !st().live_seen.insert(n).second)
        return;
    bool served = n->shared_image && !(n->node_flags & NODE_CHANGED) && genotype_state.node_caching;
    bool live = parent_live && !served;
    if (live)
        n->node_flags |= NODE_LIVE;
    else
        n->node_flags &= uint8_t(~NODE_LIVE);
    int below = live && !(n->fun_info->fun_flags & FUN_OWN_ARGUMENTS);
    for (int j = 0; j < n->counted_args; j++)
        live_walk(arg_of(st().walk_genotype, n, j), below);
}

// Memoized per node. Only arguments held as direct pointers are followed; arguments given by index
// alone are skipped. A variable at VAR_INPUT1 or above counts as input.
bool depends_walk(const node *n)
{
    auto it = st().depends_memo.find(n);
    if (it != st().depends_memo.end())
        return it->second;
    bool dep = false;
    for (int j = 0; j < n->counted_args && !dep; j++) {
        const node *a = n->arg_nodes[j];
        if (!a)
            continue;
        if (a->kind == NODE_VARIABLE && a->var_index >= VAR_INPUT1)
            dep = true;
        else if (is_function(a))
            dep = depends_walk(a);
    }
    st().depends_memo[n] = dep;
    return dep;
}

}  // namespace

void mark_live_nodes(node *n, int parent_live)
{
    st().live_seen.clear();
    live_walk(n, parent_live);
    st().live_seen.clear();
}

// The memo is emptied before and after, so results never carry over between calls.
bool depends_on_input(const node *n)
{
    st().depends_memo.clear();
    bool r = depends_walk(n);
    st().depends_memo.clear();
    return r;
}
