// The node rig itself: an image node runs over planes the test filled, with constant arguments,
// and its planes read back.
#include <gtest/gtest.h>

#include "support/node_rig.h"

namespace {

TEST(NodeRig, RunsAnImageBodyOverFilledPlanesAndConstants)
{
    node_rig rig;
    rig.geometry(7, 5);
    node *img = rig.image(3, [](int c, int x, int y) { return 1000 * c + 10 * x + y; });
    // gamma with power 2 on channel 0, 1 elsewhere: the body evaluates the image argument into
    // its own planes and reads the constant slots.
    node *n = rig.call("gamma", {img, rig.constant(3, 8192, 4096, 4096)});
    ASSERT_EQ(n->elnum, 3);
    ASSERT_EQ(n->image_count, 3);
    rig.run(n);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            EXPECT_EQ(rig.at(n, 1, x, y), 1000 + 10 * x + y);
            EXPECT_EQ(rig.at(n, 2, x, y), 2000 + 10 * x + y);
        }
    EXPECT_EQ(rig.at(n, 0, 0, 0), 0);
    EXPECT_LT(rig.at(n, 0, 6, 4), 64);   // (64/4096)^2 of 4096 is small
    // The argument's planes are untouched.
    EXPECT_EQ(rig.at(img, 0, 6, 4), 64);
    EXPECT_EQ(rig.width(), 7);
    EXPECT_EQ(node_env::context(n).plane_samples, 35u);
}

}  // namespace
