// The drops' ripple: the ring between the radii, its soft edges, the centre and the strength.
#include <gtest/gtest.h>

#include <cmath>

#include "nodes/light/drops.h"

namespace {

struct ripple {
    float strength = 1, rin = 0, rout = 1, soft_in = 0.1f, soft_out = 0.1f, amplitude = 0.1f, freq = 1.25f;
    float at(float x, float y, float *oy = nullptr) const
    {
        std::vector<blob_record> drops{{0, 0, strength, 1}};
        float ox, o2;
        drops_displace(drops, 1 / soft_in, 1 / soft_out, false, 1, 0, amplitude, freq, 1, 0, rin, rout, x, y, &ox, &o2);
        if (oy)
            *oy = o2;
        return ox;
    }
};

TEST(Drops, RippleShapeAndStrength)
{
    ripple r;
    // At the centre nothing moves; outside the outer radius nothing moves.
    EXPECT_EQ(r.at(0, 0), 0.0f);
    EXPECT_EQ(r.at(1.2f, 0), 1.2f);
    // Inside the ring a point moves along the line to the centre by sin(2 pi d f) x A x strength.
    const float d = 0.5f;
    const float k = std::sin(d * 1.25f * 6.28318530718f) * 0.1f;
    EXPECT_NEAR(r.at(d, 0), d - k, 1e-6);   // the unit vector points from the point to the drop
    ripple twice = r;
    twice.strength = 2;
    EXPECT_NEAR(twice.at(d, 0) - d, 2 * (r.at(d, 0) - d), 1e-6);
    // The soft edge: half way at the inner radius, smooth to 0 before it.
    ripple ring = r;
    ring.rin = 0.4f;
    const float full = r.at(0.6f, 0) - 0.6f;
    EXPECT_NEAR(ring.at(0.6f, 0) - 0.6f, full, 1e-6);
    const float k4 = std::sin(0.4f * 1.25f * 6.28318530718f) * 0.1f;
    EXPECT_NEAR(ring.at(0.4f, 0) - 0.4f, -k4 * 0.5f, 1e-6);
    EXPECT_EQ(ring.at(0.25f, 0), 0.25f);
    // The same along y.
    float oy;
    r.at(0, 0.5f, &oy);
    EXPECT_NEAR(oy, 0.5f - k, 1e-6);
}

}  // namespace
