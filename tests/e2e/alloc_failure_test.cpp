// Running out of memory in the middle of a node: every node that makes several buffers is
// rendered with its 1st, 2nd, ... checked allocation failing, until the render goes through.
// Each failed render reports failure (never success with a half-drawn frame) and leaves nothing
// behind: the sanitizer build's leak check at exit sees every buffer a failed render made. The
// engine is linked into this program so that the test hook can be armed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "support/engine_setup.h"
#include "support/linked_rig.h"

namespace {

engine_environment *const env_record = add_render_environment("corvid-alloc-failure");

constexpr int W = 64, H = 48;

// A 16-bit gradient with a bright disc.
std::vector<uint16_t> gradient_with_disc()
{
    std::vector<uint16_t> px((size_t)W * H * 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint16_t *p = px.data() + ((size_t)y * W + x) * 4;
            const bool disc = (x - 40) * (x - 40) + (y - 20) * (y - 20) < 64;
            p[0] = 32768;
            p[1] = (uint16_t)(disc ? 32768 : x * 300);
            p[2] = (uint16_t)(disc ? 32768 : y * 400);
            p[3] = (uint16_t)(disc ? 32768 : 9000);
        }
    return px;
}

// One instance of a definition over the gradient.
struct rig : linked_rig {
    explicit rig(const std::string &text) : linked_rig("Q_Node", text, W, H, gradient_with_disc()) {}
};

struct node_case {
    const char *node;
    const char *body;   // the expression of dest
};

// The nodes that hold several buffers at once, or hand them on to the kernel cache.
const node_case cases[] = {
    {"edge_dist", "(v3_to_v4 (coerce_to_v3 (edge_dist (- (get_alpha_or_luma (remove_alpha Source)) 0.5) 1)) 1)"},
    {"paint", "(v3_to_v4 (paint (remove_alpha Source) 1 0.05 1 0.01 7) 1)"},
    {"dir_blur", "(dir_blur Source [0.05 0.05 0.05] 1.5707963 [0 0 0] 1 1 0 0)"},
    {"defocus_adv", "(defocus_adv Source [0.4 0.4] 6 1 0 2.2 1 0 [1 1] 0 0 1 0 0 1)"},
    {"defocus_prism_adv", "(defocus_prism_adv Source [0.2 0.3 0.4 0.4] [0.2 0.3 0.4 0.4] [0 0 0 0] [0 0 0 0] 6 1 0 2.2"
                          " [1 1 1] 0 [1 1 0 0] 1 0 [0 1])"},
    {"draw_shape", "(draw_shape 1 [32 24] [0.5 0.5] 5 1 0 0 [0 0] [1 1 1 1])"},
    {"defocus", "(defocus Source 0.2 2.2 1 1 2)"},
    {"blur", "(v3_to_v4 (blur Source 0.05 0 1 0) 1)"},
    {"convolve", "(convolve Source Source [28 20] [37 29] [0 0] [1 1] 1 1 1 0 [1 1] 2 [0 0 0] 0 1)"},
    {"z_blur_comp", "(z_blur_comp Source (ave_element Source) 8 0.5 0.2 [0.1 0.1] 1 1)"},
    {"z_defocus_interp",
     "(z_defocus_interp Source (ave_element Source) 6 0.5 0.2 [0.1 0.1] [1 6 0 0] [1 1] 0 0 2.2 1 1 [1 1])"},
    {"glow", "(v3_to_v4 (glow (remove_alpha Source) 0.05 [1 1] 1 1 1 0) 1)"},
    {"chroma_warp", "(v3_to_v4 (chroma_warp Source xy (+ xy [0.01 0]) [0 0] 5 [1 1 1] [1 1 1] [1 1 1] 1 1) 1)"},
    {"glare", "(v3_to_v4 (glare (remove_alpha Source) 0.6 0 [0.2 0.2] 1 1 4 1 0 1 1 1 1) 1)"},
};

// Far more than any of these renders makes: a loop that reaches it never found the end.
constexpr long MAX_ALLOCATIONS = 5000;

TEST(AllocationFailure, EveryNodeFailsCleanlyAtEachAllocationUntilItRenders)
{
    for (int slots : {1, 3}) {
        restart_pool(slots);
        for (const node_case &c : cases) {
            const std::string text = std::string("(define Q_Node (Source) (rgba_ok) dest = ") + c.body + ")";
            long n = 1;
            for (; n <= MAX_ALLOCATIONS; n++) {
                // A fresh instance each time: the render is the only thing that fails.
                rig r(text);
                fail_nth_checked_allocation(n);
                const int32_t result = r.render();
                const bool failed_allocation = !checked_allocation_failure_pending();
                fail_nth_checked_allocation(0);
                if (!failed_allocation) {
                    EXPECT_EQ(result, 0) << c.node << " on " << slots << " slots, nothing failing";
                    break;
                }
                EXPECT_NE(result, 0) << c.node << " on " << slots << " slots: allocation " << n
                                     << " failed and the render reported success";
            }
            EXPECT_LE(n, MAX_ALLOCATIONS) << c.node << " never rendered";
            // Every node allocates something on its first render of a fresh instance.
            EXPECT_GT(n, 1) << c.node << " made no checked allocation";
        }
    }
    restart_pool(1);
}

// Parameter set-up of a definition with widgets (whose show check boxes are records of their
// own) with its 1st, 2nd, ... checked allocation failing: each failure is reported, and global
// set-down frees whatever the set-up made.
TEST(AllocationFailure, ParameterSetUpWithWidgetsFailsCleanlyAtEachAllocation)
{
    const std::string text = R"((define Q_Node (Source) (rgba_ok)
  centre = [360 243] (screen widget center_radius.center)
  radius = 0.4 (widget center_radius.radius)
  turn = 3 (widget angle.angle)
  dest = (* Source (+ 1 (* 0 (+ turn (+ radius (element_of centre 0))))))))";
    long n = 1;
    for (; n <= MAX_ALLOCATIONS; n++) {
        hostsim::host_sim sim{*hostsim::find_profile("after_effects"), quorvane_main, quorvane_version};
        auto plugin = hostsim::make_plugin("Q_Node", {text});
        sim.set_descriptor(plugin->desc);
        ASSERT_EQ(sim.global_setup(), 0);
        fail_nth_checked_allocation(n);
        const int32_t result = sim.params_setup();
        const bool failed_allocation = !checked_allocation_failure_pending();
        fail_nth_checked_allocation(0);
        sim.global_setdown();
        if (!failed_allocation) {
            EXPECT_EQ(result, 0) << "nothing failing";
            // Every widget but the centre's has its show check box.
            size_t boxes = 0;
            for (const param_def &d : sim.published())
                boxes += std::strncmp(d.name, "Show ", 5) == 0;
            EXPECT_EQ(boxes, 2u);
            break;
        }
        EXPECT_NE(result, 0) << "allocation " << n << " failed and parameter set-up reported success";
    }
    EXPECT_LE(n, MAX_ALLOCATIONS) << "parameter set-up never went through";
    EXPECT_GT(n, 2) << "parameter set-up made too few checked allocations";
}

TEST(AllocationFailure, HookFailsTheNthAllocationOnceAndBuffersFreeOnUnwind)
{
    fail_nth_checked_allocation(2);
    EXPECT_TRUE(checked_allocation_failure_pending());
    auto first = checked_buffer<int32_t>::zeroed(8);
    ASSERT_TRUE(first);
    try {
        auto second = checked_buffer<float>::uninitialized(8);
        FAIL() << "the second allocation was to fail";
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, ABORT_OUT_OF_MEMORY);
    }
    EXPECT_FALSE(checked_allocation_failure_pending());
    // Once only: the next allocation succeeds.
    EXPECT_TRUE(checked_buffer<int16_t>::uninitialized(4));
    // A size past the address range is out of memory, not a small wrapped request.
    try {
        auto huge = checked_buffer<int64_t>::uninitialized(SIZE_MAX / 4);
        FAIL() << "an overflowing size was allocated";
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, ABORT_OUT_OF_MEMORY);
    }
    EXPECT_FALSE(checked_buffer<int32_t>::zeroed(0));
}

}  // namespace
