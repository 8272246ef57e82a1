// Instance records: set-up with cloned genotypes, flatten, save and load, re-setup, set-down.
#include <cstring>

#include "genotype/effect_table.h"
#include "genotype/genotype.h"
#include "support/host_fixture.h"
#include "platform/registry.h"

namespace {

int launches = 0;
int no_launch(const char *, const char *const *)
{
    launches++;
    return 0;
}

const char *definition = R"((define Q_Glare (Source)
  amount = 0.5
  center = [360 243] (screen)
  dest = (* Source (+ amount (element_of center 0)))))";

class Sequence : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        host_state.update_check_launch = no_launch;
        launches = 0;
        registry_delete_value(REGISTRY_USER, registry_key().c_str(), "update_time");
    }
    void start(const std::string &profile = "after_effects")
    {
        set_plugin_definitions("Q_Glare", {definition});
        auto &sim = make_sim(profile);
        ASSERT_EQ(sim.global_setup(), 0);
        ASSERT_EQ(sim.params_setup(), 0);
    }
    Globals *plugin_record() { return static_cast<Globals *>(*sim_->make_in_data(-1).global_data); }
    Globals *instance_record(int i)
    {
        in_data in = sim_->make_in_data(i);
        return get_globals(&in, 0);
    }
    void finish()
    {
        sim_->global_setdown();
        const hostsim::handle_stats h = sim_->handles();
        EXPECT_EQ(h.live, 0);
        EXPECT_EQ(h.locked, 0);
        EXPECT_EQ(h.bad_dispose, 0);
        EXPECT_EQ(h.bad_unlock, 0);
    }
};

TEST_F(Sequence, SetUpMakesAnInstanceCopyWithClonedGenotypes)
{
    start();
    Globals *parent = plugin_record();
    int i = sim_->new_instance();
    Globals *g = instance_record(i);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g, parent);
    EXPECT_EQ(g->parent, parent);
    EXPECT_EQ(g->mode_flags & MODE_RENDER_GEOMETRY, 0);
    EXPECT_EQ(g->current_temp_set, &g->temp_sets[0]);
    ASSERT_NE(g->genotypes[0], nullptr);
    EXPECT_NE(g->genotypes[0], parent->genotypes[0]);
    EXPECT_EQ(g->genotypes[0]->copied_from, parent->genotypes[0]);
    EXPECT_EQ(g->effect_table, parent->effect_table);
    EXPECT_EQ(g->effect_table->ref_count, 2);
    EXPECT_EQ(parent->selected_effect, 0);
    EXPECT_EQ(parent->effect_genotype, parent->genotypes[0]);

    // The clone's links stay inside its own node array.
    genotype *c = g->genotypes[0];
    for (int n = 0; n < c->node_count; n++)
        for (int a = 0; a < c->nodes[n].arg_number; a++)
            if (c->nodes[n].arg_index[a] > 0) {
                EXPECT_GE(c->nodes[n].arg_nodes[a], c->nodes);
                EXPECT_LT(c->nodes[n].arg_nodes[a], c->nodes + c->node_count);
            }
    for (int p = 0; p < c->nparams; p++) {
        EXPECT_NE(c->params[p], parent->genotypes[0]->params[p]);
        EXPECT_EQ(c->params[p]->name, parent->genotypes[0]->params[p]->name);   // shared text
    }
    EXPECT_EQ(launches, 1);   // first use: the update check starts

    sim_->sequence_setdown(i);
    EXPECT_EQ(parent->effect_table->ref_count, 1);
    finish();
}

// A host may still make instances of a plug-in whose definitions failed to read: the instance
// gets no effect, and nothing reads the missing effect table.
TEST_F(Sequence, SetUpAfterAFailedDefinitionReadMakesAnEmptyInstance)
{
    set_plugin_definitions("Q_Bad", {"(define Q_Bad (Source) dest = (no_such_node Source))"});
    auto &sim = make_sim("after_effects");
    ASSERT_EQ(sim.global_setup(), 0);
    EXPECT_NE(sim.params_setup(), 0);
    const int i = sim_->new_instance();
    ASSERT_GE(i, 0);
    // Rendering it draws nothing and reports the failure, and never reads a missing effect.
    auto out = hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32);
    sim_->call(CMD_FRAME_SETUP, i);
    EXPECT_NE(sim_->call(CMD_RENDER, i, true, &out->world), 0);
    sim_->sequence_setdown(i);
    sim_->global_setdown();
}

TEST_F(Sequence, FlattenSaveLoadAndResetupCycle)
{
    start();
    int i = sim_->new_instance();
    Globals *parent = plugin_record();

    ASSERT_EQ(sim_->sequence_flatten(i), 0);
    std::vector<uint8_t> flat = sim_->save_sequence(i);
    ASSERT_EQ(flat.size(), 12u);
    uint32_t words[3];
    std::memcpy(words, flat.data(), 12);
    EXPECT_EQ(words[0], 0x77777777u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(sim_->last_out().flat_sdata_size, 12);
    EXPECT_EQ(parent->effect_table->ref_count, 1);
    EXPECT_EQ(instance_record(i), nullptr);   // a flat record holds no Globals

    host_handle before = sim_->inst(i).sequence_data;
    ASSERT_EQ(sim_->sequence_flatten(i), 0);   // already flat: the same handle back
    EXPECT_EQ(sim_->inst(i).sequence_data, before);

    // The project is saved and loaded: the flat bytes come back in a new handle.
    sim_->restore_sequence(i, flat);
    ASSERT_EQ(sim_->sequence_resetup(i), 0);
    Globals *g = instance_record(i);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parent, parent);
    EXPECT_EQ(parent->effect_table->ref_count, 2);

    // A live copy of this process is kept as it is.
    host_handle live = sim_->inst(i).sequence_data;
    ASSERT_EQ(sim_->sequence_resetup(i), 0);
    EXPECT_EQ(sim_->inst(i).sequence_data, live);

    // The same bytes from another process (another stamp) are rebuilt, never read as pointers.
    std::vector<uint8_t> bytes = sim_->save_sequence(i);
    sim_->sequence_setdown(i);
    Globals foreign;
    std::memcpy(&foreign, bytes.data(), sizeof foreign);
    foreign.creation_stamp ^= 0x5a5a5a5a;
    foreign.plugin_name = reinterpret_cast<const char *>(0x10);   // stale pointers
    std::memcpy(bytes.data(), &foreign, sizeof foreign);
    sim_->restore_sequence(i, bytes);
    ASSERT_EQ(sim_->sequence_resetup(i), 0);
    g = instance_record(i);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->creation_stamp, host_state.first_setup_time);
    EXPECT_EQ(g->plugin_name, parent->plugin_name);

    // Short or damaged data is rebuilt too.
    sim_->sequence_setdown(i);
    sim_->restore_sequence(i, std::vector<uint8_t>(7, 0x77));
    ASSERT_EQ(sim_->sequence_resetup(i), 0);
    EXPECT_NE(instance_record(i), nullptr);

    sim_->sequence_setdown(i);
    EXPECT_EQ(sim_->inst(i).sequence_data, nullptr);
    finish();
}

TEST_F(Sequence, FlattenOnARenderNodeLeavesTheInstanceAndTheProcess)
{
    start("fusion_render");
    int i = sim_->new_instance();
    host_handle live = sim_->inst(i).sequence_data;
    EXPECT_EQ(sim_->sequence_flatten(i), 0);
    EXPECT_TRUE(log_->saw(8, "Sequence flatten not permitted here"));
    EXPECT_EQ(sim_->inst(i).sequence_data, live);
    EXPECT_NE(instance_record(i), nullptr);
    EXPECT_EQ(launches, 0);   // no update check on a render node
    sim_->sequence_setdown(i);
    finish();
}

TEST_F(Sequence, OldProjectMessageOnFinalCutOncePerProcess)
{
    start("final_cut");
    int a = sim_->new_instance();
    int b = sim_->new_instance();
    const uint8_t v1[12] = {0x77, 0x77, 0x77, 0x77, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t v2[12] = {0x77, 0x77, 0x77, 0x77, 2, 0, 0, 0, 0, 0, 0, 0};
    // The live instances are stored flat before a project is loaded over them.
    sim_->sequence_flatten(a);
    sim_->sequence_flatten(b);
    sim_->restore_sequence(a, std::vector<uint8_t>(v2, v2 + 12));
    ASSERT_EQ(sim_->sequence_resetup(a), 0);
    EXPECT_FALSE(log_->saw(7, "Quorvane v1 effects"));
    sim_->sequence_flatten(a);
    for (int i : {a, b}) {
        sim_->restore_sequence(i, std::vector<uint8_t>(v1, v1 + 12));
        ASSERT_EQ(sim_->sequence_resetup(i), 0);
    }
    int shown = 0;
    for (const recorded_message &m : log_->messages())
        if (m.text.find("/quorvane-ae-support.html#v2fcp for more info.") != std::string::npos)
            shown++;
    EXPECT_EQ(shown, 1);
    sim_->sequence_setdown(a);
    sim_->sequence_setdown(b);
    finish();
}

}  // namespace
