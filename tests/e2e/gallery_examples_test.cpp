// The gallery's examples as they stand in docs/examples/: the scene of docs/gallery/scene.def is
// rendered by the command-line host, then every example over it, at the gallery's size. Each must
// render without a message and change the picture; and the gallery page and its thumbnails must
// list exactly the examples there are. Read at test time, so an example that stops rendering,
// starts warning or is added without its thumbnail fails here.
#include <cairo.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/parallel_runs.h"

namespace {

namespace fs = std::filesystem;

engine_environment *const env_record = add_data_folder_environment("corvid-e2e-gallery");

// The size make-gallery renders at: examples that place things in frame pixels are tuned for it.
constexpr int W = 320, H = 180;

std::vector<std::string> example_names()
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(EXAMPLES_DIR))
        if (entry.path().extension() == ".def")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct run_result {
    int code = -1;
    std::string messages;   // what the render wrote on either stream, less the known trace lines
};

run_result render(const std::string &definition, const std::string &in, const std::string &out)
{
    const std::string log = out + ".log";
    const std::string command = "'" + std::string(QHOST_PROGRAM) + "' render '" + definition + "' --in '" + in +
                                "' --out '" + out + "' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    run_result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        // dir_blur traces the shift limit of every kernel it builds: not a message to the user.
        if (!line.empty() && line.rfind("limit shift to ", 0) != 0)
            r.messages += line + "\n";
    return r;
}

// The picture as 8-bit A, R, G, B words (cairo's premultiplied form: the pictures are opaque).
std::vector<uint32_t> pixels(const std::string &path, int *width, int *height)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    std::vector<uint32_t> out;
    *width = *height = 0;
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        return out;
    *width = cairo_image_surface_get_width(s.get());
    *height = cairo_image_surface_get_height(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const uint8_t *data = cairo_image_surface_get_data(s.get());
    for (int y = 0; y < *height; y++)
        for (int x = 0; x < *width; x++)
            out.push_back(*reinterpret_cast<const uint32_t *>(data + (size_t)y * stride + 4 * (size_t)x));
    return out;
}

// Pixels of which some channel differs by more than 4 of 255.
size_t changed_pixels(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = (int)((a[i] >> shift) & 0xff) - (int)((b[i] >> shift) & 0xff);
            if (d > 4 || d < -4) {
                n++;
                break;
            }
        }
    return n;
}

// A black opaque picture of the gallery's size, for the scene definition to draw over.
void write_blank(const std::string &path)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_write_to_png(s.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

TEST(GalleryExamples, EveryExampleRendersWithoutMessagesAndChangesTheScene)
{
    const std::vector<std::string> names = example_names();
    ASSERT_FALSE(names.empty()) << "no definitions in " << EXAMPLES_DIR;
    const std::string dir = env_record->made.root + "/gallery";
    fs::create_directories(dir);
    write_blank(dir + "/blank.png");
    const run_result scene = render(GALLERY_DIR "/scene.def", dir + "/blank.png", dir + "/scene.png");
    ASSERT_EQ(scene.code, 0) << scene.messages;
    ASSERT_EQ(scene.messages, "");
    int w, h;
    const std::vector<uint32_t> before = pixels(dir + "/scene.png", &w, &h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);

    // Each render is a process of its own; a few at once keep the test short.
    std::vector<run_result> results(names.size());
    run_on_threads(names.size(), [&](size_t i) {
        results[i] = render(std::string(EXAMPLES_DIR) + "/" + names[i] + ".def", dir + "/scene.png",
                            dir + "/" + names[i] + ".png");
    });

    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(results[i].code, 0) << results[i].messages;
        EXPECT_EQ(results[i].messages, "");
        const std::vector<uint32_t> after = pixels(dir + "/" + names[i] + ".png", &w, &h);
        ASSERT_EQ(after.size(), before.size());
        // At least 1% of the picture shows the effect.
        EXPECT_GT(changed_pixels(before, after), before.size() / 100);
    }
}

TEST(GalleryExamples, ThePageAndTheThumbnailsListEveryExample)
{
    const std::vector<std::string> names = example_names();
    const std::string page = read_file(GALLERY_PAGE);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(page.find("(examples/" + name + ".def)"), std::string::npos) << "not on the gallery page";
        EXPECT_TRUE(fs::exists(std::string(GALLERY_DIR) + "/" + name + ".png")) << "no thumbnail";
    }
    for (const auto &entry : fs::directory_iterator(GALLERY_DIR)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".png" && stem != "scene") {
            EXPECT_TRUE(std::binary_search(names.begin(), names.end(), stem)) << "thumbnail without example: " << stem;
        }
    }
}

}  // namespace
