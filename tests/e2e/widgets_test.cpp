// The command-line host's widget commands: the overlay of an effect whose widgets are of kinds
// not built yet is its render unchanged, a drag over no handle changes no control, and both
// commands take plug-ins of several definitions, clamp controls and refuse bad pictures as the
// render command does.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/engine_environment.h"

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
    const std::string path = env_record->dir + "/Q_Marks.txt";
    std::ofstream(path) << definition;
    return path;
}

std::string run(const std::string &args, int *status)
{
    const std::string command = std::string("'") + QHOST_PROGRAM + "' " + args + " 2>/dev/null";
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    *status = pclose(p);
    return out;
}

using surface_ptr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

surface_ptr load(const std::string &path)
{
    return surface_ptr(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
}

TEST(WidgetCommands, OverlayOfUnbuiltKindsIsTheRender)
{
    const std::string def = write_definition(), dir = env_record->dir;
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
    EXPECT_LE(worst, 1);
}

TEST(WidgetCommands, DragOverNoHandleKeepsTheControls)
{
    const std::string def = write_definition();
    int status = 0;
    const std::string before = run("drag '" + def + "' --widget 0 --from 300,10 --to 300,10", &status);
    ASSERT_EQ(status, 0);
    const std::string after = run("drag '" + def + "' --widget 0 --from 60,180 --to 90,150", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(before.find("Center XY="), std::string::npos) << before;
    EXPECT_EQ(before, after);
    run("drag '" + def + "' --widget 0 --from 60 --to 90,150", &status);
    EXPECT_NE(status, 0);
}

TEST(WidgetCommands, SharePluginsControlsAndPicturesWithRender)
{
    const std::string dir = env_record->dir, marks = write_definition();
    const std::string other = dir + "/Q_Other.txt";
    std::ofstream(other) << "(define Q_Other (Source) amount = 0.5 (slider_range 0 2) dest = (* Source amount))\n";
    int status = 0;
    // The second effect of the plug-in picked; the slider clamped to its valid range (0 to 50).
    std::string out = run("drag '" + other + "' '" + marks + "' --effect 2 --param Amount=1e9 --widget 0 --from 1,1"
                          " --to 1,1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.find("Amount=50\n"), std::string::npos) << out;
    run("drag '" + other + "' '" + marks + "' --effect 3 --widget 0 --from 1,1 --to 1,1", &status);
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
