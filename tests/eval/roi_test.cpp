// Rectangles of interest: the record operations and the pass down a small tree.
#include <gtest/gtest.h>

#include <cstring>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "host/render_state.h"

namespace {

// Builds a rectangle from left, right, top and bottom in that order, each narrowed to int16_t; the
// remaining fields, including the empty flag, stay zero.
roi_rect R(int l, int r, int t, int b)
{
    // Value-initialised so that empty starts at 0 and no field is left indeterminate.
    roi_rect x{};
    x.left = (int16_t)l;
    x.right = (int16_t)r;
    x.top = (int16_t)t;
    x.bottom = (int16_t)b;
    return x;
}

TEST(Roi, Operations)
{
    roi_rect r = R(10, 20, 5, 15);
    // The four amounts apply to left, top, right and bottom in that order: left 10-3=7, top 5-4=1,
    // right 20+5=25, bottom 15+6=21.
    expand_roi_rect(&r, 3, 4, 5, 6);
    EXPECT_EQ(r.left, 7);
    EXPECT_EQ(r.right, 25);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, 21);
    r = R(0, 1, 0, 1);
    // An amount of 40000 takes the edge past what int16_t can hold, so the rectangle becomes
    // unbounded.
    expand_roi_rect(&r, 40000, 0, 0, 0);
    EXPECT_TRUE(roi_rect_is_unbounded(&r));
    r = R(-32760, 32760, 0, 0);
    // Edges saturate at ±32767 instead of wrapping: -32760-100 stops at -32767 and 32760+100 at
    // 32767, while top and bottom grow freely from 0 to -100 and 100.
    expand_roi_rect(&r, 100, 100, 100, 100);
    EXPECT_EQ(r.left, -32767);
    EXPECT_EQ(r.right, 32767);
    EXPECT_EQ(r.top, -100);
    EXPECT_EQ(r.bottom, 100);
    r = R(0, 10, 0, 10);
    // The offset clamps too: right 10+32760 is held to 32767, while left 0+32760 fits exactly.
    offset_roi_rect(&r, 32760, 0);
    EXPECT_EQ(r.left, 32760);
    EXPECT_EQ(r.right, 32767);
    roi_rect u;
    set_roi_unbounded(&u);
    // Offsetting an unbounded rectangle leaves it unbounded, so left stays at -32767.
    offset_roi_rect(&u, 5, 5);
    EXPECT_EQ(u.left, -32767);
    roi_rect a = R(0, 10, 0, 10), b = R(20, 30, 20, 30);
    // The result goes into the second argument; disjoint inputs leave it marked empty.
    intersect_roi_rect(&a, &b);
    EXPECT_TRUE(b.empty);
    roi_rect e = R(0, 0, 0, 0);
    e.empty = 1;
    roi_rect c = R(1, 2, 3, 4);
    // Union also writes into its second argument, and an empty first rectangle leaves that
    // argument as it was and non-empty.
    union_roi_rect(&e, &c);
    EXPECT_EQ(c.left, 1);
    EXPECT_EQ(c.right, 2);
    EXPECT_EQ(c.top, 3);
    EXPECT_EQ(c.bottom, 4);
    EXPECT_FALSE(c.empty);
    roi_rect m;
    // These bounds enclose no area, so the rectangle comes out empty with its left reset to 0.
    make_roi_rect(&m, 5, 5, 4, 9);
    EXPECT_TRUE(m.empty);
    EXPECT_EQ(m.left, 0);
    // A null rectangle is handed back as null.
    EXPECT_EQ(offset_roi_rect(nullptr, 1, 1), nullptr);
}

// A hook that reads 3 pixels around its node.
int grow_by_three(node *n)
{
    // Skips missing arguments, constant arguments and any pair without a rectangle. Every other
    // argument gets this node's area grown by 3 merged into what it already needs, so needs from
    // several consumers accumulate.
    for (int j = 0; j < n->arg_number; j++) {
        node *a = n->arg_nodes[j];
        if (!a || (a->node_flags & NODE_CONSTANT_P) || !a->roi_rect || !n->roi_rect)
            continue;
        // Works on a copy so that the node's own rectangle is not grown.
        roi_rect r = *n->roi_rect;
        expand_roi_rect(&r, 3, 3, 3, 3);
        union_roi_rect(&r, a->roi_rect);
    }
    // The hook's result is 0 on every path.
    return 0;
}

// (+ (reach3 _image) _image): the input needs the requested area grown by 3; a per-pixel node
// passes its rectangle unchanged, and a bypassed node gives nothing.
TEST(Roi, NeededRectsOfASmallTree)
{
    eval_rig rig;
    // A copy of the "copy" entry with only the hook replaced, so node 1 behaves like copy while
    // growing its input's area.
    fun_info reach = *find_fun_info("copy");
    reach.needed_rect_fun = grow_by_three;
    genotype g{};
    node nodes[5] = {};
    g.nodes = nodes;
    g.node_count = 5;
    // Every node starts as not passing through, with 4 channels and the host mark; the nodes that
    // differ are changed afterwards.
    for (node &n : nodes) {
        n.pass_arg = -1;
        n.elnum = 4;
        n.node_flags = NODE_HOST_MARK;
    }
    // 0: dest = (+ 1 2); 1: (reach 3); 2: (copy 3) passed through; 3: _image; 4: constant
    nodes[0].kind = NODE_FUNCTION;
    nodes[0].fun_info = find_fun_info("+");
    nodes[0].arg_number = 2;
    nodes[0].arg_nodes[0] = &nodes[1];
    nodes[0].arg_nodes[1] = &nodes[3];   // as node preparation links it past the copy
    nodes[1].kind = NODE_FUNCTION;
    nodes[1].fun_info = &reach;
    nodes[1].arg_number = 1;
    nodes[1].arg_nodes[0] = &nodes[3];
    nodes[2].kind = NODE_FUNCTION;
    nodes[2].fun_info = find_fun_info("copy");
    nodes[2].arg_number = 1;
    nodes[2].arg_nodes[0] = &nodes[3];
    nodes[2].pass_arg = 0;
    nodes[2].node_flags = 0;   // not reached: the consumer reads its argument directly
    nodes[3].kind = NODE_VARIABLE;
    nodes[3].var_index = VAR_INPUT1;
    nodes[4].kind = NODE_CONSTANT;
    nodes[4].node_flags = NODE_CONSTANT_P;
    const roi_rect requested = R(10, 20, 30, 40);
    // Node 3 is reached twice: directly from the root with the request, and through node 1 grown
    // by 3.
    compute_needed_rects(&g, &requested);
    ASSERT_NE(nodes[3].roi_rect, nullptr);
    EXPECT_EQ(nodes[1].roi_rect->left, 10);
    // The union of 10..20 x 30..40 and the grown 7..23 x 27..43 is the grown rectangle, so left 7,
    // right 23, top 27 and bottom 43.
    EXPECT_EQ(nodes[3].roi_rect->left, 7);
    EXPECT_EQ(nodes[3].roi_rect->right, 23);
    EXPECT_EQ(nodes[3].roi_rect->top, 27);
    EXPECT_EQ(nodes[3].roi_rect->bottom, 43);
    EXPECT_TRUE(nodes[2].roi_rect->empty);
    EXPECT_EQ(nodes[4].roi_rect, nullptr);   // constants get none

    // When the root itself passes through, the passed argument gets the request as it is.
    nodes[0].pass_arg = 1;
    nodes[0].node_flags = 0;
    nodes[1].node_flags = 0;
    compute_needed_rects(&g, &requested);
    EXPECT_EQ(nodes[3].roi_rect->left, 10);
    EXPECT_EQ(nodes[3].roi_rect->bottom, 40);
    // The rectangles are allocated by compute_needed_rects and released here; node 4's is null.
    for (node &n : nodes)
        std::free(n.roi_rect);
}

// Each row gives the genotype name, the current frame and total duration, then the expected first
// frame, end frame and field flag. For example, "Reverse Clip" at frame 0 of 10 gives 9..10 with
// no fields.
TEST(TimeRanges, FramesOfTheTimeEffects)
{
    eval_rig rig;
    genotype g{};
    struct row {
        const char *name;
        float cur, total;
        int first, end, fields;
    } rows[] = {
        {"Same Speed", 5.0f, 100, 4, 7, 1},
        {"Reverse Clip", 0.0f, 10, 9, 10, 0},
        {"Half Speed", 7.0f, 100, 2, 5, 1},
        {"NTSC to Film", 5.0f, 100, 5, 8, 1},
        {"Some Other", 3.0f, 12, 0, 12, 0},
        {"Same Speed", 0.0f, 100, 0, 2, 1},
        // A duration of 2^31 frames (the largest a host gives, as a float) keeps to the largest.
        {"Some Other", 3.0f, 2147483648.0f, 0, INT32_MAX, 0},
        {"Same Speed", 2147483648.0f, 2147483648.0f, INT32_MAX - 1, INT32_MAX, 1},
    };
    for (const row &r : rows) {
        std::strcpy(g.name, r.name);
        // The -1 starting values make it visible if a call leaves an output unwritten.
        int first = -1, end = -1, fields = -1;
        // The arguments run first, end, total, fields and then the current frame.
        time_effect_frame_range(&g, &first, &end, r.total, &fields, r.cur);
        EXPECT_EQ(first, r.first) << r.name << " at " << r.cur;
        EXPECT_EQ(end, r.end) << r.name << " at " << r.cur;
        EXPECT_EQ(fields, r.fields) << r.name;
    }
}

}  // namespace

namespace {

// plain has no flags, mask_color sets the mask-colour flag, and back_second has two inputs with
// the second named "Background".
TEST(InputNames, ChannelsReadFromEachInput)
{
    genotype plain{}, mask_color{}, back_second{};
    mask_color.flags_b = GFB_MASK_COLOR;
    back_second.input_count = 2;
    std::strcpy(back_second.input_names[1], "Background");
    struct row {
        const genotype *g;
        const char *name, *plugin;
        int channels;
    } rows[] = {
        {&plain, "Source", "Q", 4},       {&plain, "Backdrop", "Q", 4},    {&plain, "Kernel", "Q", 0},
        {&plain, "ZBuffer", "Q", 1},      {&plain, "Matte", "Q", 0},       {&mask_color, "Matte", "Q", 3},
        {&plain, "Lens", "Q", 3},         {&plain, "Depth2", "Q", 0},      {&back_second, "ToObj1", "Q", 0},
        {&plain, "ToObj1", "Q", 4},       {&plain, "Ufo_Mask", "Blur_X", 0}, {&plain, "Ufo_Mask", "Q", 3},
        {&plain, "Mask", "Q", 0},         {&mask_color, "Mask", "Q", 3},   {&plain, "Normals", "Q", 3},
        {&plain, "matte", "Q", 4},
    };
    // The result depends on the genotype as well as the name. "ToObj1" reads 4 channels from plain
    // but 0 from back_second, "Ufo_Mask" reads none under the "Blur_X" plugin, and lowercase
    // "matte" gives 4 where "Matte" gives 0.
    for (const row &r : rows)
        EXPECT_EQ(input_elnum_by_name(r.g, r.name, r.plugin), r.channels) << r.name;
}

}  // namespace
