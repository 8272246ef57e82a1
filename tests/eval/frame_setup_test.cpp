// Frame set-up through the engine linked into the test: the output size that the rectangles of
// interest ask of the host.
#include <gtest/gtest.h>

#include <cstring>

#include "genotype/defuns.h"
#include "support/host_fixture.h"
#include "host/render_state.h"

namespace {

// A stand-in image node that reads 12 pixels around every pixel of its argument.
int reach_12(node *n)
{
    for (int j = 0; j < n->counted_args; j++) {
        node *a = n->arg_nodes[j];
        if (!a || !a->roi_rect || !n->roi_rect || n->roi_rect->empty)
            continue;
        roi_rect r = *n->roi_rect;
        expand_roi_rect(&r, 12, 12, 12, 12);
        union_roi_rect(&r, a->roi_rect);
    }
    return 0;
}

class FrameSetup : public HostTest {};

// Two inputs of 100 x 80; the first one is read 12 pixels around. Each layer's margins are
// measured on the first input image, so the last layer's margins, which size the output, are
// the 12 pixels: 124 x 104 at (12, 12).
TEST_F(FrameSetup, MarginsOfEveryLayerAreTheFirstInputImagesReach)
{
    start_instance("Q_Two", R"((define Q_Two (Source Backdrop) (rgba_ok)
  expand_borders = 1
  dest = (+ (no_pass_vars Source 1) Backdrop)))");
    hostsim::instance &ins = sim_->inst(inst_);
    ins.input = hostsim::make_layer(100, 80, PIXEL_FORMAT_ARGB32);
    ins.values[0].u.layer.world = ins.input->world;
    auto backdrop = hostsim::make_layer(100, 80, PIXEL_FORMAT_ARGB32);
    Globals *gl = get_globals(&in_, 0);
    ASSERT_NE(gl, nullptr);
    ins.values[gl->first_layer_param_index].u.layer.world = backdrop->world;

    static fun_info reaching;
    genotype *g = gl->genotypes[0];
    node *reader = nullptr;
    for (int i = 0; i < g->node_count; i++)
        if (g->nodes[i].fun_info && std::strcmp(g->nodes[i].fun_info->name, "no_pass_vars") == 0)
            reader = &g->nodes[i];
    ASSERT_NE(reader, nullptr);
    reaching = *reader->fun_info;
    reaching.is_image_fun = 1;
    reaching.needed_rect_fun = reach_12;
    const fun_info *original = reader->fun_info;
    reader->fun_info = &reaching;

    const int32_t r = sim_->call(CMD_FRAME_SETUP, inst_, true);
    reader->fun_info = original;
    ASSERT_EQ(r, 0);
    const out_data &out = sim_->last_out();
    EXPECT_EQ(out.width, 124);
    EXPECT_EQ(out.height, 104);
    EXPECT_EQ(out.origin_h, 12);
    EXPECT_EQ(out.origin_v, 12);
    sim_->sequence_setdown(inst_);
    sim_->global_setdown();
}

// Variants of one effect chosen by the connected inputs: the render renders the variant frame
// set-up selected, even when an input was connected in between.
TEST_F(FrameSetup, RenderKeepsTheEffectFrameSetUpSelected)
{
    host_state.update_check_launch = [](const char *, const char *const *) { return 0; };
    set_plugin_definitions("Q_Var", {"(define Q_Var (Source) (rgba_ok) dest = Source)",
                                     "(define Q_Var (Source Matte) (rgba_ok) dest = (* Source Matte))"});
    auto &sim = make_sim();
    ASSERT_EQ(sim.global_setup(), 0);
    ASSERT_EQ(sim.params_setup(), 0);
    inst_ = sim.new_instance();
    in_ = sim.make_in_data(inst_);
    Globals *gl = get_globals(&in_, 0);
    ASSERT_NE(gl, nullptr);
    hostsim::instance &ins = sim.inst(inst_);
    ins.input = hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32);
    ins.values[0].u.layer.world = ins.input->world;
    auto output = hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32);

    ASSERT_EQ(sim.call(CMD_FRAME_SETUP, inst_, true), 0);
    const int selected = gl->selected_effect;
    EXPECT_EQ(gl->genotypes[selected]->input_count, 1);
    auto matte = hostsim::make_layer(16, 8, PIXEL_FORMAT_ARGB32);
    ins.values[gl->first_layer_param_index].u.layer.world = matte->world;
    ASSERT_EQ(sim.call(CMD_RENDER, inst_, true, &output->world), 0);
    EXPECT_EQ(gl->selected_effect, selected);
    EXPECT_EQ(gl->rendered_effect, selected);
    sim.sequence_setdown(inst_);
    sim.global_setdown();
}

}  // namespace
