// The README's examples as they stand in README.md: every definition it writes is written, every
// qhost command it shows is run, and each picture a command makes must show its effect: mostly
// opaque, not one flat colour, and unlike the picture it started from. Read at test time, so the
// README and this test cannot drift apart.
#include <cairo.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_environment.h"

namespace {

engine_environment *const env_record = static_cast<engine_environment *>(
    ::testing::AddGlobalTestEnvironment(new engine_environment("corvid-e2e-readme", "enable_update_checks: 0\n")));

struct readme_examples {
    std::map<std::string, std::string> definitions;  // file name -> text
    std::vector<std::string> commands;               // the arguments after qhost
};

// The indented code lines of the README: `cat > NAME <<'DEF'` ... `DEF` blocks and the lines that
// run build/hostsim/qhost (their comments dropped).
readme_examples read_examples(const std::string &readme)
{
    readme_examples ex;
    std::istringstream lines(readme);
    std::string line, open_name;
    const std::string indent = "    ", qhost = "build/hostsim/qhost ";
    while (std::getline(lines, line)) {
        if (line.compare(0, indent.size(), indent) != 0) {
            open_name.clear();
            continue;
        }
        const std::string code = line.substr(indent.size());
        if (!open_name.empty()) {
            if (code == "DEF")
                open_name.clear();
            else
                ex.definitions[open_name] += code + "\n";
        } else if (code.rfind("cat > ", 0) == 0 && code.find(" <<'DEF'") != std::string::npos) {
            open_name = code.substr(6, code.find(' ', 6) - 6);
            ex.definitions[open_name];
        } else if (code.rfind(qhost, 0) == 0) {
            const std::string args = code.substr(qhost.size());
            ex.commands.push_back(args.substr(0, args.find('#')));
        }
    }
    return ex;
}

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

int run_in(const std::string &dir, const std::string &args, std::string &err)
{
    const std::string command =
        "cd '" + dir + "' && '" + QHOST_PROGRAM + "' " + args + " >/dev/null 2>'" + dir + "/stderr'";
    const int status = std::system(command.c_str());
    err = read_file(dir + "/stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture as straight 8-bit A, R, G, B per pixel.
struct picture {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

picture load(const std::string &path)
{
    picture p;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        return p;
    p.width = cairo_image_surface_get_width(s.get());
    p.height = cairo_image_surface_get_height(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const uint8_t *data = cairo_image_surface_get_data(s.get());
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const uint32_t v = *reinterpret_cast<const uint32_t *>(data + (size_t)y * stride + 4 * (size_t)x);
            const uint32_t a = v >> 24;
            uint32_t out = a << 24;
            for (int c = 0; c < 3; c++) {
                const uint32_t pm = (v >> (16 - 8 * c)) & 0xff;
                out |= (a ? std::min(255u, (pm * 255 + a / 2) / a) : 0) << (16 - 8 * c);
            }
            p.argb.push_back(out);
        }
    return p;
}

// An opaque picture unlike the test pattern: rings of colour over a diagonal ramp.
void write_input(const std::string &path)
{
    const int w = 256, h = 192;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    uint8_t *data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double r = std::hypot(x - 90.0, y - 110.0);
            const uint32_t red = (uint32_t)(127.5 + 127.5 * std::sin(r / 9.0));
            const uint32_t green = (uint32_t)((x + y) * 255 / (w + h));
            const uint32_t blue = (x / 32 + y / 32) % 2 ? 220u : 40u;
            *reinterpret_cast<uint32_t *>(data + (size_t)y * stride + 4 * (size_t)x) =
                0xff000000u | red << 16 | green << 8 | blue;
        }
    cairo_surface_mark_dirty(s.get());
    ASSERT_EQ(cairo_surface_write_to_png(s.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

double channel(uint32_t v, int c) { return (double)((v >> (16 - 8 * c)) & 0xff); }

TEST(ReadmeExamples, EveryExampleRunsAndShowsItsEffect)
{
    const readme_examples ex = read_examples(read_file(README_PATH));
    ASSERT_GE(ex.definitions.size(), 2u) << "no definitions found in " << README_PATH;
    ASSERT_FALSE(ex.commands.empty());
    const std::string dir = env_record->made.root + "/readme";
    for (const auto &[name, text] : ex.definitions)
        write_file(dir + "/" + name, text);
    write_input(dir + "/in.png");
    // What a command starts from when it is given no --in: the test pattern, copied.
    write_file(dir + "/copy.txt", "(define Q_Copy (Source) (rgba_ok) dest = (copy Source))\n");
    std::string err;
    ASSERT_EQ(run_in(dir, "render copy.txt --out pattern.png", err), 0) << err;
    const picture pattern = load(dir + "/pattern.png"), input = load(dir + "/in.png");
    ASSERT_EQ(pattern.width, 320);

    std::set<std::string> rendered;
    for (const std::string &args : ex.commands) {
        const std::vector<std::string> w = words(args);
        std::string out;
        bool own_input = false;
        for (size_t i = 0; i + 1 < w.size(); i++) {
            if (w[i] == "--out" || w[i] == "--overlay")
                out = w[i + 1];
            own_input = own_input || w[i] == "--in";
        }
        for (const std::string &word : w)
            if (ex.definitions.count(word) && !out.empty())
                rendered.insert(word);
        std::remove((dir + "/" + out).c_str());
        ASSERT_EQ(run_in(dir, args, err), 0) << "qhost " << args << "\n" << err;
        if (out.empty())
            continue;
        const picture made = load(dir + "/" + out), &from = own_input ? input : pattern;
        ASSERT_EQ(made.width, from.width) << args;
        ASSERT_EQ(made.argb.size(), from.argb.size()) << args;
        size_t opaque = 0, changed = 0;
        double sum = 0, sum2 = 0;
        for (size_t i = 0; i < made.argb.size(); i++) {
            const uint32_t v = made.argb[i];
            opaque += (v >> 24) >= 250;
            double most = 0;
            for (int c = 0; c < 3; c++)
                most = std::max(most, std::fabs(channel(v, c) - channel(from.argb[i], c)));
            changed += most > 8;
            const double luma = 0.3 * channel(v, 0) + 0.59 * channel(v, 1) + 0.11 * channel(v, 2);
            sum += luma;
            sum2 += luma * luma;
        }
        const double n = (double)made.argb.size(), spread = std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
        EXPECT_GE(opaque, made.argb.size() * 9 / 10) << "mostly transparent: qhost " << args;
        EXPECT_GT(spread, 12.0) << "flat: qhost " << args;
        EXPECT_GE(changed, made.argb.size() / 5) << "hardly changed: qhost " << args;
    }
    // Every definition the README writes is rendered by one of its commands.
    for (const auto &[name, text] : ex.definitions)
        EXPECT_TRUE(rendered.count(name)) << name << " is written but never rendered";
}

}  // namespace
