// Frames through the command-line host: the nodes that read an input at another frame place a
// further input where a plain read places it.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/parallel_runs.h"

namespace {

engine_environment *const env_record = add_render_environment("corvid-qhost-frames");

// Under the thread sanitizer each process takes many times as long to start.
#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif
#else
constexpr bool under_thread_sanitizer = false;
#endif

std::string file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string q(const std::string &s) { return "'" + s + "'"; }

struct run_result {
    int code = -1;
    std::string err;
};

// qhost with the arguments (quoted as the shell needs); `tag` names its own standard error file.
run_result qhost(const std::string &args, const std::string &tag)
{
    const std::string err = env_record->made.root + "/" + tag + ".err";
    const std::string command = std::string("'") + QHOST_PROGRAM + "' " + args + " >/dev/null 2>" + q(err);
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0),
            file_bytes(err)};
}

std::string qhost_help(const std::string &subcommand)
{
    const std::string out = env_record->made.root + "/help.out";
    const int status = std::system((std::string("'") + QHOST_PROGRAM + "' " + subcommand + " --help >" + q(out)).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return file_bytes(out);
}

std::string write_definition(const std::string &name, const std::string &text)
{
    const std::string path = env_record->made.root + "/" + name + ".def";
    std::ofstream(path) << text << "\n";
    return path;
}

// An opaque RGBA picture whose every pixel differs from its neighbours: red by column, green by
// row (8 bits, or 16 bits with the same levels), blue `blue`.
void write_picture(const std::string &path, int w, int h, int depth, uint8_t blue)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = (uint32_t)w;
    img.height = (uint32_t)h;
    img.format = depth == 16 ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
    std::vector<uint16_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint16_t *p = &px[((size_t)y * w + x) * 4];
            const int levels[4] = {20 * x + 10, 20 * y + 10, blue, 255};
            for (int c = 0; c < 4; c++)
                p[c] = (uint16_t)(depth == 16 ? levels[c] * 257 : levels[c]);
        }
    std::vector<uint8_t> bytes;
    if (depth == 8)
        for (uint16_t v : px)
            bytes.push_back((uint8_t)v);
    const void *data = depth == 16 ? (const void *)px.data() : (const void *)bytes.data();
    ASSERT_NE(png_image_write_to_file(&img, path.c_str(), 0, data, 0, nullptr), 0) << path;
}

// A written 8-bit file's pixels as RGBA (empty when it cannot be read).
std::vector<uint8_t> read_rgba8(const std::string &path, int *w)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return {};
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr))
        return {};
    *w = (int)img.width;
    return px;
}

// The host profiles as `qhost render --help` lists them.
std::vector<std::string> host_profiles()
{
    const std::string help = qhost_help("render");
    std::istringstream names(help.substr(help.find("host profiles:") + 14));
    std::vector<std::string> profiles;
    for (std::string name; names >> name;)
        profiles.push_back(name);
    return profiles;
}

// ---- a further input read at another frame ------------------------------------------------------

// Every node that reads an input at another frame puts a further input of another size where a
// plain read of it puts it: centred on the first input, the extra pixel of an odd difference
// where the plain read leaves it. Byte for byte, on every host profile at both depths, for a
// picture smaller than the first input across and larger down, and one the other way about.
TEST(QhostFrames, AFurtherInputReadAtAnotherFrameLiesWhereAPlainReadPutsIt)
{
    const std::string dir = env_record->made.root + "/placement";
    std::filesystem::create_directories(dir);
    constexpr int W = 9, H = 7;
    struct matte_shape {
        int w, h;
        int x0, y0;   // where the plain read puts its top left, as the rule gives it
    };
    const std::vector<matte_shape> mattes = {{4, 10, W / 2 - 4 / 2, H / 2 - 10 / 2},
                                             {12, 2, W / 2 - 12 / 2, H / 2 - 2 / 2}};
    auto def = [&](const char *name, const char *dest) {
        return q(write_definition(std::string("placement-") + name,
                                  std::string("(define Q_Frames (Source Matte) (rgba_ok) dest = ") + dest + ")"));
    };
    const std::string plain = def("plain", "Matte");
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"get_frame", def("get_frame", "(get_frame Matte (get_frame_number) 0)")},
        {"get_frame between frames", def("get_frame_interp", "(get_frame Matte (+ (get_frame_number) 0.5) 1)")},
        {"time_warp per pixel", def("time_warp", "(time_warp Matte (max x (get_frame_number)) 0)")},
        {"interlace_get_frames",
         def("interlace", "(interlace_get_frames Matte (get_frame_number) 0 Matte (get_frame_number) 1 0 0)")},
    };
    for (int depth : {8, 16}) {
        write_picture(dir + "/in" + std::to_string(depth) + ".png", W, H, depth, 40);
        for (size_t m = 0; m < mattes.size(); m++)
            write_picture(dir + "/matte" + std::to_string(m) + "-" + std::to_string(depth) + ".png", mattes[m].w,
                          mattes[m].h, depth, 200);
    }
    std::vector<std::string> profiles = host_profiles();
    ASSERT_GE(profiles.size(), 19u);
    // Races are a matter of the engine, not of the host played: under the thread sanitizer two
    // hosts of other kinds stand for all.
    if (under_thread_sanitizer)
        profiles = {"after_effects", "final_cut"};

    struct job {
        std::string what, args, out;
        run_result result;
    };
    std::vector<job> jobs;
    struct check {
        size_t plain, read;
        const matte_shape *matte;
        int depth;
    };
    std::vector<check> checks;
    for (const std::string &profile : profiles)
        for (int depth : {8, 16})
            for (size_t m = 0; m < mattes.size(); m++) {
                const std::string d = std::to_string(depth);
                const std::string tail = " --time 3 --profile " + profile + " --in " + q(dir + "/in" + d + ".png") +
                                         " --param Matte=" + q(dir + "/matte" + std::to_string(m) + "-" + d + ".png") +
                                         " --out ";
                const std::string what = profile + ", " + d + " bits, a " + std::to_string(mattes[m].w) + " x " +
                                         std::to_string(mattes[m].h) + " matte";
                auto add = [&](const std::string &reader, const std::string &definition) {
                    const std::string out = dir + "/" + std::to_string(jobs.size()) + ".png";
                    jobs.push_back({what + ", " + reader, "render " + definition + tail + q(out), out, {}});
                    return jobs.size() - 1;
                };
                const size_t p = add("plain read", plain);
                for (const auto &[reader, definition] : readers)
                    checks.push_back({p, add(reader, definition), &mattes[m], depth});
            }
    run_on_threads(jobs.size(), [&](size_t i) { jobs[i].result = qhost(jobs[i].args, "placement-" + std::to_string(i)); });

    for (const check &k : checks) {
        const job &p = jobs[k.plain], &r = jobs[k.read];
        ASSERT_EQ(p.result.code, 0) << p.what << ": " << p.result.err;
        ASSERT_EQ(r.result.code, 0) << r.what << ": " << r.result.err;
        const std::string plain_bytes = file_bytes(p.out);
        ASSERT_FALSE(plain_bytes.empty()) << p.what;
        EXPECT_TRUE(file_bytes(r.out) == plain_bytes) << r.what << ": not the plain read's picture";
        if (k.depth != 8)
            continue;
        // The plain read itself: the matte's pixel (i, j) at (x0 + i, y0 + j), transparent black
        // beside it.
        int w = 0;
        const std::vector<uint8_t> px = read_rgba8(p.out, &w);
        ASSERT_EQ(px.size(), (size_t)W * H * 4) << p.what;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int i = x - k.matte->x0, j = y - k.matte->y0;
                const bool inside = i >= 0 && i < k.matte->w && j >= 0 && j < k.matte->h;
                const uint8_t *at = &px[((size_t)y * W + x) * 4];
                const std::vector<int> want = inside ? std::vector<int>{20 * i + 10, 20 * j + 10, 200, 255}
                                                     : std::vector<int>{0, 0, 0, 0};
                EXPECT_EQ((std::vector<int>{at[0], at[1], at[2], at[3]}), want)
                    << p.what << " at " << x << "," << y;
            }
    }
}

}  // namespace
