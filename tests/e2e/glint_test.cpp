// The glint widget through the command-line host: the overlay of each variant against a stored
// picture, and drags of the size ring and of a glow handle that reach the effect's controls.
//
// To renew the stored pictures after a deliberate change of the drawing, run this test with
// CORVID_UPDATE_PICTURES=1 and look at the new files before committing them.
#include <cairo.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/engine_environment.h"

namespace {

engine_environment *const env_record = static_cast<engine_environment *>(
    ::testing::AddGlobalTestEnvironment(new engine_environment("corvid-e2e-glint", "check_for_updates 0\n")));

using surface_ptr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A 200 x 150 layer with the glint's centre 10 pixels right of and 5 below the middle.
constexpr int W = 200, H = 150;
const char *const centre_param = "--param Center_XY=110,80";

std::string definition_path(const std::string &type)
{
    const std::string path = env_record->made.root + "/Q_" + type + ".txt";
    std::ofstream(path) << "(define Q_Glint (Source)\n"
                        << "  size = 2 (widget " << type << ".size)\n"
                        << "  size_x = 1 (widget " << type << ".size_x)\n"
                        << "  size_y = 0.6 (widget " << type << ".size_y)\n"
                        << "  size_diag1 = 0.8 (widget " << type << ".size_diag1)\n"
                        << "  size_diag2 = 1.2 (widget " << type << ".size_diag2)\n"
                        << "  size_red = 0.8 (widget " << type << ".size_red)\n"
                        << "  size_green = 1.1 (widget " << type << ".size_green)\n"
                        << "  size_blue = 1.25 (widget " << type << ".size_blue)\n"
                        << "  size_alpha = 0.6 (widget " << type << ".size_alpha)\n"
                        << "  center = [0 0] (screen_center widget " << type << ".center)\n"
                        << "  dest = (* Source (+ 1 (* 0 (+ size (+ size_x (+ size_y (+ size_diag1 (+ size_diag2\n"
                        << "           (+ size_red (+ size_green (+ size_blue size_alpha))))))))))))\n";
    return path;
}

// A flat dark opaque picture, so that every drawn line stands out.
std::string background()
{
    const std::string path = env_record->made.root + "/background.png";
    surface_ptr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H), cairo_surface_destroy);
    cairo_t *cr = cairo_create(s.get());
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.16);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s.get(), path.c_str());
    return path;
}

// qhost's standard output for the arguments.
std::string run(const std::string &args, int *status)
{
    return run_command_output(std::string("'") + QHOST_PROGRAM + "' " + args + " 2>/dev/null", status);
}

// The controls qhost drag prints, by name.
std::map<std::string, std::string> controls(const std::string &text)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Pixels whose channels differ by more than `tolerance` somewhere, or -1 when the pictures
// cannot be compared.
int differing_pixels(const std::string &a_path, const std::string &b_path, int tolerance)
{
    surface_ptr a(cairo_image_surface_create_from_png(a_path.c_str()), cairo_surface_destroy);
    surface_ptr b(cairo_image_surface_create_from_png(b_path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(a.get()) || cairo_surface_status(b.get()))
        return -1;
    const int w = cairo_image_surface_get_width(a.get()), h = cairo_image_surface_get_height(a.get());
    if (w != cairo_image_surface_get_width(b.get()) || h != cairo_image_surface_get_height(b.get()))
        return -1;
    const uint8_t *pa = cairo_image_surface_get_data(a.get()), *pb = cairo_image_surface_get_data(b.get());
    const int sa = cairo_image_surface_get_stride(a.get()), sb = cairo_image_surface_get_stride(b.get());
    int n = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int worst = 0;
            for (int c = 0; c < 4; c++)
                worst = std::max(worst, std::abs(pa[y * sa + 4 * x + c] - pb[y * sb + 4 * x + c]));
            n += worst > tolerance;
        }
    return n;
}

TEST(GlintWidget, OverlayOfEachVariantMatchesItsPicture)
{
    const std::string in = background();
    const bool update = std::getenv("CORVID_UPDATE_PICTURES") != nullptr;
    for (const char *type : {"glint", "glint_no_rgb", "glow", "glow_noxy", "glow_noxy_small", "glow_alpha"}) {
        const std::string out = env_record->made.root + "/" + type + ".png";
        const std::string stored = std::string(GLINT_PICTURES_DIR) + "/" + type + ".png";
        int status = 0;
        run("widgets '" + definition_path(type) + "' --in '" + in + "' " + centre_param + " --png-level 9 --overlay '" +
                out + "'",
            &status);
        ASSERT_EQ(status, 0) << type;
        // Something is drawn over the background.
        EXPECT_GT(differing_pixels(out, in, 40), 300) << type;
        if (update)
            std::filesystem::copy_file(out, stored, std::filesystem::copy_options::overwrite_existing);
        // Anti-aliasing may differ a little between rasteriser versions; a shape out of place
        // changes hundreds of pixels.
        const int n = differing_pixels(out, stored, 48);
        EXPECT_GE(n, 0) << type << ": no stored picture " << stored;
        EXPECT_LE(n, 60) << type << ": " << n << " pixels differ from " << stored;
    }
}

TEST(GlintWidget, DraggingTheSizeRingSetsSizeAndRewritesTheRest)
{
    const std::string def = definition_path("glint"), in = background();
    const std::string common = "drag '" + def + "' --in '" + in + "' " + centre_param + " ";
    int status = 0;
    // Over no handle: the controls as set.
    const auto before = controls(run(common + "--from 5,5 --to 9,9", &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ASSERT_EQ(before.count("Size"), 1u);
    // The centre is at (110, 70) in layer pixels with y up, window (110, 80); the size ring
    // (size 2 x 200 x 0.5 x 0.25 = 50 pixels, drawn at 45) is taken at 30 degrees, off the rays,
    // and pulled outwards. The ring's rim follows the pointer at the distance it was taken.
    const auto after = controls(run(common + "--from 149,58 --to 166,48", &status));
    ASSERT_EQ(status, 0);
    const double d0 = std::hypot(149 - 110, (H - 58) - 70), d1 = std::hypot(166 - 110, (H - 48) - 70);
    EXPECT_NEAR(std::stod(after.at("Size")), (50 + d1 - d0) / 25, 2e-3);
    // Every other part is written back as it was read.
    for (const auto &[name, v] : before) {
        if (name != "Size") {
            EXPECT_EQ(after.at(name), v) << name;
        }
    }
}

TEST(GlintWidget, DraggingTheGlowXHandle)
{
    const std::string def = definition_path("glow"), in = background();
    int status = 0;
    // The x handle sits at 0.9 x 50 right of the centre; dragging it 20 pixels further gives
    // an x factor of (45 + 20 + 5) / 50, the grab having been 5 short of 1.0 x size.
    const auto after =
        controls(run("drag '" + def + "' --in '" + in + "' " + centre_param + " --from 155,80 --to 175,80", &status));
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(std::stod(after.at("Size X")), 1.4, 1e-3);
    EXPECT_NEAR(std::stod(after.at("Size")), 2, 1e-4);
}

}  // namespace
