// Node-tree analysis on small trees whose counts and slots are worked out by hand.

#include "genotype/defuns.h"
#include "genotype/genotype_state.h"
#include "genotype/node_tree.h"
#include "genotype/params.h"
#include "host/globals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TreeTest = GenotypeTest;

// dest = b + blur(b): b is read by the final pass and by the blur's whole-image pass, so it is
// counted twice and evaluated once into shared images; the blur works in place over its own
// slots; the root, being the cached result, is counted twice too.
TEST_F(TreeTest, ReferenceCountsAndSlotsOfASharedPixelNode)
{
    genotype *g = read("(define T (src) dest = (+ b (blur b 1 1 1 1)) b = (* src 0.5))");
    ASSERT_NE(g, nullptr) << rec.all();
    node *root = &g->nodes[0];
    node *b = node_named(g, "b");
    node *blur = node_named(g, "_blur");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(blur, nullptr);

    EXPECT_EQ(b->ref_count, 2);
    EXPECT_EQ(blur->ref_count, 1);
    EXPECT_EQ(root->ref_count, 2);

    EXPECT_EQ(b->image_count, 3);      // shared pixel node: evaluated once into planes
    EXPECT_EQ(blur->image_count, 3);   // 1 plane per element
    EXPECT_EQ(root->image_count, 3);   // the cached root

    EXPECT_TRUE(b->shared_image);
    EXPECT_FALSE(blur->shared_image);
    EXPECT_TRUE(root->shared_image);

    // Shared slots are numbered on their own: b takes 0..2, the root 3..5; the blur takes
    // unshared slots 0..2.
    EXPECT_EQ(b->image_index, 0);
    EXPECT_EQ(root->image_index, 3);
    EXPECT_EQ(blur->image_index, 0);
    EXPECT_EQ(blur->image_end, 3);
    EXPECT_EQ(g->image_slots, 3);
    EXPECT_EQ(g->shared_image_slots, 6);
    EXPECT_EQ(gl.temp_image_total, 9);
    EXPECT_EQ(gl.temp_image_inputs, 1);
}

TEST_F(TreeTest, PixelNodeUsedTwiceBySameImageNodeCountsOnce)
{
    // Used twice by one blur (amount and filter shape): one consumer.
    genotype *g = read("(define T (src) dest = (blur src b b 1 1) b = (get_alpha src))");
    ASSERT_NE(g, nullptr) << rec.all();
    node *b = node_named(g, "b");
    EXPECT_EQ(b->ref_count, 1);
    EXPECT_EQ(b->image_count, 0);
    // Used by two image nodes: twice.
    genotype *h = read("(define T (src) dest = (+ (blur b 1 1 1 1) (sharpen b 1 1)) b = (* src 0.5))");
    ASSERT_NE(h, nullptr) << rec.all();
    EXPECT_EQ(node_named(h, "b")->ref_count, 2);
    // A constant used twice is not counted.
    genotype *c = read("(define T (src) dest = (+ (blur src k 1 1 1) (sharpen src k 1)) k = 2)");
    ASSERT_NE(c, nullptr) << rec.all();
    EXPECT_EQ(node_named(c, "k")->ref_count, 0);
    EXPECT_EQ(node_named(c, "k")->image_count, 0);
}

TEST_F(TreeTest, IfArmDoesNotCountTwice)
{
    // b is used directly in the first arm and, through an image node, in the alternative arm
    // of a constant-condition if+: one consumer at a time, so one reference.
    genotype *g = read("(define T (src) dest = (if+ 1 b (blur b 1 1 1 1)) b = (* src 0.5))");
    ASSERT_NE(g, nullptr) << rec.all();
    node *iff = &g->nodes[0];
    EXPECT_EQ(iff->if_kind, 2);
    EXPECT_EQ(node_named(g, "b")->ref_count, 1);
}

TEST_F(TreeTest, ConstantnessAndChangeMarks)
{
    genotype *g = read("(define T (src) dest = (+ src (* k (get_time))) k = 1 (autotrans))");
    ASSERT_NE(g, nullptr) << rec.all();
    node *k = node_named(g, "k");
    node *t = node_named(g, "_get_time");
    node *mul = node_named(g, "_*");
    EXPECT_TRUE(k->node_flags & NODE_CONSTANT_P);
    EXPECT_TRUE(t->node_flags & NODE_CONSTANT_P);   // no arguments: constant
    EXPECT_TRUE(mul->node_flags & NODE_CONSTANT_P);
    EXPECT_FALSE(g->nodes[0].node_flags & NODE_CONSTANT_P);
    // An interpolated param and a time-varying function change on every render.
    EXPECT_TRUE(k->node_flags & NODE_VOLATILE);
    EXPECT_TRUE(t->node_flags & NODE_VOLATILE);
    EXPECT_TRUE(mul->node_flags & NODE_VOLATILE);
    EXPECT_TRUE(g->flags_a & GFA_TIME_VARYING);

    // A later pass: the param's value changes, every unshared function above it loses its cache.
    genotype *h = read("(define T (src) dest = (+ src (blur src a 1 1 1)) a = 2)");
    ASSERT_NE(h, nullptr) << rec.all();
    node *blur = node_named(h, "_blur");
    for (int i = 0; i < h->node_count; i++)
        h->nodes[i].node_flags |= NODE_CACHE_VALID;
    param *pa = node_param(h, node_named(h, "a"));
    for (int c = 0; c < 4; c++)
        pa->cached_value[c] = pa->value[c];
    mark_changed_nodes(h, 0);
    EXPECT_TRUE(blur->node_flags & NODE_CACHE_VALID);
    pa->value[0] = 3.0f;
    mark_changed_nodes(h, 0);
    EXPECT_FALSE(blur->node_flags & NODE_CACHE_VALID);
    EXPECT_TRUE(blur->node_flags & NODE_CHANGED);
    EXPECT_FALSE(h->nodes[0].node_flags & NODE_CACHE_VALID);
}

TEST_F(TreeTest, SharedSubtreesAreWalkedOnce)
{
    // Each level uses the one below twice: 2^60 paths through 60 nodes. Every walk must
    // finish, and one consumer reaching a node twice counts once.
    std::string def = "(define T (src) dest = a0 ";
    for (int i = 0; i < 60; i++)
        def += "a" + std::to_string(i) + " = (+ a" + std::to_string(i + 1) + " a" + std::to_string(i + 1) + ") ";
    def += "a60 = (* src 2))";
    genotype *g = read(def.c_str());
    ASSERT_NE(g, nullptr) << rec.all();
    EXPECT_EQ(node_named(g, "a30")->ref_count, 1);
    EXPECT_TRUE(depends_on_input(&g->nodes[0]));
    mark_changed_nodes(g, 0);
    mark_live_nodes(&g->nodes[0], 1);
}

// An 'if' node that is cached in images is placed once and warned about once.
TEST_F(TreeTest, IfNodeWithImagesIsWarnedAbout)
{
    genotype *g = read("(define T (src) dest = (+ c (blur c 1 1 1 1)) c = (if+ k src (* src 2)) k = 1)");
    ASSERT_NE(g, nullptr) << rec.all();
    node *c = node_named(g, "c");
    EXPECT_EQ(c->if_kind, 2);
    EXPECT_EQ(c->ref_count, 2);
    EXPECT_EQ(c->image_count, 3);
    int warnings = 0;
    for (auto &m : rec.messages())
        if (m.text == "*** WARNING T if+ k has cache images, use (copy (if+...)) instead. \n") {
            warnings++;
            EXPECT_EQ(m.level, 7);
        }
    EXPECT_EQ(warnings, 1) << rec.all();
}

// The slots of a line node's arguments are all in use at once: each term below holds a blur and
// a sharpen of a three-element value (6 unshared slots; the sharpen's fourth, scratch plane may
// overlap what follows), and its shared input b (3 shared slots). 16 terms fit the
// temporary-image tables; 17 would need 103 unshared slots and are refused instead of
// overrunning them.
TEST_F(TreeTest, SlotTotalsBeyondTheTablesAreRefused)
{
    auto definition = [](int n) {
        std::string def = "(define T (src) dest = ";
        for (int i = 0; i < n; i++)
            def += "(+ (+ (blur b" + std::to_string(i) + " 1 1 1 1) (sharpen b" + std::to_string(i) + " 1 1)) ";
        def += "src";
        for (int i = 0; i < n; i++)
            def += ")";
        for (int i = 0; i < n; i++)
            def += " b" + std::to_string(i) + " = (* src " + std::to_string(i + 2) + ")";
        return def + ")";
    };
    genotype *fits = read(definition(16).c_str());
    ASSERT_NE(fits, nullptr) << rec.all();
    EXPECT_EQ(fits->image_slots, 97);
    EXPECT_EQ(fits->shared_image_slots, 51);  // 16 inputs b and the cached root
    rec.clear();
    EXPECT_EQ(read(definition(17).c_str()), nullptr);
    EXPECT_TRUE(rec.has("In T: more than 100 temporary image slots needed.")) << rec.all();
}

TEST_F(TreeTest, InputImagesNeverShareASlot)
{
    genotype *g = read("(define T (a b) dest = (+ a b))");
    ASSERT_NE(g, nullptr);
    node *va = &g->nodes[g->nodes[0].arg_index[0]];
    node *vb = &g->nodes[g->nodes[0].arg_index[1]];
    va->image_count = 3;
    vb->image_count = 3;
    count_node_references(g);
    clear_walk_marks(g);
    assign_genotype_image_slots(g);
    EXPECT_EQ(va->image_index, 0);
    EXPECT_EQ(vb->image_index, 3);
    EXPECT_EQ(g->image_slots, 6);
}

}  // namespace
