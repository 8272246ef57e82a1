// Frames through the command-line host: the nodes that read an input at another frame place a
// further input where a plain read places it, and every frame qhost takes renders with values the
// engine can hold (the time nodes saturate; a frame past the layer's end reads its last frame).
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/files.h"
#include "support/qhost_batch.h"
#include "support/sanitizers.h"

namespace {

engine_environment *const env_record = add_render_environment("corvid-qhost-frames");

std::string q(const std::string &s) { return "'" + s + "'"; }

using run_result = qhost_result;

// Each job's qhost command line (arguments quoted as the shell needs) run in a few qhost batch
// processes, their files in a folder named after `tag`; the results go to the jobs.
template <class Job>
void run_jobs(std::vector<Job> &jobs, const std::string &tag)
{
    std::vector<std::string> lines;
    for (const Job &j : jobs)
        lines.push_back(j.args);
    const std::vector<run_result> results = run_qhost_lines(QHOST_PROGRAM, lines, env_record->made.root + "/" + tag);
    for (size_t i = 0; i < jobs.size(); i++)
        jobs[i].result = results[i];
}

std::string qhost_help(const std::string &subcommand)
{
    const std::string out = env_record->made.root + "/help.out";
    const int status = std::system((std::string("'") + QHOST_PROGRAM + "' " + subcommand + " --help >" + q(out)).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_file(out);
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
    run_jobs(jobs, "placement-runs");

    for (const check &k : checks) {
        const job &p = jobs[k.plain], &r = jobs[k.read];
        ASSERT_EQ(p.result.code, 0) << p.what << ": " << p.result.err;
        ASSERT_EQ(r.result.code, 0) << r.what << ": " << r.result.err;
        const std::string plain_bytes = read_file(p.out);
        ASSERT_FALSE(plain_bytes.empty()) << p.what;
        EXPECT_TRUE(read_file(r.out) == plain_bytes) << r.what << ": not the plain read's picture";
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

// ---- every frame qhost takes --------------------------------------------------------------------

// The last frame `qhost render --help` says --time takes.
long last_accepted_frame()
{
    const std::string help = qhost_help("render");
    const size_t at = help.find("\n  --time T");
    const size_t line_end = help.find('\n', at + 1);
    const size_t to = help.find(" to ", at);
    if (at == std::string::npos || to == std::string::npos || to > line_end)
        return -1;
    return std::strtol(help.c_str() + to + 4, nullptr, 10);
}

// The time-dependent nodes render at the first, middle and last frames qhost takes, and at the
// frames around 524288 (past which a frame number no longer fits the engine's numbers): under the
// sanitizers any undefined behaviour ends the run. The frame number saturates, never wraps; a
// frame past the layer's last reads the last, whether the frame is one value or one per pixel.
TEST(QhostFrames, EveryFrameQhostTakesRendersTheTimeNodesInRange)
{
    const std::string dir = env_record->made.root + "/frames";
    std::filesystem::create_directories(dir);
    const long last = last_accepted_frame();
    ASSERT_GE(last, 524288);
    const std::vector<long> frames = {0, 299, 300, last / 2, 524287, 524288, last};
    const std::string in = dir + "/in.png";
    write_picture(in, 12, 9, 8, 90);

    struct node_case {
        const char *name;
        const char *dest;
        bool is_the_picture;   // renders the --in picture itself at every frame
    };
    const std::vector<node_case> cases = {
        {"frame_number", "(v3 (/ (/ (get_frame_number) 1024) 1024) 0 0)", false},
        {"time", "(v3 (/ (get_time) 65536) (get_percent_time) 0)", false},
        {"time_warp", "(time_warp Source (get_frame_number) 0)", true},
        {"time_warp_per_pixel", "(time_warp Source (max x (get_frame_number)) 0)", true},
        {"time_warp_interp", "(time_warp Source (max x (+ (get_frame_number) 0.5)) 1)", true},
        {"get_frame", "(get_frame Source (+ (get_frame_number) -1) 1)", true},
        {"interlace", "(interlace_get_frames Source (get_frame_number) 0 Source (+ (get_frame_number) 1) 1 0 0)", true},
        {"extract_field", "(extract_field (coerce_to_v3 Source) (get_frame_number))", false},
        {"static", "(static3)", false},
        {"noise", "(noise3 4 2 (v2 (get_time) (get_frame_number)) 7)", false},
        {"grain", "(grain (coerce_to_v3 Source) [0.1 0.1 0.1] [0.5 0.5 0.5] [1 1] 0 [0 0 0] 0 3)", false},
        {"zap", "(zap [-0.6 0.3] [0.6 -0.3] 0.1 3 [0.15 0.5] 0.5 [0 1] [1 1] 0.3 [0.5 0.3] (v2 7 (get_frame_number)))",
         false},
    };
    struct job {
        std::string what, args, out;
        run_result result;
    };
    std::vector<job> jobs;
    std::map<std::pair<std::string, long>, size_t> at;
    for (const node_case &c : cases) {
        const std::string def = write_definition(std::string("frames-") + c.name,
                                                 std::string("(define Q_T (Source) (rgba_ok) dest = ") + c.dest + ")");
        for (long f : frames) {
            const std::string out = dir + "/" + c.name + "-" + std::to_string(f) + ".png";
            at[{c.name, f}] = jobs.size();
            jobs.push_back({std::string(c.name) + " at frame " + std::to_string(f),
                            "render " + q(def) + " --in " + q(in) + " --time " + std::to_string(f) + " --out " + q(out),
                            out,
                            {}});
        }
    }
    run_jobs(jobs, "frames-runs");
    for (const job &j : jobs)
        ASSERT_EQ(j.result.code, 0) << j.what << ": " << j.result.err;

    int w = 0;
    const std::vector<uint8_t> picture = read_rgba8(in, &w);
    for (const node_case &c : cases) {
        if (!c.is_the_picture)
            continue;
        for (long f : frames) {
            const job &j = jobs[at[{c.name, f}]];
            EXPECT_EQ(read_rgba8(j.out, &w), picture) << j.what;
        }
    }

    // Red is the frame number over 1048576: it climbs from 0 to just under a half and, past the
    // largest frame number the engine holds, stays there.
    std::map<long, int> red;
    for (long f : frames) {
        const std::vector<uint8_t> px = read_rgba8(jobs[at[{"frame_number", f}]].out, &w);
        ASSERT_FALSE(px.empty());
        red[f] = px[0];
    }
    EXPECT_EQ(red[0], 0);
    EXPECT_NEAR(red[last / 2], last / 2 * 255.0 / 1048576, 1.0);
    EXPECT_NEAR(red[524287], 127.5, 1.0);
    for (size_t i = 1; i < frames.size(); i++)
        EXPECT_LE(red[frames[i - 1]], red[frames[i]]) << "frames " << frames[i - 1] << " and " << frames[i];
    EXPECT_EQ(red[last], red[524287]);
}

}  // namespace
