// The README's examples as they stand in README.md: every definition it writes is written, every
// qhost command it shows is run, and each picture a command makes must show its effect: mostly
// opaque, not one flat colour, and unlike the picture it started from; and the custom-effect
// section's commands are run, in a copy of a fresh build tree and in an install moved elsewhere,
// and must make the plug-in file and print the lines it shows. Read at test time, so the README
// and this test cannot drift apart.
#include <cairo.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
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

// The indented code blocks of one section of the README (from its "## " heading to the next), and
// the section's prose with its lines joined.
struct readme_section {
    std::vector<std::vector<std::string>> blocks;
    std::string prose;
};

readme_section section_of(const std::string &readme, const std::string &heading)
{
    readme_section s;
    const size_t start = readme.find("\n## " + heading + "\n");
    if (start == std::string::npos)
        return s;
    const size_t end = readme.find("\n## ", start + 1);
    std::istringstream lines(readme.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    bool in_block = false, after_blank = false;
    for (std::string line; std::getline(lines, line);) {
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        if (line.compare(0, 4, "    ") == 0 && (in_block || after_blank)) {
            if (!in_block)
                s.blocks.emplace_back();
            in_block = true;
            s.blocks.back().push_back(line.substr(4));
        } else if (!blank) {
            in_block = false;
            s.prose += line + " ";
        }
        after_blank = blank;
    }
    return s;
}

// Every `from` in the text, replaced. A prefix placeholder ("P/") is replaced only where a path
// starts: at the start of the text or after a blank or a quote.
std::string replaced(std::string text, const std::string &from, const std::string &to, bool path_start = false)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        if (path_start && at > 0 && std::string(" \"'").find(text[at - 1]) == std::string::npos) {
            at += from.size();
            continue;
        }
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The lines shown that do not stand, whole, among what a run wrote: each must be a line of its
// standard output or its standard error, those of one stream in that stream's order (a terminal
// shows the two interleaved).
std::string lines_not_printed(const std::vector<std::string> &shown, const std::string &out, const std::string &err)
{
    const std::vector<std::string> streams[2] = {lines_of(out), lines_of(err)};
    size_t next[2] = {0, 0};
    std::string missing;
    for (const std::string &line : shown) {
        bool found = false;
        for (int k = 0; k < 2 && !found; k++)
            for (size_t i = next[k]; i < streams[k].size() && !found; i++)
                if (streams[k][i] == line) {
                    next[k] = i + 1;
                    found = true;
                }
        if (!found)
            missing += line + "\n";
    }
    return missing;
}

struct shell_run {
    int code = -1;
    std::string out, err;
};

// Runs the lines as one shell script from `dir`, stopping at the first that fails, with HOME and
// the registry's files given (never the user's own).
shell_run run_script(const std::string &dir, const std::vector<std::string> &lines, const std::string &home,
                     const std::string &machine_hive)
{
    std::string script;
    for (const std::string &line : lines)
        script += line + "\n";
    write_file(dir + "/script.sh", script);
    const std::string command = "cd '" + dir + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                                "/.config' QUORVANE_MACHINE_REGISTRY='" + machine_hive + "' sh -e script.sh >'" + dir +
                                "/script.out' 2>'" + dir + "/script.err'";
    const int status = std::system(command.c_str());
    shell_run r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(dir + "/script.out");
    r.err = read_file(dir + "/script.err");
    return r;
}

// The configuration directory as a fresh build or install has it: the source data folder and
// the template module the build made.
void fresh_configuration(const std::string &to)
{
    namespace fs = std::filesystem;
    fs::create_directories(to);
    fs::copy(CORVID_SOURCE_DATA_DIR, to, fs::copy_options::recursive);
    fs::copy_file(std::string(CORVID_BINARY_DIR) + "/data/CustomAE.tmpl", to + "/CustomAE.tmpl");
}

// The "Custom effects" section, followed as written: its blocks are, in turn, the commands that
// try the effect, those that install it from the build tree, what they print, those that install
// it from an install, and what they print. Run in a copy of a fresh build tree (its programs
// linked to the build's, its configuration directory named by a private registry) and in an
// install of the build's corvid moved after it was made, so that neither the build's own data
// nor any folder outside the test is written.
TEST(ReadmeExamples, TheCustomEffectSectionInstallsTheEffect)
{
    namespace fs = std::filesystem;
    const readme_section section = section_of(read_file(README_PATH), "Custom effects");
    ASSERT_EQ(section.blocks.size(), 5u) << "the section's code blocks are not the five this test knows";
    const std::vector<std::string> &try_it = section.blocks[0], &from_build = section.blocks[1],
                                   &build_printed = section.blocks[2], &from_install = section.blocks[3],
                                   &install_printed = section.blocks[4];
    std::vector<std::string> made;
    const std::regex makes("It makes `([^`]+)`");
    for (std::sregex_iterator m(section.prose.begin(), section.prose.end(), makes), e; m != e; ++m)
        made.push_back((*m)[1]);
    ASSERT_EQ(made.size(), 2u) << "the section does not say which files it makes";

    const std::string dir = env_record->made.root + "/custom-effects", home = dir + "/home";
    const std::string hive = dir + "/machine.ini";
    fs::remove_all(dir);
    fresh_configuration(dir + "/build/data");
    fs::create_directories(dir + "/build/src/installer");
    fs::create_directories(dir + "/build/hostsim");
    fs::create_symlink(CORVID_PROGRAM, dir + "/build/src/installer/corvid");
    fs::create_symlink(QHOST_PROGRAM, dir + "/build/hostsim/qhost");
    fs::create_directories(home);
    write_file(hive, "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + dir + "/build/data\n");
    write_input(dir + "/in.png");

    shell_run r = run_script(dir, try_it, home, hive);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_script(dir, from_build, home, hive);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> shown;
    for (const std::string &line : build_printed)
        shown.push_back(replaced(replaced(line, "$PWD", dir), "$HOME", home));
    EXPECT_EQ(lines_not_printed(shown, r.out, r.err), "") << "it printed:\n" << r.out << r.err;
    const std::string plugin = replaced(made[0], "$HOME", home);
    EXPECT_NE(read_file(plugin).find("Q_Grade"), std::string::npos) << plugin << " not made";

    // An install: made at one place, then moved; no registry names a configuration directory.
    const std::string first = dir + "/first", prefix = dir + "/moved";
    fresh_configuration(first + "/share/QuorvaneAE");
    fs::create_directories(first + "/bin");
    fs::copy_file(CORVID_PROGRAM, first + "/bin/corvid");
    // The engine its plug-ins load, which corvid checks is there.
    fs::create_directories(first + "/lib");
    fs::create_symlink(CORVID_SHARED_LIBRARY, first + "/lib/libcorvid.so");
    fs::rename(first, prefix);
    const std::string no_hive = dir + "/no-machine.ini";
    std::vector<std::string> commands;
    for (const std::string &line : from_install)
        commands.push_back(replaced(line, "P/", prefix + "/", true));
    r = run_script(dir, commands, home, no_hive);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    shown.clear();
    for (const std::string &line : install_printed)
        shown.push_back(replaced(line, "P/", prefix + "/", true));
    EXPECT_EQ(lines_not_printed(shown, r.out, r.err), "") << "it printed:\n" << r.out << r.err;
    const std::string installed = replaced(made[1], "P/", prefix + "/", true);
    EXPECT_NE(read_file(installed).find("Q_Grade"), std::string::npos) << installed << " not made";
    EXPECT_FALSE(fs::exists(first));

    // Without the plug-in folder the last command says what the section quotes, and makes nothing.
    const std::smatch quoted = [&] {
        std::smatch m;
        std::regex_search(section.prose, m, std::regex("\"(ERROR: [^\"]*)\""));
        return m;
    }();
    ASSERT_FALSE(quoted.empty()) << "the section quotes no error";
    fs::remove_all(installed);
    fs::remove(fs::path(installed).parent_path());
    r = run_script(dir, {commands.back()}, home, no_hive);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(replaced(quoted[1], "P/", prefix + "/", true) + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(installed));
}

}  // namespace
