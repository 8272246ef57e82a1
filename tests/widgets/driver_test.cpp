// The list builder and the event driver, through the simulated host driving the engine linked
// into this program.
#include <cstring>

#include "support/engine_environment.h"
#include "events.h"
#include "host/commands.h"
#include "host/globals.h"
#include "runtime/messages.h"
#include "widget_test_support.h"
#include "widgets/kinds/center_widget.h"

namespace {

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new engine_environment("corvid-widgets", "check_for_updates 0\n"));

int launch_nothing(const char *, const char *const *) { return 0; }

const char *definition = R"((define Q_Marks (Source)
  center = [100 50] (screen widget rect_pix.center)
  amount = 0.5 (percent)
  dest = (* Source (+ amount (element_of center 0))))
)";

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorded_messages().clear();
        host_state.update_check_launch = launch_nothing;
        plugin_ = hostsim::make_plugin("Q_Marks", {definition});
        sim_ = std::make_unique<hostsim::host_sim>(*hostsim::find_profile("after_effects"), quorvane_main,
                                                   quorvane_version);
        sim_->set_descriptor(plugin_->desc);
        ASSERT_EQ(sim_->global_setup(), 0);
        // After the global set-up, which installs the engine's own handler.
        set_message_handler(+[](int level, const char *text) {
            recorded_messages().push_back({level, text ? text : ""});
            return 0;
        });
        ASSERT_EQ(sim_->params_setup(), 0);
        inst_ = sim_->new_instance();
        in_ = sim_->make_in_data(inst_);
        g_ = get_globals(&in_, 0);
        ASSERT_NE(g_, nullptr);
        ASSERT_NE(g_->widget_list, nullptr);
        H_ = in_.height;
        window_ = std::make_unique<hostsim::comp_window>(in_.width, in_.height);
        widget_state.dc_override = &rec_;
    }
    void TearDown() override
    {
        widget_state.dc_override = nullptr;
        if (sim_) {
            sim_->sequence_setdown(inst_);
            sim_->global_setdown();
        }
        set_message_handler(nullptr);
    }
    // A center widget on the "center" param, added to the instance's list.
    CenterWidget *add_center_widget()
    {
        enable_.part_name = part_;
        enable_.param_name = param_;
        widget_enable *b[] = {&enable_};
        widget_state.binding_genotype = g_->effect_genotype;
        Widget *w = CenterWidget::create("cross_circle", "center", nullptr, 1, b);
        widget_state.binding_genotype = nullptr;
        // Alone in the list, so that the definition's own widget takes no pointer.
        g_->widget_list->widgets.clear();
        g_->widget_list->widgets.emplace_back(w);
        return static_cast<CenterWidget *>(w);
    }
    int host_index_of(const char *name)
    {
        const auto &list = sim_->published();
        for (size_t i = 0; i < list.size(); i++)
            if (std::strcmp(list[i].name, name) == 0)
                return (int)i;
        return -1;
    }
    // A horizontal line at window height y from about x0 to about x1 (host points are 16.16
    // values that come back within a few units of the last bit).
    bool drew_line(int x0, int y, int x1)
    {
        for (const draw_op &op : rec_.ops)
            if (op.kind == draw_op_kind::line && std::abs(op.v[0] - x0) <= 1 && std::abs(op.v[1] - y) <= 1 &&
                std::abs(op.v[2] - x1) <= 1)
                return true;
        return false;
    }
    bool saw(int level, const std::string &text)
    {
        for (const auto &m : recorded_messages())
            if (m.level == level && m.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<hostsim::plugin> plugin_;
    std::unique_ptr<hostsim::host_sim> sim_;
    std::unique_ptr<hostsim::comp_window> window_;
    DrawRecorder rec_;
    int inst_ = -1;
    in_data in_{};
    Globals *g_ = nullptr;
    int H_ = 0;
    char part_[7] = "center";
    char param_[7] = "center";
    widget_enable enable_{};
};

TEST_F(DriverTest, DefinitionWidgetIsBuiltAndDrawn)
{
    EXPECT_FALSE(saw(8, "Unknown Rect widget type"));
    ASSERT_EQ(g_->widget_list->widgets.size(), 1u);
    hostsim::send_draw(*sim_, inst_, *window_);
    int lines = 0;
    for (const draw_op &op : rec_.ops)
        lines += op.kind == draw_op_kind::line;
    EXPECT_GT(lines, 0);
}

TEST_F(DriverTest, ScriptedDrawHoverClickDragAndRelease)
{
    add_center_widget();
    const int index = host_index_of("Center XY");
    ASSERT_GE(index, 0);
    event_extra e;

    // Draw: the cross-circle at layer (100, 50), y up, is at window (100, H - 50).
    ASSERT_EQ(hostsim::send_draw(*sim_, inst_, *window_, &e), 0);
    EXPECT_EQ(e.evt_out_flags, EVENT_OUT_HANDLED);
    EXPECT_TRUE(drew_line(95, H_ - 50, 75));

    // Hover over the bar: the handle cursor, the widget's name and a highlighted redraw.
    rec_.clear();
    hostsim::send_cursor(*sim_, inst_, *window_, 115, H_ - 50, &e);
    EXPECT_EQ(e.u.cursor.set_cursor, CURSOR_HANDLE);
    ASSERT_EQ(sim_->info_panel.size(), 2u);
    EXPECT_EQ(sim_->info_panel[0], "Quorvane center widget");
    ASSERT_FALSE(rec_.ops.empty());
    EXPECT_EQ(rec_.ops[1].pen.colour, 255u + 256u * 255u);   // highlight yellow
    hostsim::send_cursor(*sim_, inst_, *window_, 300, 300, &e);
    EXPECT_EQ(sim_->info_panel[0], "");

    // Click on the bar, then drag 20 right and 10 up: the host's point moves by the same.
    hostsim::send_click(*sim_, inst_, *window_, 115, H_ - 50, &e);
    EXPECT_EQ(e.u.click.send_drag, 1);
    EXPECT_EQ(e.evt_out_flags, EVENT_OUT_HANDLED);
    sim_->value(inst_, index).change_flags = 0;
    hostsim::send_drag(*sim_, inst_, *window_, 135, H_ - 60, false, &e);
    EXPECT_EQ(e.evt_out_flags, EVENT_OUT_HANDLED);
    const param_def &d = sim_->value(inst_, index);
    EXPECT_NEAR(d.u.point.x_value, 120 * 65536, 4);
    EXPECT_NEAR(d.u.point.y_value, (H_ - 60) * 65536, 4);
    EXPECT_NE(d.change_flags & PARAM_CHANGED_VALUE, 0u);

    // The same position again writes nothing.
    sim_->value(inst_, index).change_flags = 0;
    hostsim::send_drag(*sim_, inst_, *window_, 135, H_ - 60, false, &e);
    EXPECT_EQ(sim_->value(inst_, index).change_flags, 0u);

    // The last-time drag ends the drag and redraws at the new place.
    rec_.clear();
    hostsim::send_drag(*sim_, inst_, *window_, 135, H_ - 60, true, &e);
    EXPECT_EQ(e.u.click.send_drag, 0);
    EXPECT_FALSE(g_->widget_list->dragging);
    EXPECT_TRUE(drew_line(115, H_ - 60, 95));
}

TEST_F(DriverTest, EventsThatDoNothing)
{
    add_center_widget();
    event_extra e = hostsim::make_event(*window_, EVENT_DRAW);
    e.evt_in_flags = 1;
    hostsim::send_event(*sim_, inst_, *window_, e);
    EXPECT_TRUE(rec_.ops.empty());
    EXPECT_EQ(e.evt_out_flags, 0);

    window_->window_type = WINDOW_LAYER;
    hostsim::send_draw(*sim_, inst_, *window_, &e);
    EXPECT_TRUE(rec_.ops.empty());
    window_->window_type = WINDOW_COMP;

    // A click with send-drag set is a drag.
    e = hostsim::make_event(*window_, EVENT_CLICK);
    e.u.click.send_drag = 1;
    hostsim::send_event(*sim_, inst_, *window_, e);
    EXPECT_EQ(e.e_type, EVENT_DRAG);

    // A flattened instance has no record: its events reach no list.
    ASSERT_EQ(sim_->sequence_flatten(inst_), 0);
    hostsim::send_draw(*sim_, inst_, *window_, &e);
    EXPECT_TRUE(rec_.ops.empty());
    EXPECT_EQ(widget_state.current_widget_list, nullptr);
    hostsim::send_drag(*sim_, inst_, *window_, 10, 10, false, &e);
    EXPECT_EQ(e.evt_out_flags, EVENT_OUT_HANDLED);
}

TEST_F(DriverTest, ZoomedWindowScalesGlyphsAndPointer)
{
    add_center_widget();
    // The composition shows the layer at half size, shifted by (10, 20).
    window_->layer_to_comp[0][0] = 0.5;
    window_->layer_to_comp[1][1] = 0.5;
    window_->layer_to_comp[2][0] = 10;
    window_->layer_to_comp[2][1] = 20;
    event_extra e;
    hostsim::send_draw(*sim_, inst_, *window_, &e);
    // Glyph units stay 25 window pixels: the bar runs from 0.2 to 1 of 25 right of the centre.
    const int cx = 10 + 50, cy = 20 + (H_ - 50) / 2;
    EXPECT_TRUE(drew_line(cx + 5, cy, cx + 25));
    hostsim::send_cursor(*sim_, inst_, *window_, cx + 15, cy, &e);
    EXPECT_EQ(e.u.cursor.set_cursor, CURSOR_HANDLE);
}

using BuilderTest = WidgetTest;

TEST_F(BuilderTest, ListBuilderSkipsAndReports)
{
    genotype_widget items[4] = {};
    items[0].widget_type = "cross_circle";
    items[1].widget_type = "rect_shift";
    items[2].widget_type = nullptr;
    items[3].widget_type = "glow_noxy";
    items[3].widget_name = "glow";
    geno.widgets = items;
    geno.nwidgets = 4;
    WidgetList *l = build_widget_list(&geno, nullptr);
    EXPECT_TRUE(saw(8, "No such widget type name as rect_shift"));
    EXPECT_FALSE(saw(8, "Unknown Glint widget type"));   // a built kind
    ASSERT_EQ(l->widgets.size(), 1u);
    EXPECT_STREQ(l->widgets[0]->name, "glow");
    geno.widgets = nullptr;
    EXPECT_EQ(widget_kind_count(), 12);
    EXPECT_NE(widget_kind_factory("timeslice"), nullptr);
    EXPECT_EQ(widget_kind_factory("rect_shift"), nullptr);

    // Destroying a list leaves no event a way to it.
    widget_state.current_widget_list = l;
    free_widget_list(l);
    EXPECT_EQ(widget_state.current_widget_list, nullptr);
}

TEST_F(BuilderTest, CenterWidgetVariantsAndOffset)
{
    param *c = make_param("c", PTYPE_FLOAT, 2, SCREEN_SCREEN);
    param *o = make_param("o", PTYPE_FLOAT, 2, SCREEN_CENTER0);
    param *n = make_param("n", PTYPE_BOOLEAN);
    widget_enable *b[] = {binding("center", "c"), binding("offset", "o"), binding("negate", "n")};
    std::unique_ptr<Widget> w(CenterWidget::create("cross_circle_offset_frac", "mark", nullptr, 3, b));
    auto *cw = static_cast<CenterWidget *>(w.get());
    c->value[0] = 100;
    c->value[1] = 100;
    o->value[0] = 10;
    cw->read_params();
    EXPECT_FLOAT_EQ(cw->center[0], 110);
    cw->begin_drag(&cw->shape_groups[0], 110, 100);
    cw->drag(&cw->shape_groups[0], 120, 100);
    cw->write_params();
    EXPECT_FLOAT_EQ(c->value[0], 110);
    n->value[0] = 1;
    cw->read_params();
    EXPECT_FLOAT_EQ(cw->center[0], 100);

    std::unique_ptr<Widget> bad(CenterWidget::create("cross_circle_purple", "mark", nullptr, 0, nullptr));
    EXPECT_TRUE(saw(8, "Unknown center widget type cross_circle_purple"));
    EXPECT_TRUE(bad->shape_groups.empty());
    EXPECT_FALSE(bad->place_shapes());

    // Unbound centre: the layer centre, not a point that moves by the offset on every read.
    std::unique_ptr<Widget> lone(CenterWidget::create("star8", "mark", nullptr, 0, nullptr));
    auto *lw = static_cast<CenterWidget *>(lone.get());
    lw->offset[0] = 5;
    lw->read_params();
    lw->read_params();
    EXPECT_FLOAT_EQ(lw->center[0], 360 + 5);
    EXPECT_FLOAT_EQ(lw->center[1], 243);
}

}  // namespace
