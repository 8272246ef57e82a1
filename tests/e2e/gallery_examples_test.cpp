// The gallery's examples as they stand in docs/examples/: the scene of docs/gallery/scene.def is
// rendered by the command-line host, and every example over the scene's picture as it ships
// (docs/gallery/scene.png), at the gallery's size. Each must render without a message, change the
// picture and give exactly its thumbnail's colours; and the gallery page and its thumbnails must
// list exactly the examples there are. Read at test time, so an example that stops rendering,
// starts warning, draws something else than its thumbnail shows or is added without its
// thumbnail fails here (scripts/make-gallery remakes the thumbnails).
#include <png.h>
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

// The picture as 8-bit R, G, B, A words, straight (not premultiplied); empty when it cannot be read.
std::vector<uint32_t> pixels(const std::string &path, int *width, int *height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> out;
    *width = *height = 0;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    image.format = PNG_FORMAT_RGBA;
    out.resize((size_t)image.width * image.height);
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        out.clear();
        return out;
    }
    *width = (int)image.width;
    *height = (int)image.height;
    return out;
}

// Pixels of which some colour channel differs by more than `tolerance` of 255.
size_t changed_pixels(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int tolerance)
{
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        for (int channel = 0; channel < 3; channel++) {
            const int d = (int)((a[i] >> (8 * channel)) & 0xff) - (int)((b[i] >> (8 * channel)) & 0xff);
            if (d > tolerance || d < -tolerance) {
                n++;
                break;
            }
        }
    return n;
}

// A black opaque 8-bit picture of the gallery's size, for the scene definition to draw over.
void write_blank(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGB;
    const std::vector<uint8_t> black((size_t)W * H * 3, 0);
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, black.data(), 0, nullptr)) << image.message;
}

TEST(GalleryExamples, EveryExampleRendersItsThumbnailOverTheShippedScene)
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
    const std::vector<uint32_t> shipped = pixels(GALLERY_DIR "/scene.png", &w, &h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    // The shipped picture is the scene's: make-gallery renders it at 16 bits and keeps the high
    // byte, where this 8-bit render rounds.
    const std::vector<uint32_t> rendered = pixels(dir + "/scene.png", &w, &h);
    ASSERT_EQ(rendered.size(), shipped.size());
    EXPECT_EQ(changed_pixels(shipped, rendered, 1), 0u);

    // Each render is a process of its own; a few at once keep the test short.
    std::vector<run_result> results(names.size());
    run_on_threads(names.size(), [&](size_t i) {
        results[i] = render(std::string(EXAMPLES_DIR) + "/" + names[i] + ".def", GALLERY_DIR "/scene.png",
                            dir + "/" + names[i] + ".png");
    });

    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(results[i].code, 0) << results[i].messages;
        EXPECT_EQ(results[i].messages, "");
        const std::vector<uint32_t> after = pixels(dir + "/" + names[i] + ".png", &w, &h);
        ASSERT_EQ(after.size(), shipped.size());
        // At least 1% of the picture shows the effect.
        EXPECT_GT(changed_pixels(shipped, after, 4), shipped.size() / 100);
        // The thumbnail is the render's colours, exactly.
        const std::vector<uint32_t> thumbnail = pixels(std::string(GALLERY_DIR) + "/" + names[i] + ".png", &w, &h);
        ASSERT_EQ(thumbnail.size(), after.size()) << "no thumbnail of the gallery's size";
        EXPECT_EQ(changed_pixels(thumbnail, after, 0), 0u) << "scripts/make-gallery remakes the thumbnails";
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
