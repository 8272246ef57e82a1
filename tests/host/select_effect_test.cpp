// Effect selection: the selected genotype and its ordered list of image nodes.
#include <cstring>
#include <string>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "host/lifecycle.h"
#include "support/host_fixture.h"

namespace {

class SelectEffect : public HostTest {
protected:
    void start(const std::string &definition)
    {
        start_instance("Q_Select", definition);
        host_context.current_globals = g_;
    }
    void TearDown() override
    {
        if (sim_) {
            sim_->sequence_setdown(inst_);
            sim_->global_setdown();
        }
        HostTest::TearDown();
    }
    std::string image_list()
    {
        std::string s;
        for (int i = 0; i < g_->n_eval_image_nodes; i++) {
            const node *n = g_->eval_image_nodes[i];
            s += n->kind == NODE_FUNCTION && n->fun_info ? n->fun_info->name : "var";
            s += n->node_name ? std::string(":") + n->node_name : "";
            s += ' ';
        }
        return s;
    }
};

TEST_F(SelectEffect, IndexesOutsideTheTableAreRefused)
{
    start("(define Q_Select (Source) dest = Source)");
    genotype *before = g_->effect_genotype;
    select_effect_i(49, 1);
    EXPECT_TRUE(log_->saw(8, "select_effect_i: 49 > MAX_EFFECTS_PER_PLUGIN."));
    EXPECT_EQ(g_->effect_genotype, before);
    EXPECT_EQ(g_->selected_effect, 0);

    select_effect_i(48, 1);
    EXPECT_TRUE(log_->saw(8, "select_effect_i: no effect at 48."));
    EXPECT_EQ(g_->effect_genotype, nullptr);
    select_effect_i(0, 0);
    EXPECT_EQ(g_->effect_genotype, g_->genotypes[0]);
}

TEST_F(SelectEffect, ImageNodesFollowWhatTheyDependOn)
{
    start(R"((define Q_Select (Source)
  soft = (blur Source 3 0 1 0)
  dest = (blur soft 2 0 1 0)))");
    genotype *g = g_->genotypes[0];
    update_node_combos(g, 0);
    select_effect_i(0, 1);
    EXPECT_NE(g_->node_flags & NODE_FLAGS_IMAGE_LIST_BUILT, 0);
    ASSERT_EQ(g_->n_eval_image_nodes, 2) << image_list();
    EXPECT_EQ(g_->eval_image_nodes[1], &g->nodes[0]);   // the root comes last
    EXPECT_EQ(g_->eval_image_nodes[0]->fun_info, g->nodes[0].fun_info);

    // Every function node's arguments are linked to the nodes of this genotype.
    for (int i = 0; i < g->node_count; i++)
        for (int a = 0; a < g->nodes[i].arg_number; a++)
            if (g->nodes[i].arg_index[a] > 0) {
                EXPECT_EQ(g->nodes[i].arg_nodes[a], &g->nodes[g->nodes[i].arg_index[a]]);
            }
}

TEST_F(SelectEffect, APerPixelNodeUsedByTwoImageNodesIsEvaluatedOnce)
{
    start(R"((define Q_Select (Source)
  half = (* Source 0.5)
  dest = (+ (blur half 3 0 1 0) (blur half 5 0 1 0))))");
    genotype *g = g_->genotypes[0];
    update_node_combos(g, 0);
    select_effect_i(0, 1);
    // The shared node is in the list once, before both blurs that read it.
    const std::string list = image_list();
    const size_t half = list.find("*:half ");
    ASSERT_NE(half, std::string::npos) << list;
    EXPECT_EQ(list.find("*:half ", half + 1), std::string::npos) << list;
    const size_t first_blur = list.find("blur");
    ASSERT_NE(first_blur, std::string::npos) << list;
    EXPECT_LT(half, first_blur);
    EXPECT_NE(list.find("blur", first_blur + 4), std::string::npos) << list;
    const node *shared = g_->eval_image_nodes[0];
    EXPECT_EQ(shared->image_count, shared->elnum);
    EXPECT_EQ(shared->shared_image, 1);
}

// The element counts of the inputs and the nodes' constant states are cached: a change of an
// input from RGB to RGBA selects every combination again, an update without change selects none.
TEST_F(SelectEffect, CombinationsFollowTheInputsElementCounts)
{
    start("(define Q_Select (Source) dest = (* Source 0.5))");
    genotype *g = g_->genotypes[0];
    node *mul = nullptr;
    for (int i = 0; i < g->node_count; i++)
        if (g->nodes[i].kind == NODE_FUNCTION && std::strcmp(g->nodes[i].fun_info->name, "*") == 0)
            mul = &g->nodes[i];
    ASSERT_NE(mul, nullptr);
    update_node_combos(g, 0);
    EXPECT_EQ(mul->elnum, 3);
    ASSERT_NE(mul->eval_fun, nullptr);
    mul->eval_fun = nullptr;   // a new selection would set it again
    update_node_combos(g, 0);
    EXPECT_EQ(mul->eval_fun, nullptr);
    g_->var_elnum[GVAR_INPUT_0] = 4;
    update_node_combos(g, 0);
    EXPECT_EQ(mul->elnum, 4);
    EXPECT_NE(mul->eval_fun, nullptr);
}

}  // namespace
