// Definitions reach the pixel operators through the registry: the body a node gets follows its
// arguments' element counts.

#include <gtest/gtest.h>

#include <string>

#include "genotype/custom_effects.h"
#include "genotype/genotype.h"
#include "host/globals.h"
#include "nodes/pixel/pixel_ops.h"
#include "support/pixel_rig.h"

namespace {

// A fixture that reads one-line effects into genotypes and keeps them until the test ends.
class PixelDefinitions : public ::testing::Test {
protected:
    // The engine is set up first; the host context then points at this fixture's globals record
    // for the test's lifetime.
    void SetUp() override
    {
        ensure_pixel_engine();
        init_globals_record(&gl);
        host_context.current_globals = &gl;
    }
    void TearDown() override
    {
        // Frees every genotype root_of read, then clears the host pointer so that it does not
        // outlive gl.
        for (genotype *g : owned) free_genotype(g);
        host_context.current_globals = nullptr;
    }
    // The root node of a one-line effect.
    const node *root_of(const std::string &expression)
    {
        // Wraps the expression as the body of a definition named T that assigns to dest.
        std::string text = "(define T dest = " + expression + ")";
        genotype *g = read_genotype_from_string(text.c_str());
        // EXPECT rather than ASSERT, so a text that fails to parse is reported and gives null to
        // the caller.
        EXPECT_NE(g, nullptr) << text;
        if (!g) return nullptr;
        owned.push_back(g);
        // The definition's root expression is node 0; the pointer stays valid until TearDown frees
        // the genotype.
        return &g->nodes[0];
    }
    Globals gl;
    std::vector<genotype *> owned;
};

}  // namespace

TEST_F(PixelDefinitions, BodiesFollowElementCounts)
{
    // An expression, the body its root node should be bound to, and its element count.
    struct row {
        const char *expression;
        node_line_fun body;
        int elnum;
    } rows[] = {
        {"(+ (v4 x y x y) (v3 x y x))", pixel_ops::plus_4_3, 4},
        {"(+ (v3 x y x) (v4 x y x y))", pixel_ops::plus_3_4, 4},
        {"(+ xy x)", pixel_ops::plus_n_n, 2},
        {"(add_rgb (v4 x y x y) x)", pixel_ops::add_rgb_n_n, 4},
        {"(add_rgb (v3 x y x) x)", pixel_ops::plus_n_n, 3},
        {"(screen (v3 x y x) (v4 x y x y))", pixel_ops::screen_rgb_rgba, 4},
        // A pair read two ways: as a vector toward three elements, as grey and alpha toward four.
        {"(coerce_up xy [0 0 0])", pixel_ops::coerce_to_v3_2, 3},
        {"(coerce_up xy [0 0 0 0])", pixel_ops::coerce_up_2_4, 4},
        {"(element_of (v3 x y x) xy)", pixel_ops::element_of_3_n, 2},
        {"(get_alpha (v3 x y x))", pixel_ops::get_alpha_n, 1},
        {"(if_has_alpha (v4 x y x y) (v4 x y x y) (v3 x y x))", pixel_ops::copy_second_arg, 4},
        {"(comp_rgba1 (v4 x y x y) (v3 x y x))", pixel_ops::copy_second_arg, 3},
        {"(comp_rgba (v4 x y x y) (v3 x y x))", pixel_ops::comp_rgba_4_3, 4},
        {"(log_for_mipmap (v4 x y x y))", pixel_ops::log_for_mipmap_4, 2},
        {"(hue_shift (v4 x y x y) x)", pixel_ops::hue_shift_4_1, 4},
        {"(corner_pin xy xy xy xy xy xy xy)", pixel_ops::corner_pin, 2},
    };
    for (const row &r : rows) {
        const node *n = root_of(r.expression);
        if (!n) continue;
        // combo_fun is the body chosen for the root from its arguments' element counts.
        EXPECT_EQ(n->combo_fun, r.body) << r.expression;
        EXPECT_EQ(n->elnum, r.elnum) << r.expression;
    }
}
