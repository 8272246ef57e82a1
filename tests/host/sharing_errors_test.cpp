// Errors the sharing of controls between effects reports while a plug-in and its instances are
// set up. The report goes the host's way (through the call's in_data), so it must only ever go
// through the call in progress: a record copied from the plug-in's must not lend it a pointer
// to a call that has returned. Under AddressSanitizer with detect_stack_use_after_return=1 the
// old fault shows as a use after return of the simulated host's in_data.
#include <mutex>
#include <string>
#include <vector>

#include "host/globals.h"
#include "events.h"
#include "runtime/messages.h"
#include "support/host_fixture.h"

namespace {

// Messages go the way the plug-in sends them (the host's message suite where it has one, else
// standard error), and are recorded on the way.
std::mutex seen_mutex;
std::vector<std::string> seen;

int forward_to_host(int level, const char *text)
{
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.emplace_back(text ? text : "");
    }
    return plugin_message_handler(level, text);
}

bool seen_containing(const std::string &part)
{
    std::lock_guard<std::mutex> lock(seen_mutex);
    for (const std::string &s : seen)
        if (s.find(part) != std::string::npos)
            return true;
    return false;
}

std::string chained_sum(const std::string &prefix, int n)
{
    std::string e = prefix + std::to_string(n - 1);
    for (int i = n - 2; i >= 0; i--)
        e = "(+ " + prefix + std::to_string(i) + " " + e + ")";
    return e;
}

std::string controls(const std::string &prefix, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += prefix + std::to_string(i) + " = 0.01\n";
    return out;
}

struct trigger {
    const char *name;
    std::vector<std::string> definitions;
    const char *message;   // a part of the error it reports
};

std::vector<trigger> triggers()
{
    const std::string long_name(64, 'g');
    // A widget on each, so that drawing and dragging run too.
    const std::string spot = "spot = [360 243] (screen widget center_radius.center)\n";
    return {
        {"a shared name of 64 characters",
         {"(define Q_A (Source) (rgba_ok) " + spot + long_name + " = 0.5 (shared) dest = (* Source " + long_name +
              "))",
          "(define Q_B (Source) (rgba_ok) " + spot + long_name + " = 0.5 (shared) dest = (* Source " + long_name +
              "))"},
         "is longer than 63 characters"},
        {"more than 100 shared names",
         {"(define Q_M1 (Source) (share_all rgba_ok)\n" + controls("c", 89) + "dest = (* Source " +
              chained_sum("c", 89) + "))",
          "(define Q_M2 (Source) (rgba_ok)\n" + controls("d", 12) + "dest = (* Source " + chained_sum("d", 12) + "))"},
         "Too many shared params"},
        {"variants of one effect with different control counts",
         {"(define Q_V (Source) (rgba_ok) " + spot + "gain = 0.5 dest = (* Source gain))",
          "(define Q_V (Source Matte) (rgba_ok) " + spot + "gain = 0.25 other = 0.1 dest = (* Source (+ gain other)))"},
         "params in effect"},
    };
}

class SharingErrors : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        log_.reset();   // the recorder would keep the messages from the host
        set_message_handler(forward_to_host);
    }
    void TearDown() override
    {
        set_down();
        HostTest::TearDown();
    }
    // No record may keep a host pointer once the call that lent it has returned.
    void expect_no_host_pointers(const char *after)
    {
        Globals *plugin = get_globals(&sim_->last_in(), 1);
        ASSERT_NE(plugin, nullptr) << after;
        EXPECT_EQ(plugin->in_data, nullptr) << after;
        EXPECT_EQ(plugin->params, nullptr) << after;
    }
};

TEST_F(SharingErrors, EachTriggerReportsThroughTheCallInProgressOnEveryHost)
{
    for (const hostsim::host_profile &profile : hostsim::host_profiles())
        for (const trigger &t : triggers()) {
            SCOPED_TRACE(profile.name + ": " + t.name);
            set_down();
            set_message_handler(forward_to_host);   // the set-down put the console handler back
            {
                std::lock_guard<std::mutex> lock(seen_mutex);
                seen.clear();
            }
            auto &sim = set_up_plugin(profile.name, "Q_Sharing", t.definitions);
            EXPECT_TRUE(seen_containing(t.message)) << "parameter set-up";
            expect_no_host_pointers("parameter set-up");

            // The instance record is a copy of the plug-in's; its set-up runs the sharing again.
            {
                std::lock_guard<std::mutex> lock(seen_mutex);
                seen.clear();
            }
            int32_t r = -1;
            inst_ = sim.new_instance(hostsim::make_layer(64, 48, PIXEL_FORMAT_ARGB32), &r);
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(seen_containing(t.message)) << "instance set-up";
            expect_no_host_pointers("instance set-up");

            auto output = hostsim::make_layer(64, 48, PIXEL_FORMAT_ARGB32);
            EXPECT_EQ(sim.call(CMD_FRAME_SETUP, inst_), 0);
            EXPECT_EQ(sim.call(CMD_RENDER, inst_, true, &output->world), 0);
            hostsim::comp_window window(64, 48);
            EXPECT_EQ(hostsim::send_draw(sim, inst_, window), 0);
            EXPECT_EQ(hostsim::send_click(sim, inst_, window, 32, 24), 0);
            EXPECT_EQ(hostsim::send_drag(sim, inst_, window, 40, 30, true), 0);
            expect_no_host_pointers("render and events");
        }
}

}  // namespace
