// Mipmap geometry, the level fill and the border rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/convert_state.h"
#include "support/eval_rig.h"
#include "genotype/eval_mipmap.h"
#include "genotype/eval_state.h"

namespace {

// The first and last inner rows of level 0 differ (the test would pass trivially otherwise).
int row_value_differs(const mipmap_state &m)
{
    const int16_t *first = m.row_base[0] + m.stride + m.x_offset[0] + 1;
    const int16_t *last = m.row_base[0] + (int64_t)m.level_height[0] * m.stride + m.x_offset[0] + 1;
    return first[0] != last[0];
}

TEST(Mipmap, LevelGeometry)
{
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 16, 16);
    build_subtree_mipmap(1000, 1, 1, 1);
    const mipmap_state &m = eval_state.mip;
    const int expected[] = {1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1};
    ASSERT_EQ(m.x_levels, 11);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(m.level_width[i], expected[i]);
    EXPECT_EQ(m.y_levels, 2);   // a 1-pixel source still gets two levels
    EXPECT_EQ(m.level_height[1], 1);
    EXPECT_EQ(m.max_y_coord, 0);
    build_subtree_mipmap(1000, 300, 3, 0);
    EXPECT_EQ(eval_state.mip.x_levels, 1);
    EXPECT_EQ(eval_state.mip.y_levels, 1);
    EXPECT_EQ(eval_state.mip.stride, (3 * 1002 + 1) & ~1);
}

// The top level holds the subtree's values; each smaller level averages the one above; with the
// y wrap off the rows around every level are 0.
TEST(Mipmap, TopLevelAndAveragedLevels)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 64, 32);
    render_env.in_output_pass = 0;
    warp_edge_flags[1] = 0;
    build_subtree_mipmap(64, 32, 1, 1);
    node *value = rig.constant(1, 2000);
    node *root = rig.call("copy", {rig.var(VAR_Y, 1)});
    (void)value;
    eval_node_tree_into_mipmap_toplevel(root);
    fill_mipmap_levels();
    const mipmap_state &m = eval_state.mip;
    ASSERT_GT(m.y_levels, 3);
    // Top level: row r holds y of frame row r, clamped to 0..8191.
    for (int r = 0; r < 32; r++) {
        const int16_t *row = m.row_base[0] + (r + 1) * m.stride + m.x_offset[0] + 1;
        for (int x = 1; x < 64; x++)
            ASSERT_EQ(row[x], row[0]);
    }
    const int16_t top = (m.row_base[0] + 1 * m.stride)[1];
    EXPECT_GT(top, 0);
    // Level 1 row 1 is the average of level 0 rows 1 and 2.
    const int16_t a = (m.row_base[0] + 1 * m.stride)[1], b = (m.row_base[0] + 2 * m.stride)[1];
    EXPECT_EQ((m.row_base[1] + 1 * m.stride)[1], (int16_t)((a + b) >> 1));
    for (int L = 0; L < m.y_levels; L++) {
        EXPECT_EQ((m.row_base[L])[5], 0);
        EXPECT_EQ((m.row_base[L] + (m.level_height[L] + 1) * m.stride)[5], 0);
    }
}

// With the y wrap on, the border rows of every level repeat its edge rows (extend) or the rows
// of the opposite edge (tiling).
TEST(Mipmap, BorderRowsWithTheYWrapOn)
{
    use_workers(1);
    for (int extend : {1, 0}) {
        eval_rig rig;
        rig.frame(PTYPE_RGBA8, 16, 12);
        render_env.in_output_pass = 0;
        warp_edge_flags[1] = 1;
        warp_edge_flags[3] = extend;
        build_subtree_mipmap(16, 12, 1, 1);
        eval_node_tree_into_mipmap_toplevel(rig.call("copy", {rig.var(VAR_Y, 1)}));
        fill_mipmap_levels();
        const mipmap_state &m = eval_state.mip;
        for (int L = 0; L < m.y_levels; L++) {
            const int h = m.level_height[L];
            auto row = [&](int r) { return m.row_base[L] + (int64_t)r * m.stride; };
            const int16_t *first = row(1), *last = row(h);
            for (int64_t i = 0; i < m.stride; i++) {
                ASSERT_EQ(row(0)[i], extend ? first[i] : last[i]) << "level " << L << " extend " << extend;
                ASSERT_EQ(row(h + 1)[i], extend ? last[i] : first[i]) << "level " << L << " extend " << extend;
            }
        }
        EXPECT_NE(row_value_differs(m), 0) << extend;
        warp_edge_flags[1] = warp_edge_flags[3] = 0;
    }
}

// At a clamp limit the samplers read the neighbour beyond a level's far border at weight 0; past
// the last level that is the sample rounding each row to an even stride, the spare row or the
// spare samples after it. They hold 0, also in a buffer a larger mipmap left behind.
TEST(Mipmap, TheSamplesPastTheLastLevelAreZero)
{
    use_workers(1);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 16, 12);
    render_env.in_output_pass = 0;
    warp_edge_flags[1] = 1;   // the border rows are copies of inner rows, rounding sample included
    build_subtree_mipmap(16, 12, 4, 1);
    mipmap_state &m = eval_state.mip;
    std::fill(m.buffer, m.buffer + m.capacity / sizeof(int16_t), (int16_t)0x1234);
    build_subtree_mipmap(16, 12, 1, 1);
    eval_node_tree_into_mipmap_toplevel(rig.call("copy", {rig.var(VAR_Y, 1)}));
    fill_mipmap_levels();
    warp_edge_flags[1] = 0;
    const int64_t used = m.sum_stored_width;
    ASSERT_EQ(m.stride, used + 1) << "the widths must leave a rounding sample in each row";
    for (int64_t r = 0; r < m.sum_stored_height; r++)
        ASSERT_EQ(m.buffer[r * m.stride + used], 0) << "row " << r;
    for (int64_t i = 0; i < m.stride + m.elnum; i++)
        ASSERT_EQ(m.buffer[m.sum_stored_height * m.stride + i], 0) << "spare sample " << i;
}

}  // namespace
