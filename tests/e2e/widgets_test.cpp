// The command-line host's widget commands: the overlay draws the effect's widgets over its render,
// a drag over no handle changes no control, and both commands take plug-ins of several
// definitions, clamp controls and refuse bad pictures as the render command does.
#include <cairo.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/engine_environment.h"

namespace {

engine_environment *const env_record =
    static_cast<engine_environment *>(::testing::AddGlobalTestEnvironment(new engine_environment("corvid-e2e-widgets", "check_for_updates 0\n")));

const char *definition = R"((define Q_Marks (Source)
  center = [100 50] (screen widget rect_pix.center)
  mark = [60 60] (screen widget cross_circle.center)
  dest = (* Source (+ 0.5 (element_of center 0))))
)";

std::string write_definition()
{
    const std::string path = env_record->made.root + "/Q_Marks.txt";
    std::ofstream(path) << definition;
    return path;
}

// qhost's standard output for the arguments.
std::string run(const std::string &args, int *status)
{
    return run_command_output(std::string("'") + QHOST_PROGRAM + "' " + args + " 2>/dev/null", status);
}

using surface_ptr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

surface_ptr load(const std::string &path)
{
    return surface_ptr(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
}

TEST(WidgetCommands, OverlayDrawsOverTheRender)
{
    const std::string def = write_definition(), dir = env_record->made.root;
    int status = 0;
    run("render '" + def + "' --out '" + dir + "/render.png'", &status);
    ASSERT_EQ(status, 0);
    run("widgets '" + def + "' --overlay '" + dir + "/overlay.png'", &status);
    ASSERT_EQ(status, 0);
    surface_ptr a = load(dir + "/render.png"), b = load(dir + "/overlay.png");
    ASSERT_EQ(cairo_surface_status(a.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_surface_status(b.get()), CAIRO_STATUS_SUCCESS);
    const int w = cairo_image_surface_get_width(a.get()), h = cairo_image_surface_get_height(a.get());
    ASSERT_EQ(cairo_image_surface_get_width(b.get()), w);
    ASSERT_EQ(cairo_image_surface_get_height(b.get()), h);
    const uint8_t *pa = cairo_image_surface_get_data(a.get()), *pb = cairo_image_surface_get_data(b.get());
    const int sa = cairo_image_surface_get_stride(a.get()), sb = cairo_image_surface_get_stride(b.get());
    int worst = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < 4 * w; x++)
            worst = std::max(worst, std::abs(pa[y * sa + x] - pb[y * sb + x]));
    EXPECT_GT(worst, 100);
}

// Over no handle nothing is dragged: the controls are printed as they stand and the run fails.
// There is no choosing a widget by number.
TEST(WidgetCommands, DragOverNoHandleKeepsTheControlsAndFails)
{
    const std::string def = write_definition();
    int status = 0;
    const std::string before = run("drag '" + def + "' --from 300,10 --to 300,10", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string after = run("drag '" + def + "' --from 5,230 --to 90,150", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(before.find("Center XY="), std::string::npos) << before;
    EXPECT_EQ(before, after);
    run("drag '" + def + "' --from 60 --to 90,150", &status);
    EXPECT_NE(status, 0);
    run("drag '" + def + "' --widget 0 --from 60,180 --to 90,150", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(WidgetCommands, PointDefaultsSitInTheLayerTheEffectIsAppliedTo)
{
    // A point default is a share of the layer: [100 50] on the 720 x 486 reference frame is
    // 13.9% across and 89.7% down, so on the 320 x 240 test picture the cross sits near (44, 215).
    const std::string def = env_record->made.root + "/Q_Point.txt";
    std::ofstream(def) << "(define Q_Point (Source)\n"
                          "  c = [100 50] (screen widget center_radius.center)\n"
                          "  r = 0.25 (widget center_radius.radius)\n"
                          "  dest = (* Source (+ r (element_of c 0))))\n";
    int status = 0;
    const std::string out = run("drag '" + def + "' --from 44,215 --to 64,205", &status);
    ASSERT_EQ(status, 0);
    const size_t at = out.find("C XY=");
    ASSERT_NE(at, std::string::npos) << out;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "C XY=%lf,%lf", &x, &y), 2) << out;
    EXPECT_NEAR(x, 100.0 / 720 * 320 + 20, 0.5) << out;
    EXPECT_NEAR(y, (1 - 50.0 / 486) * 240 - 10, 0.5) << out;
}

TEST(WidgetCommands, ADraggedPointLandsOnTheWholePixelGivenOnEitherSideOfTheLayer)
{
    const std::string def = env_record->made.root + "/Q_Dragged.txt";
    std::ofstream(def) << "(define Q_Dragged (Source)\n"
                          "  c = [360 243] (screen widget center_radius.center)\n"
                          "  r = 0.25 (widget center_radius.radius)\n"
                          "  dest = (* Source (+ r (element_of c 0))))\n";
    for (const char *to : {"-5,-7", "-1,0", "0,-1", "5,7", "-32768,-32768", "32767,32767", "400,-300"}) {
        int status = 0;
        const std::string out = run("drag '" + def + "' --from 160,120 --to " + to, &status);
        EXPECT_EQ(status, 0) << to;
        EXPECT_NE(out.find(std::string("C XY=") + to + "\n"), std::string::npos) << to << ": " << out;
    }
}

// ---- one overlay per kind, against a small stored picture -----------------------------------

struct overlay_case {
    const char *name;
    const char *params;   // the definition's params, bound to the kind's widget
};

const overlay_case overlays[] = {
    {"rect", "  rot = 10 (widget rect.rotate)\n  z = 1.2 (widget rect.z_dist)\n"},
    {"rectshift", "  sh = [0.2 -0.1] (widget rectshift.shift)\n"},
    {"ellipse", "  w = 2 (widget ellipse.width)\n  rel = [1.4 0.7] (widget ellipse.rel_xy)\n"},
    {"angle", "  a = 30 (widget angle.angle)\n"},
    {"center_radius", "  c = [24 20] (widget center_radius.center)\n  r = 0.4 (widget center_radius.radius)\n"},
    {"radius", "  r = 0.6 (widget radius.radius)\n"},
    {"rect_center_size",
     "  c = [32 24] (widget rect_center_size.center)\n  s = [40 30] (widget rect_center_size.size)\n"},
    {"simple_rect", "  lb = [8 6] (widget simple_rect.left_bottom)\n  rt = [56 42] (widget simple_rect.right_top)\n"},
    {"timeslice",
     "  a = 20 (widget timeslice.angle)\n  sw = 2 (widget timeslice.slice_width)\n  o = 0.4 (widget timeslice.offset)\n"},
    {"wipe", "  ga = 30 (widget wipe.grad_angle)\n  amt = 0.4 (widget wipe.wipe_amount)\n  add = 4 (widget wipe.grad_add)\n"},
};

// A black 64 x 48 input: the overlay then shows the widgets alone.
std::string write_black_input()
{
    const std::string path = env_record->made.root + "/black.png";
    surface_ptr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48), cairo_surface_destroy);
    cairo_t *cr = cairo_create(s.get());
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s.get(), path.c_str());
    return path;
}

// The largest channel difference and the count of pixels that differ by more than 64.
void compare(cairo_surface_t *a, cairo_surface_t *b, int *worst, int *far)
{
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    const uint8_t *pa = cairo_image_surface_get_data(a), *pb = cairo_image_surface_get_data(b);
    const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
    *worst = *far = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int d = 0;
            for (int c = 0; c < 3; c++)
                d = std::max(d, std::abs(pa[y * sa + 4 * x + c] - pb[y * sb + 4 * x + c]));
            *worst = std::max(*worst, d);
            *far += d > 64;
        }
}

TEST(WidgetCommands, OverlayOfEachKindMatchesItsPicture)
{
    const std::string in = write_black_input();
    // Set to rewrite the stored pictures from this build (then look at them before committing).
    const bool rewrite = std::getenv("CORVID_WRITE_WIDGET_PICTURES") != nullptr;
    for (const overlay_case &c : overlays) {
        SCOPED_TRACE(c.name);
        const std::string def = env_record->made.root + "/Q_Kind.txt";
        std::ofstream(def) << "(define Q_Kind (Source)\n" << c.params << "  dest = Source)\n";
        const std::string out = env_record->made.root + "/" + c.name + ".png";
        int status = 0;
        run("widgets '" + def + "' --in '" + in + "' --overlay '" + out + "'", &status);
        ASSERT_EQ(status, 0);
        const std::string stored = std::string(CORVID_TEST_DATA_DIR) + "/widgets/" + c.name + ".png";
        if (rewrite) {
            std::ifstream src(out, std::ios::binary);
            std::ofstream(stored, std::ios::binary) << src.rdbuf();
            continue;
        }
        surface_ptr a = load(out), b = load(stored);
        ASSERT_EQ(cairo_surface_status(a.get()), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_surface_status(b.get()), CAIRO_STATUS_SUCCESS) << stored;
        ASSERT_EQ(cairo_image_surface_get_width(a.get()), cairo_image_surface_get_width(b.get()));
        ASSERT_EQ(cairo_image_surface_get_height(a.get()), cairo_image_surface_get_height(b.get()));
        int worst = 0, far = 0;
        compare(a.get(), b.get(), &worst, &far);
        // Antialiasing may shift an edge pixel or two; a moved or missing handle changes many.
        EXPECT_LE(far, 4) << "worst channel difference " << worst;
    }
}

TEST(WidgetCommands, SharePluginsControlsAndPicturesWithRender)
{
    const std::string dir = env_record->made.root, marks = write_definition();
    const std::string other = dir + "/Q_Other.txt";
    std::ofstream(other) << "(define Q_Other (Source) amount = 0.5 (slider_range 0 2) dest = (* Source amount))\n";
    int status = 0;
    // An effect of the plug-in picked; the slider clamped to its valid range (0 to 50).
    std::string out = run("drag '" + other + "' '" + marks +
                              "' --effect 1 --param Amount=1e9 --from 1,1"
                              " --to 1,1",
                          &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // no handle at 1,1
    EXPECT_NE(out.find("Amount=50\n"), std::string::npos) << out;
    // The second effect does not read the first one's slider: refused before any drag.
    out = run("drag '" + other + "' '" + marks + "' --effect 2 --param Amount=1 --from 1,1 --to 1,1", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(out, "");
    run("drag '" + other + "' '" + marks + "' --effect 3 --from 1,1 --to 1,1", &status);
    EXPECT_NE(status, 0);
    // A file that is no PNG is refused, and a failed overlay leaves the target as it was.
    std::ofstream(dir + "/not.png") << "not a picture";
    run("widgets '" + marks + "' --in '" + dir + "/not.png' --overlay '" + dir + "/kept.png'", &status);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(std::ifstream(dir + "/kept.png").good());
    std::ofstream(dir + "/kept.png") << "old";
    run("widgets '" + marks + "' --param Nothing=1 --overlay '" + dir + "/kept.png'", &status);
    EXPECT_NE(status, 0);
    std::ifstream kept(dir + "/kept.png");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "old");
}

}  // namespace
