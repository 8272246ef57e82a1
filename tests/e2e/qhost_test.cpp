// The command-line host as a user runs it: plug-ins of several definition files, the
// configuration directory it finds, PNG files of every colour type and hostile ones, output
// written whole or not at all, and controls set out of their range.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/files.h"
#include "support/parallel_runs.h"
#include "support/qhost_batch.h"
#include "support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

engine_environment *const env_record = new engine_environment(
    "corvid-qhost", "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n");
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);


using run_result = qhost_result;

// Runs qhost with the arguments (already quoted as the shell needs), after `setup` shell
// commands; its exit code and what it wrote. Runs at the same time take `logs` of their own.
run_result qhost(const std::string &args, const std::string &setup = "", const std::string &logs = "std")
{
    return run_qhost(QHOST_PROGRAM, args, env_record->made.root + "/" + logs, setup);
}

std::string q(const std::string &s) { return "'" + s + "'"; }

// The last line of a text, without its line feed.
std::string last_line(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// Runs many qhost command lines (arguments quoted as for qhost()) in a few qhost batch processes;
// their files are named after `logs`.
std::vector<run_result> qhost_lines(const std::vector<std::string> &lines, const std::string &logs)
{
    return run_qhost_lines(QHOST_PROGRAM, lines, env_record->made.root + "/" + logs + "batches");
}

// How spawn_qhost starts qhost: where its standard output and error go ("" for files of the
// test's own, read back), descriptors closed, a file-size limit, a registry of its own.
struct spawn_options {
    std::string out = "", err = "";
    bool out_to_closed_pipe = false;  // a pipe whose reading end is closed
    bool ignore_sigpipe = false;
    std::vector<int> closed = {};
    rlim_t file_limit = RLIM_INFINITY;
    std::string registry = "";  // QUORVANE_MACHINE_REGISTRY
};

// Runs qhost with `args` in a child started as `o` says, SIGXFSZ at its default (what qhost
// does about it is its own); its exit code (128 + the signal's number where a signal ended it)
// and what it wrote to the test's files, named after `logs`.
run_result spawn_qhost(const std::vector<std::string> &args, const spawn_options &o = {},
                       const std::string &logs = "spawned")
{
    const std::string stem = env_record->made.root + "/" + logs;
    const std::string out = o.out.empty() ? stem + ".out" : o.out, err = o.err.empty() ? stem + ".err" : o.err;
    std::remove((stem + ".out").c_str());
    std::remove((stem + ".err").c_str());
    std::vector<std::string> words = {"qhost"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string registry = "QUORVANE_MACHINE_REGISTRY=" + o.registry;
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (o.registry.empty() || std::strncmp(*e, "QUORVANE_MACHINE_REGISTRY=", 26) != 0)
            envp.push_back(*e);
    if (!o.registry.empty())
        envp.push_back(registry.data());
    envp.push_back(nullptr);
    int ends[2] = {-1, -1};
    if (o.out_to_closed_pipe && pipe(ends) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        const int out_fd = o.out_to_closed_pipe ? ends[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0)
            _exit(126);
        for (int fd : {ends[0], ends[1], out_fd, err_fd})
            if (fd > STDERR_FILENO)
                close(fd);
        signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit = {o.file_limit, o.file_limit};
        if (o.file_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
        for (int fd : o.closed)
            close(fd);
        execve(QHOST_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    for (int fd : ends)
        if (fd >= 0)
            close(fd);
    int status = 0;
    run_result r;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    r.out = read_file(stem + ".out");
    r.err = read_file(stem + ".err");
    return r;
}

std::string write_definition(const std::string &name, const std::string &text)
{
    const std::string path = env_record->made.root + "/" + name + ".txt";
    std::ofstream(path) << text << "\n";
    return path;
}

const char *copy_definition = "(define Q_Copy (Source) (rgba_ok) dest = (copy Source))";
const char *invert_definition = "(define Q_Invert (Source) (rgba_ok) dest = (one_minus Source))";

// A PNG as libpng writes it, from rows already in the file's sample layout.
struct png_shape {
    int width, height, bit_depth, color_type;
    std::vector<uint8_t> bytes;                 // packed rows, 16-bit samples big-endian
    bool interlaced = false;
    std::vector<png_color> palette = {};
    std::vector<uint8_t> trns_alpha = {};       // palette transparency
    bool trns_colour = false;                   // colour key of grey or RGB files
    png_color_16 trns_value = {};
    int zlib_level = -1;                        // libpng's default unless 0..9
};

void write_png_file(const std::string &path, const png_shape &s)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    if (s.zlib_level >= 0)
        png_set_compression_level(png, s.zlib_level);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), (int)s.palette.size());
    if (!s.trns_alpha.empty())
        png_set_tRNS(png, info, s.trns_alpha.data(), (int)s.trns_alpha.size(), nullptr);
    if (s.trns_colour)
        png_set_tRNS(png, info, nullptr, 0, &s.trns_value);
    png_write_info(png, info);
    const size_t row_bytes = s.bytes.size() / (size_t)s.height;
    std::vector<png_bytep> rows;
    for (int y = 0; y < s.height; y++)
        rows.push_back(const_cast<png_bytep>(s.bytes.data()) + (size_t)y * row_bytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A written RGBA file as samples (8 or 16 bits each).
struct rgba_image {
    int width = 0, height = 0, depth = 0;
    std::vector<uint16_t> samples;
};

// Reads an open RGBA file; false when it is not one.
bool read_rgba_from(FILE *f, rgba_image &img)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> data;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGBA) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    img.width = (int)png_get_image_width(png, info);
    img.height = (int)png_get_image_height(png, info);
    img.depth = png_get_bit_depth(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    data.resize(row_bytes * (size_t)img.height);
    for (int y = 0; y < img.height; y++)
        png_read_row(png, data.data() + (size_t)y * row_bytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (size_t i = 0; i < data.size(); i += (size_t)img.depth / 8)
        img.samples.push_back(img.depth == 16 ? (uint16_t)(data[i] << 8 | data[i + 1]) : data[i]);
    return true;
}

rgba_image read_rgba(const std::string &path)
{
    rgba_image img;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return img;
    if (!read_rgba_from(f, img))
        img = rgba_image{};
    std::fclose(f);
    return img;
}

// ---- plug-ins of several definitions ---------------------------------------------------------

TEST(QhostPlugin, SeveralDefinitionsPublishAnEffectPopupAndRenderThePickedEffect)
{
    const std::string dir = env_record->made.root;
    const std::string copy = write_definition("Q_Copy", copy_definition);
    const std::string invert = write_definition("Q_Invert", invert_definition);

    run_result r = qhost("params " + q(copy) + " " + q(invert) + " --profile after_effects");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("popup id=1 \"Effect\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("choices=2 items=\"Q Copy|Q Invert\""), std::string::npos) << r.out;

    // The first effect is the plug-in's default; the second is picked by number or by name. Each
    // renders as its definition does alone.
    const std::string both = q(copy) + " " + q(invert);
    struct {
        std::string args, out;
    } renders[] = {
        {both, "first.png"},
        {both + " --effect 2", "second.png"},
        {both + " --effect q_invert", "by_name.png"},
        {q(copy), "copy.png"},
        {q(invert), "invert.png"},
    };
    for (const auto &c : renders)
        ASSERT_EQ(qhost("render " + c.args + " --out " + q(dir + "/" + c.out)).code, 0) << c.args;
    const rgba_image copied = read_rgba(dir + "/copy.png"), inverted = read_rgba(dir + "/invert.png");
    ASSERT_EQ(copied.samples.size(), (size_t)320 * 240 * 4);
    ASSERT_NE(copied.samples, inverted.samples);
    EXPECT_EQ(read_rgba(dir + "/first.png").samples, copied.samples);
    EXPECT_EQ(read_rgba(dir + "/second.png").samples, inverted.samples);
    EXPECT_EQ(read_rgba(dir + "/by_name.png").samples, inverted.samples);

    struct {
        std::string args, message;
    } refused[] = {
        {"--effect 3", "the plug-in has effects 1 to 2"},
        {"--effect 0", "the plug-in has effects 1 to 2"},
        {"--effect Blur", "no such effect (its effects: Q Copy, Q Invert)"},
    };
    for (const auto &c : refused) {
        r = qhost("render " + q(copy) + " " + q(invert) + " " + c.args + " --out " + q(dir + "/x.png"));
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // One definition: only its own effect.
    EXPECT_EQ(qhost("render " + q(copy) + " --effect 1 --out " + q(dir + "/x.png")).code, 0);
    EXPECT_EQ(qhost("render " + q(copy) + " --effect 2 --out " + q(dir + "/x.png")).code, 2);
}

TEST(QhostPlugin, MoreDefinitionsThanAPlugInHoldsAreRefused)
{
    std::string files, last;
    for (int i = 0; i < 50; i++) {
        last = write_definition("Q_Many" + std::to_string(i),
                                "(define Q_Many" + std::to_string(i) + " (Source) (rgba_ok) dest = (copy Source))");
        files += " " + q(last);
        if (i == 48) {
            const run_result r = qhost("params" + files);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.out.find("choices=49"), std::string::npos);
        }
    }
    for (const std::string &command : {std::string("params"), "render --out " + q(env_record->made.root + "/x.png")}) {
        const run_result r = qhost(command + files);
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_NE(r.err.find("50 definition files given; a plug-in holds at most 49"), std::string::npos) << r.err;
    }
}

// Only the first effect's controls, and those shared with it, become host controls. A later
// effect's own control keeps the value its definition gives under every host; --param refuses
// it, saying which value it keeps; a shared one follows the host.
TEST(QhostPlugin, ALaterEffectsOwnControlKeepsItsDefinitionsValue)
{
    const std::string dir = env_record->made.root + "/later-effect";
    fs::create_directories(dir);
    const std::string one =
        write_definition("one", "(define Q_One (Source) (rgba_ok) first = 0.5 dest = (* Source first))");
    const std::string gain =
        write_definition("gain", "(define Q_Gain (Source) (rgba_ok) gain = 0.25 dest = (* Source gain))");
    const std::string both = q(one) + " " + q(gain);

    // An opaque grey picture of each depth; effect 2 gives a quarter of it, alpha too.
    struct depth_case {
        int depth;
        std::vector<uint8_t> grey;         // one sample, big-endian
        std::vector<uint16_t> quarter;     // RGBA of every output pixel
    };
    const depth_case depths[] = {{8, {128}, {32, 32, 32, 63}}, {16, {0x80, 0x00}, {8192, 8192, 8192, 16384}}};
    for (const depth_case &d : depths) {
        png_shape shape{8, 4, d.depth, PNG_COLOR_TYPE_GRAY, {}};
        for (int i = 0; i < 8 * 4; i++)
            shape.bytes.insert(shape.bytes.end(), d.grey.begin(), d.grey.end());
        const std::string grey = dir + "/grey" + std::to_string(d.depth) + ".png";
        write_png_file(grey, shape);
        for (const char *profile : {"after_effects", "premiere"}) {
            const std::string out = dir + "/out.png";
            const run_result r = qhost("render " + both + " --effect 2 --in " + q(grey) + " --out " + q(out) +
                                       " --profile " + profile);
            ASSERT_EQ(r.code, 0) << profile << ": " << r.err;
            const rgba_image img = read_rgba(out);
            ASSERT_EQ(img.samples.size(), (size_t)8 * 4 * 4) << profile;
            for (size_t i = 0; i < img.samples.size(); i++)
                ASSERT_EQ(img.samples[i], d.quarter[i % 4]) << profile << ", " << d.depth << "-bit, sample " << i;
        }
    }

    // Its own controls cannot be set; the first effect's can, as a host sets them.
    const std::string kept = "has no host control (only the first effect's controls and those shared with it are "
                             "published): it keeps the value its definition gives, ";
    // A first effect with controls of the same names: they are its own, not effect 2's. A
    // comment and pop-up items are no "shared" keyword.
    const std::string menu = write_definition(
        "menu", "(define Q_Menu (Source) (rgba_ok) gain = 0.5 mode = 0 (popup x y) dest = (* Source (+ gain mode)))");
    const std::string vector = write_definition(
        "vector", "(define Q_Vector (Source) (rgba_ok)\n"
                  "  gain = 0.25 // (shared): a comment\n"
                  "  offset = [0.1 0.2] spot = [100 100] (screen)\n"
                  "  mode = 0 (popup \"a (shared)\" shared)\n"
                  "  k = (+ gain (+ mode (+ (element_of offset 0) (element_of spot 0)))) dest = (* Source k))");
    const std::string pair = q(menu) + " " + q(vector) + " --effect 2";
    const std::string quoted = q(write_definition(
        "quoted", "(define Q_Quoted (Source) (rgba_ok) mode = 0 (popup \"q\\\"r\\y\x1b\") dest = (* Source mode))"));
    const std::string out = " --out " + q(dir + "/x.png");
    struct {
        std::string args;
        std::string message;   // "" when taken
    } cases[] = {
        {"render " + both + " --effect 2 --param Gain=0.5" + out,
         "the control \"Gain\" of effect 2 (Q Gain) " + kept + "Gain=0.25 (0 to 50, slider 0 to 5)"},
        {"render " + both + " --effect Q_Gain --param gain=0.5" + out, kept + "Gain=0.25 (0 to 50, slider 0 to 5)"},
        {"render " + both + " --param Effect=2 --param Gain=0.5" + out, kept + "Gain=0.25 (0 to 50, slider 0 to 5)"},
        {"widgets " + both + " --effect 2 --param Gain=0.5 --overlay " + q(dir + "/x.png"),
         kept + "Gain=0.25 (0 to 50, slider 0 to 5)"},
        {"drag " + both + " --effect 2 --param Gain=0.5 --from 1,1 --to 2,2",
         kept + "Gain=0.25 (0 to 50, slider 0 to 5)"},
        {"render " + pair + " --param Gain=0.5" + out,
         "\"Gain\" of effect 2 (Q Vector) " + kept + "Gain=0.25 (0 to 50, slider 0 to 5)"},
        {"render " + pair + " --param Mode=2" + out, kept + "Mode=1 (item 1 of 2, \"a (shared)\")"},
        // Its item quoted as qhost params quotes it.
        {"render " + q(menu) + " " + quoted + " --effect 2 --param Mode=1" + out,
         kept + "Mode=1 (item 1 of 1, \"q\\\"r\\\\y\\x1b\")"},
        {"render " + pair + " --param Offset_Y=1" + out, kept + "Offset_Y=0.199997"},
        {"render " + pair + " --param Spot_XY=1,1" + out, kept + "Spot_XY=44.44443,190.6173 (layer pixels)"},
        // Not a control of effect 2: the host's controls it can set are listed, not the first
        // effect's, which effect 2 does not read.
        {"render " + pair + " --param Nope=1" + out,
         "the definition has no control named \"Nope\" (its controls: Effect)"},
        {"render " + both + " --effect 1 --param Gain=0.5" + out,
         "no control named \"Gain\" (its controls: Effect, First); effect 2 (Q Gain) has one of that name"},
        {"render " + both + " --effect 2 --param First=0.5" + out,
         "the control \"First\" belongs to effect 1 (Q One): the selected effect 2 (Q Gain) does not read it"},
    };
    for (const auto &c : cases) {
        const run_result r = qhost(c.args);
        EXPECT_EQ(r.code, c.message.empty() ? 0 : 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }

    // A control both effects share by name is the first effect's control, and effect 2 follows it.
    const std::string shared_one = write_definition(
        "shared_one", "(define Q_One (Source) (rgba_ok) first = 0.5 gain = 0.25 (shared) dest = (* Source (* first gain)))");
    const std::string shared_gain =
        write_definition("shared_gain", "(define Q_Gain (Source) (rgba_ok) gain = 0.25 (shared) dest = (* Source gain))");
    const std::string grey = q(dir + "/grey8.png");
    for (const char *param : {"", " --param Gain=0.5"}) {
        const run_result r = qhost("render " + q(shared_one) + " " + q(shared_gain) + " --effect 2 --in " + grey + param +
                                   " --out " + q(dir + "/shared.png"));
        ASSERT_EQ(r.code, 0) << param << ": " << r.err;
        const rgba_image img = read_rgba(dir + "/shared.png");
        ASSERT_FALSE(img.samples.empty());
        EXPECT_EQ(img.samples[0], *param ? 64 : 32) << param;
    }
}

// qhost takes each effect's controls, the host control each reads and the effects' names from
// the engine's own reading of the plug-in, not from the definition texts: a keyword whose
// argument is the word "shared", a shared name too long to share, variants of one effect that
// take one pop-up item, a comment naming another effect, names that differ only in "_", and a
// control named like the effect pop-up.
TEST(QhostPlugin, ControlsAndEffectsAreTheEnginesReading)
{
    const std::string dir = env_record->made.root + "/engine-reading";
    fs::create_directories(dir);
    png_shape shape{8, 4, 8, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(8 * 4, 128)};
    write_png_file(dir + "/grey.png", shape);
    const auto def = [](const std::string &file, const std::string &text) {
        return q(write_definition("reading_" + file, text));
    };
    // An effect giving its gain times the grey.
    const auto gain_effect = [](const std::string &name, const std::string &value, const std::string &list) {
        return "(define " + name + " (Source) (rgba_ok) gain = " + value + " " + list + " dest = (* Source gain))";
    };
    const std::string kept = "has no host control (only the first effect's controls and those shared with it are "
                             "published): it keeps the value its definition gives, ";
    struct run_case {
        std::string args;
        std::string message;  // "" when taken
        int red = -1;         // the red sample of the render over the grey, when checked
    };
    std::vector<run_case> cases;

    // "shared" as the argument of another keyword shares nothing.
    const char *arguments[] = {"page shared",
                               "page_open shared",
                               "doc_group_name shared",
                               "button shared",
                               "widget center_radius.radius name shared",
                               "widget center_radius.radius use_wenable shared"};
    for (size_t i = 0; i < std::size(arguments); i++) {
        const std::string list = "(" + std::string(arguments[i]) + ")", n = std::to_string(i);
        const std::string files =
            def("a" + n, gain_effect("Q_A", "1", list)) + " " + def("b" + n, gain_effect("Q_B", "0.25", list));
        cases.push_back({files + " --effect 2 --param Gain=0.5",
                         "\"Gain\" of effect 2 (Q B) " + kept + "Gain=0.25 (0 to 50, slider 0 to 5)"});
        cases.push_back({files + " --effect 2", "", 32});
    }

    // A shared name of 64 characters is not shared (the engine says so): by its published name,
    // cut at 31 characters, or in full, effect 2's control is refused.
    const std::string long_name(64, 'l');
    const std::string long_files =
        def("long_a",
            "(define Q_A (Source) (rgba_ok) " + long_name + " = 1 (shared) dest = (* Source " + long_name + "))") +
        " " +
        def("long_b",
            "(define Q_B (Source) (rgba_ok) " + long_name + " = 0.25 (shared) dest = (* Source " + long_name + "))");
    const std::string published_long = "L" + std::string(30, 'l');
    cases.push_back({long_files + " --effect 2 --param " + published_long + "=0.5", kept + published_long + "=0.25"});
    cases.push_back({long_files + " --effect 2 --param " + long_name + "=0.5", kept + published_long + "=0.25"});
    cases.push_back({long_files + " --param " + published_long + "=0.5", "", 64});

    // Two variants of Q_V (the second takes a matte) are one pop-up item: Q_W is effect 2.
    const std::string variants = def("var1", gain_effect("Q_V", "1", "")) + " " +
        def("var2b", "(define Q_V (Source Matte) (rgba_ok) gain = 1 dest = (* Source gain))") + " " +
        def("var3", "(define Q_W (Source) (rgba_ok) w = 0.25 dest = (* Source w))");
    cases.push_back({variants + " --effect 2 --param W=0.5", "\"W\" of effect 2 (Q W) " + kept + "W=0.25"});
    cases.push_back({variants + " --effect 2 --param Gain=0.5",
                     "the control \"Gain\" belongs to effect 1 (Q V): the selected effect 2 (Q W) does not read it"});
    cases.push_back({variants + " --effect Q_W", "", 32});
    cases.push_back({variants + " --effect 3", "the plug-in has effects 1 to 2"});
    cases.push_back({variants + " --effect 1 --param Gain=0.5", "", 64});

    // A comment is no definition.
    const std::string commented =
        def("commented", "// (define Q_Old (Source) dest = Source)\n" + gain_effect("Q_Real", "0.25", ""));
    cases.push_back({commented + " --effect Q_Real", "", 32});
    cases.push_back({commented + " --effect Q_Old", "the plug-in has no such effect (its effects: Q Real)"});

    // Q_AB and QA_B: each by its own name; a name that fits both loosely is refused.
    const std::string alike =
        def("q_ab", gain_effect("Q_AB", "0.5", "")) + " " + def("qa_b", gain_effect("QA_B", "0.25", ""));
    cases.push_back({alike + " --effect QA_B", "", 32});
    cases.push_back({alike + " --effect 'QA B'", "", 32});
    cases.push_back({alike + " --effect Q_AB", "", 64});
    // Letter case is set aside, as the engine compares effect names; "_" and blanks are not.
    cases.push_back({alike + " --effect qa_b", "", 32});
    cases.push_back({alike + " --effect q_ab", "", 64});
    cases.push_back({alike + " --effect qab", "--effect \"qab\": the name fits more than one effect (Q AB, QA B)"});

    // Q_AB and Q_A_B ("Q A B"): --effect and the effect pop-up's text name them by one rule, the
    // exact name before a loose one, which must fit one effect.
    const std::string apart =
        def("q_ab_2", gain_effect("Q_AB", "0.5", "")) + " " + def("q_a_b", gain_effect("Q_A_B", "0.25", ""));
    // Their numbers are whole numbers in digits alone, alike for both.
    const struct {
        std::string way, several, unwhole;
    } ways[] = {{"--effect ", "--effect \"qab\": the name fits more than one effect (Q AB, Q A B); give the one meant",
                 ": an effect's number is a whole number in digits alone (the plug-in has effects 1 to 2)"},
                {"--param Effect=", "pop-up Effect: \"qab\" fits more than one item (1 (Q AB), 2 (Q A B))",
                 "pop-up Effect: an item's number is a whole number in digits alone (items 1 to 2), got "}};
    for (const auto &w : ways) {
        for (const char *name : {"'Q A B'", "Q_A_B", "q_a_b", "'q a b'", "2"})
            cases.push_back({apart + " " + w.way + name, "", 32});
        for (const char *name : {"'Q AB'", "Q_AB", "q_ab", "1"})
            cases.push_back({apart + " " + w.way + name, "", 64});
        cases.push_back({apart + " " + w.way + "qab", w.several});
        // A sign is no digit.
        for (const char *number : {"1.5", "2.0", "2e0", "1.0", "-0.5", "+2", "-1", "-0"})
            cases.push_back({apart + " " + w.way + number, w.unwhole});
    }

    // A pop-up control's items by the same rule, letter case kept but in the loose match; the
    // expression gets the item's position from 0, a quarter of the grey each.
    const std::string modes =
        def("modes", "(define Q_Mode (Source) (rgba_ok)\n"
                     "  mode = 1 (popup Soft Hard \"Very hard\" AB A_B) dest = (* Source (* mode 0.25)))");
    const struct {
        const char *value;
        int red;
        const char *refused;
    } items[] = {
        {"'A B'", 128, ""}, {"A_B", 128, ""}, {"AB", 96, ""},       {"Very_hard", 64, ""},
        {"'very hard'", 64, ""}, {"soft", 0, ""},  {"Soft", 0, ""},      {"2", 32, ""},
        {"ab", -1, "pop-up Mode: \"ab\" fits more than one item (4 (AB), 5 (A B)); give the one meant"},
        {"a_b_", -1, "fits more than one item (4 (AB), 5 (A B))"},
        {"Firm", -1, "pop-up Mode has no item \"Firm\" (its items: Soft, Hard, Very hard, AB, A B)"},
        {"'F\"i\\rm'", -1, "pop-up Mode has no item \"F\\\"i\\\\rm\" (its items:"},
        {"2.5", -1, "pop-up Mode: an item's number is a whole number in digits alone (items 1 to 5), got \"2.5\""},
        {"2.0", -1, "an item's number is a whole number in digits alone"},
        {"2e0", -1, "an item's number is a whole number in digits alone"},
        {"+2", -1, "pop-up Mode: an item's number is a whole number in digits alone (items 1 to 5), got \"+2\""},
        {"-1", -1, "an item's number is a whole number in digits alone (items 1 to 5), got \"-1\""},
        {"-0", -1, "an item's number is a whole number in digits alone (items 1 to 5), got \"-0\""},
    };
    for (const auto &item : items)
        cases.push_back({modes + " --param Mode=" + item.value, item.refused, item.red});

    // An input named like the effect pop-up: a number or an effect's name picks the effect, any
    // other value is the input's picture.
    const std::string grey_file = q(dir + "/grey.png");
    const std::string input_named = def("plain_first", gain_effect("Q_G", "0.5", "")) + " " +
        def("effect_input", "(define Q_In (Source Effect) (rgba_ok) dest = (* Effect 0.25))");
    cases.push_back({input_named + " --param Effect=2 --param Effect=" + grey_file, "", 32});
    cases.push_back({input_named + " --param Effect=" + grey_file + " --param Effect=q_in", "", 32});
    cases.push_back({input_named + " --effect 2 --param Effect=" + grey_file, "", 32});
    cases.push_back({input_named + " --param Effect=1", "", 64});
    cases.push_back({input_named + " --param Effect=" + grey_file,
                     "--param Effect=" + dir + "/grey.png: effect 1 (Q G) takes no input Effect (its inputs: Source)"});

    // The first effect's control "effect" is set by its name, not the effect pop-up ("Effect").
    const std::string popup_named =
        def("effect_named", "(define Q_E (Source) (rgba_ok) effect = 0.25 dest = (* Source effect))") + " " +
        def("second_effect", gain_effect("Q_F", "1", ""));
    cases.push_back({popup_named + " --param Effect=0.5", "", 64});
    cases.push_back({popup_named + " --effect 2", "", 128});

    // A name as the definition writes it before another control's published name: of `gain` and
    // `Gain`, both published "Gain", each is set by its own name.
    const std::string twice =
        def("gain_twice", "(define Q_Twice (Source) (rgba_ok) gain = 0.25 Gain = 0.5 dest = (* Source (+ gain Gain)))");
    cases.push_back({twice, "", 96});
    cases.push_back({twice + " --param Gain=0", "", 32});
    cases.push_back({twice + " --param gain=0", "", 64});
    cases.push_back(
        {twice + " --param GAIN=0", "--param GAIN=0: the name fits more than one control of effect 1 (Q Twice)"});

    for (const run_case &c : cases) {
        const std::string out = dir + "/out.png";
        std::filesystem::remove(out);
        const run_result r = qhost("render " + c.args + " --in " + q(dir + "/grey.png") + " --out " + q(out));
        EXPECT_EQ(r.code, c.message.empty() ? 0 : 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find("note:"), std::string::npos) << c.args << ": " << r.err;
        if (c.red >= 0) {
            const rgba_image img = read_rgba(out);
            ASSERT_FALSE(img.samples.empty()) << c.args;
            EXPECT_EQ(img.samples[0], c.red) << c.args;
        }
    }
}

// A later effect's own controls have no host controls, yet take their values as host controls
// would give them the defaults: the effect renders as effect 2 byte for byte as it does alone.
TEST(QhostPlugin, ALaterEffectRendersAsItDoesAlone)
{
    const std::string dir = env_record->made.root + "/later-alone";
    fs::create_directories(dir);
    const std::string plain =
        write_definition("plain", "(define Q_Plain (Source) (rgba_ok) k = 0.5 dest = (* Source k))");
    const std::string kinds[] = {
        write_definition("percent", "(define Q_Pct (Source) (rgba_ok) gain = 25 (percent) dest = (* Source gain))"),
        write_definition("point", "(define Q_Spot (Source) (rgba_ok)\n"
                                  "  centre = [250 200] (screen widget center_radius.center)\n"
                                  "  light = (clamp (big_mult (- 0.35 (dist xy (screen_to_norm centre))) 5) 0.15 1)\n"
                                  "  dest = (* Source light))"),
    };
    for (const std::string &kind : kinds)
        for (const char *profile : {"after_effects", "final_cut"}) {
            const std::string alone = dir + "/alone.png", later = dir + "/later.png";
            const std::string tail = std::string(" --profile ") + profile + " --out ";
            run_result r = qhost("render " + q(kind) + tail + q(alone));
            ASSERT_EQ(r.code, 0) << kind << " " << profile << ": " << r.err;
            r = qhost("render " + q(plain) + " " + q(kind) + " --effect 2" + tail + q(later));
            ASSERT_EQ(r.code, 0) << kind << " " << profile << ": " << r.err;
            const std::string bytes = read_file(alone);
            ASSERT_FALSE(bytes.empty());
            EXPECT_TRUE(bytes == read_file(later)) << kind << " " << profile;
        }
}

// The host profiles a table of renders plays: every one qhost knows. Races are a matter of the
// engine, not of the host played: under the thread sanitizer two hosts of other kinds stand for
// all (the other builds run the table on every one). Empty when qhost lists fewer than it has.
std::vector<std::string> table_profiles()
{
    if (under_thread_sanitizer)
        return {"after_effects", "final_cut"};
    std::vector<std::string> profiles;
    const std::string help = qhost("render --help").out;
    std::istringstream names(help.substr(help.find("host profiles:") + 14));
    for (std::string name; names >> name;)
        profiles.push_back(name);
    if (profiles.size() < 19)
        profiles.clear();
    return profiles;
}

// Writes dir/NAME.def holding the text; its path, quoted for the shell.
std::string definition_file(const std::string &dir, const std::string &name, const std::string &text)
{
    const std::string path = dir + "/" + name + ".def";
    std::ofstream(path) << text << "\n";
    return q(path);
}

// Effect names and pop-up items holding "|" (the separator of the host's list of a pop-up's
// items), quotes, backslashes, blanks and "_": --effect, the effect pop-up and a pop-up control
// name each as the engine holds it, never by a piece of the host's list (which an item holding
// "|" splits and a long one cuts short), so that no text picks another effect or item or hands
// the engine an item past the pop-up's count; a text naming none is refused, listing them as the
// engine has them, and qhost params shows the item so.
TEST(QhostPlugin, EffectsAndItemsAreNamedAsTheEngineHoldsThem)
{
    const std::string dir = env_record->made.root + "/named-whole";
    fs::create_directories(dir);
    write_png_file(dir + "/grey.png", {8, 4, 8, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(8 * 4, 128)});
    const auto def = [&dir](const std::string &file, const std::string &text) {
        return definition_file(dir, file, text);
    };
    // An effect giving its gain times the grey.
    const auto gain_effect = [](const std::string &name, const std::string &value) {
        return "(define " + name + " (Source) (rgba_ok) gain = " + value + " dest = (* Source gain))";
    };
    const std::string piped = def("pipe_ab", gain_effect("Q_A|B", "0.5")) + " " +
        def("pipe_def", gain_effect("Q_D\\E,F", "0.75")) + " " + def("pipe_c", gain_effect("Q_C", "0.25"));
    // The expression gets the item's position from 0, an eighth of the grey each.
    const std::string modes = def("pipe_items",
                                  "(define Q_Pipes (Source) (rgba_ok)\n"
                                  "  mode = 0 (popup first \"c|d\" last \"say \\\"hi\\\"\" \"back\\slash\" a_b)\n"
                                  "  dest = (* Source (* mode 0.125)))");
    // Twelve items of 99 characters, a sixteenth of the grey each: the host's list of them is cut
    // short within the tenth.
    std::string long_items;
    for (int k = 10; k < 22; k++)
        long_items += " item" + std::to_string(k) + std::string(93, 'x');
    const std::string long_list =
        def("long_items",
            "(define Q_Long (Source) (rgba_ok) mode = 0 (popup" + long_items + ") dest = (* Source (* mode 0.0625)))");
    const std::string effects = "\"Q A|B\", \"Q D\\\\E,F\", Q C)",
                      items = "(its items: first, \"c|d\", last, \"say \\\"hi\\\"\", back\\\\slash, a b)";
    const struct {
        std::string command, args;
        int red;           // the red sample of the render over the grey; -1 for a refusal (exit 2)
        std::string said;  // what the refusal says, or the line qhost params shows
    } cases[] = {
        {"render", piped + " --effect 'Q A|B'", 64, ""},
        {"render", piped + " --param 'Effect=q_a|b'", 64, ""},
        {"render", piped + " --effect 'Q_D\\E,F'", 96, ""},
        {"render", piped + " --param 'Effect=Q D\\E,F'", 96, ""},
        {"render", piped + " --param Effect=Q_C", 32, ""},
        {"render", piped + " --effect Q_C", 32, ""},
        {"render", piped + " --param Effect=3", 32, ""},
        {"render", piped + " --param Effect=B", -1, "pop-up Effect has no item \"B\" (its items: " + effects},
        {"render", piped + " --param Effect=A", -1, "pop-up Effect has no item \"A\" (its items: " + effects},
        {"render", piped + " --effect B", -1,
         "--effect \"B\": the plug-in has no such effect (its effects: " + effects},
        {"render", piped + " --effect 'Q A'", -1,
         "--effect \"Q A\": the plug-in has no such effect (its effects: " + effects},
        {"params", piped + " --effect 2", -1, "Effect=2 (item 2 of 3, \"Q D\\\\E,F\")"},
        {"render", modes + " --param Mode=last", 32, ""},
        {"render", modes + " --param 'Mode=c|d'", 16, ""},
        {"render", modes + " --param 'Mode=say \"hi\"'", 48, ""},
        {"render", modes + " --param 'Mode=back\\slash'", 64, ""},
        {"render", modes + " --param Mode=a_b", 80, ""},
        {"render", modes + " --param 'Mode=a b'", 80, ""},
        {"render", modes + " --param Mode=3", 32, ""},
        {"render", modes + " --param Mode=6", 80, ""},
        {"render", modes + " --param Mode=c", -1, "pop-up Mode has no item \"c\" " + items},
        {"render", modes + " --param Mode=d", -1, "pop-up Mode has no item \"d\" " + items},
        {"render", modes + " --param 'Mode=first|c'", -1, "pop-up Mode has no item \"first|c\" " + items},
        {"render", modes + " --param Mode=Gauss", -1, "pop-up Mode has no item \"Gauss\" " + items},
        {"params", modes + " --param 'Mode=c|d'", -1, "Mode=2 (item 2 of 6, \"c|d\")"},
        {"params", modes + " --param 'Mode=back\\slash'", -1, "Mode=5 (item 5 of 6, \"back\\\\slash\")"},
        {"render", long_list + " --param Mode=item21" + std::string(93, 'x'), 88, ""},
        {"params", long_list + " --param Mode=12", -1,
         "Mode=12 (item 12 of 12, \"item21" + std::string(93, 'x') + "\")"},
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::size(cases); i++)
        lines.push_back(cases[i].command + " " + cases[i].args + " --in " + q(dir + "/grey.png") +
                        (cases[i].command == "render" ? " --out " + q(dir + "/" + std::to_string(i) + ".png") : ""));
    const std::vector<run_result> results = qhost_lines(lines, "named-whole");
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &c = cases[i];
        const run_result &r = results[i];
        if (c.command == "params") {
            EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
            EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << ": " << r.out;
            continue;
        }
        EXPECT_EQ(r.code, c.red < 0 ? 2 : 0) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find("note:"), std::string::npos) << c.args << ": " << r.err;
        if (c.red >= 0) {
            const rgba_image img = read_rgba(dir + "/" + std::to_string(i) + ".png");
            EXPECT_EQ(img.samples.empty() ? -1 : img.samples[0], c.red) << c.args;
        }
    }
}

// An 8-bit 12 x 6 RGB picture of one colour: an input of another size than the tables' sources.
void write_flat_picture(const std::string &path, const std::vector<uint8_t> &rgb)
{
    png_shape p{12, 6, 8, PNG_COLOR_TYPE_RGB, {}};
    for (int i = 0; i < 12 * 6; i++)
        p.bytes.insert(p.bytes.end(), rgb.begin(), rgb.end());
    write_png_file(path, p);
}

// A case of the tables that pick an effect of a plug-in: the picture is the effect's alone with
// the same pictures, or the run exits with `code`, says `message` and writes nothing.
struct picked_case {
    std::string args;       // after "render": the plug-in's definitions, the effect picked, its inputs
    std::string alone;      // the effect alone with the same inputs ("" when refused)
    int code = 0;
    std::string message = "";
};

// One case as one host rendered it at one depth.
struct picked_outcome {
    const picked_case *c;
    std::string what;  // the host, depth and arguments, for failure messages
    run_result result;
    rgba_image picture;  // what the picked effect rendered, when it rendered
};

// Renders every case, and the effects alone that they match (each once), over a 16 x 8 8-bit and
// 16-bit source written in `dir` on every table host; checks what every case promises and gives
// back each outcome for the table's own checks.
std::vector<picked_outcome> render_picked_against_alone(const std::string &dir, const std::vector<picked_case> &cases,
                                                        const std::string &prefix)
{
    write_png_file(dir + "/src8.png", {16, 8, 8, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(16 * 8 * 3, 40)});
    write_png_file(dir + "/src16.png", {16, 8, 16, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(16 * 8 * 6, 40)});
    const std::vector<std::string> profiles = table_profiles();
    EXPECT_FALSE(profiles.empty());
    struct job {
        std::string args, out;
        run_result result;
    };
    std::vector<job> jobs;
    std::map<std::string, size_t> alone_jobs;
    struct check {
        const picked_case *c;
        std::string what;
        size_t picked, alone;
    };
    std::vector<check> checks;
    for (const std::string &profile : profiles)
        for (const char *source : {"src8", "src16"}) {
            const std::string tail = " --in " + q(dir + "/" + source + ".png") + " --profile " + profile + " --out ";
            for (const picked_case &c : cases) {
                const std::string stem = dir + "/" + std::to_string(jobs.size());
                jobs.push_back({"render " + c.args + tail + q(stem + ".png"), stem + ".png", {}});
                check k{&c, profile + " " + source + ": " + c.args, jobs.size() - 1, 0};
                if (!c.alone.empty()) {
                    auto [at, made] = alone_jobs.emplace(c.alone + tail, jobs.size());
                    if (made)
                        jobs.push_back({"render " + c.alone + tail + q(stem + "-alone.png"), stem + "-alone.png", {}});
                    k.alone = at->second;
                }
                checks.push_back(k);
            }
        }
    std::vector<std::string> lines;
    for (const job &j : jobs)
        lines.push_back(j.args);
    const std::vector<run_result> results = qhost_lines(lines, prefix);
    for (size_t i = 0; i < jobs.size(); i++)
        jobs[i].result = results[i];
    std::vector<picked_outcome> outcomes;
    for (const check &k : checks) {
        picked_outcome o{k.c, k.what, jobs[k.picked].result, {}};
        EXPECT_EQ(o.result.code, k.c->code) << k.what << ": " << o.result.err;
        if (o.result.code != k.c->code)
            continue;
        if (k.c->code) {
            EXPECT_NE(o.result.err.find(k.c->message), std::string::npos) << k.what << ": " << o.result.err;
            EXPECT_FALSE(fs::exists(jobs[k.picked].out)) << k.what;
        } else {
            const run_result &alone = jobs[k.alone].result;
            EXPECT_EQ(alone.code, 0) << k.what << ": " << alone.err;
            o.picture = read_rgba(jobs[k.picked].out);
            EXPECT_EQ(o.picture.samples.size(), (size_t)16 * 8 * 4) << k.what;
            EXPECT_EQ(o.picture.samples, read_rgba(jobs[k.alone].out).samples) << k.what;
        }
        outcomes.push_back(std::move(o));
    }
    return outcomes;
}

// An effect's further inputs are given pictures as a host connects layers; the engine picks the
// effect (and the variant of it) from the pop-up and the inputs given. The picked effect renders
// as it does alone with the same inputs, on every host and at both depths; where the inputs given
// do not choose it, nothing is written: never another effect's picture.
TEST(QhostInputs, ThePickedEffectRendersWithItsInputsAsAloneOrNotAtAll)
{
    const std::string dir = env_record->made.root + "/inputs";
    fs::create_directories(dir);
    const auto def = [&dir](const std::string &file, const std::string &text) { return definition_file(dir, file, text); };
    // Each draws a colour of its own from the inputs it reads.
    const std::string red = def("red", "(define Q_Red (Source) (rgba_ok) dest = (v4 1 0 0 1))"),
                      blue = def("blue", "(define Q_Blue (Source) (rgba_ok) dest = (v4 0 0 1 1))"),
                      mix = def("mix",
                                "(define Q_Mix (Source Matte) (rgba_ok) dest = (v4 0 (element_of Matte 0) 0.5 1))"),
                      two = def("two",
                                "(define Q_Two (Source Matte Other) (rgba_ok)\n"
                                "  dest = (v4 (element_of Other 1) (element_of Matte 0) 0 1))"),
                      v1 = def("v1", "(define Q_V (Source) (rgba_ok) dest = (v4 0 0.25 1 1))"),
                      v2 = def("v2", "(define Q_V (Source Matte) (rgba_ok) dest = (v4 0 (element_of Matte 0) 1 1))"),
                      v3 = def("v3", "(define Q_V (Source Matte Other) (rgba_ok)\n"
                                     "  dest = (v4 (element_of Other 1) (element_of Matte 0) 1 1))"),
                      w = def("w", "(define Q_W (Source) (rgba_ok) dest = (v4 1 1 0 1))"),
                      self_matte = def("self", "(define Q_Self (Source Matte) (rgba_ok default_input_self 1)\n"
                                               "  dest = (v4 0 (element_of Matte 0) 0 1))");
    // An 8-bit input of another size than the sources.
    write_flat_picture(dir + "/input.png", {100, 150, 200});
    const std::string matte = " --param Matte=" + q(dir + "/input.png"),
                      other = " --param Other=" + q(dir + "/input.png");

    struct input_case {
        std::string plugin, args;
        std::string alone;  // the same effect alone with the same inputs: the picture must match it
        int code = 0;       // else the exit code, with nothing written
        std::string message = "";
        int green = -1;  // the 8-bit picture's green in the middle, where the input given lies
    };
    const std::string red_mix = red + " " + mix, three = blue + " " + mix + " " + two,
                      variants = v1 + " " + v2 + " " + w, mix_two = mix + " " + two,
                      red_forms = red + " " + v1 + " " + v3;
    const std::string needs_matte = "effect 2 (Q Mix) needs the input Matte, which was not given: give it a picture "
                                    "with --param Matte=FILE.png (without it the engine renders effect 1 ";
    const input_case cases[] = {
        // Two effects of other inputs.
        {red_mix, "--effect 1", red},
        {red_mix, "--effect 2", "", 1, needs_matte + "(Q Red) in its place); no picture was written"},
        {red_mix, "--effect Q_Mix", "", 1, needs_matte + "(Q Red)"},
        {red_mix, "--effect 2" + matte, mix + matte, 0, "", 100},
        {red_mix, matte + " --param Effect=2", mix + matte, 0, "", 100},
        {red_mix, "--effect 1" + matte, "", 2, "effect 1 (Q Red) takes no input Matte (its inputs: Source)"},
        // The first effect without its input: the engine keeps it, and it renders as it does alone.
        {mix + " " + red, "--effect 1", mix},
        // Three effects: the picked one or nothing, never the first.
        {three, "--effect 2", "", 1, needs_matte + "(Q Blue) in its place)"},
        {three, "--effect 2" + matte, mix + matte},
        {three, "--effect 3" + matte, "", 1, "effect 3 (Q Two) needs the input Other, which was not given"},
        {three, "--effect 3", "", 1,
         "effect 3 (Q Two) needs the inputs Matte, Other, which were not given: give each a picture with "
         "--param Matte=FILE.png --param Other=FILE.png"},
        {three, "--effect 3" + other + matte, two + matte + other, 0, "", 100},
        {three, "--effect 1" + other, "", 2, "effect 1 (Q Blue) takes no input Other"},
        // A variant pair of one name: the inputs given choose the variant.
        {variants, "--effect 1", v1, 0, "", 64},
        {variants, "--effect 1" + matte, v2 + matte, 0, "", 100},
        {variants, "--effect Q_W", w},
        {variants, "--effect 2" + matte, "", 2, "effect 2 (Q W) takes no input Matte"},
        // A lone effect renders without its further input, as it always has.
        {mix, "", mix},
        // Matte, which every effect takes, counts as given: Other alone chooses the second.
        {mix_two, "--effect 2", "", 1,
         "effect 2 (Q Two) needs the input Other, which was not given: give it a picture with --param Other=FILE.png "
         "(without it the engine renders effect 1 (Q Mix) in its place); no picture was written"},
        {mix_two, "--effect 2" + other, two + other, 0, "", 0},
        // A picture that only a form wanting more takes: leaving it out chooses another form.
        {red_forms, "--effect 2" + other, "", 1,
         "the pictures given choose no form of effect 2 (Q V): leave out the picture given to Other, for its form "
         "taking Source; or give Matte a picture with --param Matte=FILE.png, for its form taking Source, Matte, "
         "Other (as given, the engine renders effect 1 (Q Red) in its place); no picture was written"},
        {red_forms, "--effect 2", v1, 0, "", 64},
        {red_forms, "--effect 2" + other + matte, v3 + matte + other, 0, "", 100},
        // An input the first effect has default to its own layer counts as connected, given or not:
        // no picture chooses the effect that does not take it.
        {self_matte + " " + red, "--effect 2", "", 1,
         "whatever pictures are given, the engine chooses no form of effect 2 (Q Red): Matte defaults to the layer "
         "the effect is applied to, so counts as connected whether given a picture or not, and none of its forms "
         "takes it (its inputs: Source); the engine renders effect 1 (Q Self) in its place; no picture was written"},
    };
    std::vector<picked_case> picked;
    for (const input_case &c : cases)
        picked.push_back({c.plugin + " " + c.args, c.alone, c.code, c.message});
    for (const picked_outcome &o : render_picked_against_alone(dir, picked, "inputs-")) {
        const int green = cases[o.c - picked.data()].green;
        if (green >= 0 && o.picture.depth == 8 && !o.picture.samples.empty()) {
            EXPECT_EQ(o.picture.samples[(4 * 16 + 8) * 4 + 1], green) << o.what;
        }
    }
}

// Each effect reads its inputs by name, whatever order the plug-in's effects list them in (a frame
// read too): forms of one name, unrelated effects, four inputs and a name too long to be stored
// among them. Each
// effect picked with every set of the pictures renders as its form does alone with the same
// pictures, on every host and at both depths, or, where the inputs given choose no form of it,
// as the engine says: wrong use for an input no form takes, no picture where another effect
// would render, and the first effect without the pictures its form does not read (with a note).
TEST(QhostInputs, EachEffectReadsItsInputsByNameInAnyOrder)
{
    const std::string dir = env_record->made.root + "/inputs-by-name";
    fs::create_directories(dir);
    struct form {
        std::string file;                 // the definition alone, quoted
        int item;                         // its effect pop-up item in the plug-in, from 1
        std::vector<std::string> inputs;  // the further inputs it reads, as given to --param
    };
    const auto def = [&dir](const std::string &file, const std::string &text) { return definition_file(dir, file, text); };
    // Each writes the channels of its inputs where another order would show other pictures.
    const form f1{def("f1", "(define Q_F (Source Key) (rgba_ok) dest = (v4 0.25 (element_of Key 1) 0 1))"), 1,
                  {"Key"}},
        f2{def("f2", "(define Q_F (Source Matte Key) (rgba_ok)\n"
                     "  dest = (v4 (element_of Matte 0) (element_of Key 1) 0.75 1))"),
           1, {"Matte", "Key"}},
        k{def("k", "(define Q_K (Source Key) (rgba_ok) dest = (v3_to_v4 (coerce_to_v3 Key) 1))"), 1, {"Key"}},
        mk{def("mk", "(define Q_MK (Source Matte Key) (rgba_ok)\n"
                     "  dest = (v4 (element_of (get_frame Matte (get_frame_number) 0) 0) (element_of Key 1)\n"
                     "    (element_of Matte 3) 1))"),
           2, {"Matte", "Key"}},
        a{def("a", "(define Q_A (Source Matte Key Other) (rgba_ok)\n"
                   "  dest = (v4 (element_of Matte 0) (element_of Key 1) (element_of Other 2) 1))"),
          1, {"Matte", "Key", "Other"}},
        b{def("b", "(define Q_B (Source OTHER key Matte) (rgba_ok)\n"
                   "  dest = (v4 (element_of OTHER 2) (element_of Matte 0) (element_of key 1) 1))"),
          2, {"Other", "Key", "Matte"}},
        n{def("n", "(define Q_N (Source Abcdefghijkl Key) (rgba_ok)\n"
                   "  dest = (v4 (element_of Key 1) (element_of _image2 0) (element_of _image2 3) 1))"),
          1, {"Key"}},
        m{def("m", "(define Q_M (Source Matte Key) (rgba_ok)\n"
                   "  dest = (v4 (element_of Matte 0) (element_of Key 1) 0.5 1))"),
          2, {"Matte", "Key"}},
        // The first input is the layer applied to, whatever its name: another effect's further
        // input of that name is not it.
        x{def("x", "(define Q_X (Source Key) (rgba_ok)\n"
                   "  dest = (v4 (element_of Source 0) (element_of Key 1) 0.1 1))"),
          1, {"Key"}},
        y{def("y", "(define Q_Y (Key Source) (rgba_ok)\n"
                   "  dest = (v4 (element_of Source 0) (element_of Key 1) 0.2 1))"),
          2, {"Source"}};
    // The plug-ins: their forms in file order (the first is the one a new instance selects).
    const std::vector<std::vector<form>> plugins = {{f1, f2}, {k, mk}, {a, b}, {n, m}, {x, y}};

    // Pictures of odd size differences from the sources, each of colours of its own.
    const std::map<std::string, std::vector<uint8_t>> colours = {
        {"Matte", {100, 10, 20, 255}}, {"Key", {30, 150, 40, 128}}, {"Other", {50, 60, 200, 255}},
        {"Source", {220, 90, 70, 255}}};
    const std::map<std::string, std::pair<int, int>> sizes = {
        {"Matte", {11, 5}}, {"Key", {9, 7}}, {"Other", {14, 3}}, {"Source", {13, 6}}};
    for (const auto &[name, colour] : colours) {
        png_shape p{sizes.at(name).first, sizes.at(name).second, 8, PNG_COLOR_TYPE_RGBA, {}};
        for (int i = 0; i < p.width * p.height; i++)
            p.bytes.insert(p.bytes.end(), colour.begin(), colour.end());
        write_png_file(dir + "/" + name + ".png", p);
    }
    const auto given = [&dir](const std::vector<std::string> &names) {
        std::string args;
        for (const std::string &name : names)
            args += " --param " + name + "=" + q(dir + "/" + name + ".png");
        return args;
    };
    const auto has = [](const std::vector<std::string> &set, const std::string &name) {
        return std::find(set.begin(), set.end(), name) != set.end();
    };

    struct input_case {
        std::string args;   // the plug-in, the effect picked and the pictures
        std::string alone;  // the form that renders alone with the pictures it reads ("" when none)
        int code = 0;
        bool note = false;  // a picture given is not read by the form that renders
    };
    std::vector<input_case> cases;
    for (const std::vector<form> &plugin : plugins) {
        std::string files;
        std::vector<std::string> names, required = plugin[0].inputs;
        for (const form &f : plugin) {
            files += " " + f.file;
            for (const std::string &i : f.inputs)
                if (!has(names, i))
                    names.push_back(i);
            std::vector<std::string> both;
            for (const std::string &i : required)
                if (has(f.inputs, i))
                    both.push_back(i);
            required = both;
        }
        for (int item = 1; item <= plugin.back().item; item++)
            for (unsigned subset = 0; subset < (1u << names.size()); subset++) {
                std::vector<std::string> pictures, counted = required;
                for (size_t i = 0; i < names.size(); i++)
                    if (subset & (1u << i)) {
                        pictures.push_back(names[i]);
                        if (!has(counted, names[i]))
                            counted.push_back(names[i]);
                    }
                input_case c{files + " --effect " + std::to_string(item) + given(pictures), "", 0};
                const form *fits = nullptr;
                bool taken = true;
                for (const std::string &p : pictures) {
                    bool any = false;
                    for (const form &f : plugin)
                        any = any || (f.item == item && has(f.inputs, p));
                    taken = taken && any;
                }
                for (const form &f : plugin)
                    if (!fits && f.item == item && f.inputs.size() == counted.size() &&
                        std::all_of(counted.begin(), counted.end(), [&](const std::string &i) { return has(f.inputs, i); }))
                        fits = &f;
                if (!taken) {
                    c.code = 2;
                } else if (fits) {
                    c.alone = fits->file + given(pictures);
                } else if (item == 1) {
                    std::vector<std::string> read;
                    for (const std::string &p : pictures)
                        if (has(plugin[0].inputs, p))
                            read.push_back(p);
                    c.alone = plugin[0].file + given(read);
                    c.note = read.size() < pictures.size();
                } else {
                    c.code = 1;
                }
                cases.push_back(c);
            }
    }

    std::vector<picked_case> picked;
    for (const input_case &c : cases)
        picked.push_back({c.args, c.alone, c.code});
    for (const picked_outcome &o : render_picked_against_alone(dir, picked, "by-name-")) {
        if (!o.c->code) {
            EXPECT_EQ(o.result.err.find("is not read") != std::string::npos, cases[o.c - picked.data()].note)
                << o.what << ": " << o.result.err;
        }
    }
}

// A plug-in takes four input names: past them an effect's input gets no layer control, which the
// engine reports once. Picking an effect that takes such an input is refused (exit 1, no picture)
// by render and widgets, since the input could only read as empty; the other effects render. A
// picture that the form rendering does not read gets a note.
TEST(QhostInputs, AnInputWithoutALayerControlIsRefusedAndAPictureNotReadIsNoted)
{
    const std::string dir = env_record->made.root + "/unplaced-inputs";
    fs::create_directories(dir);
    const auto def = [&dir](const std::string &file, const std::string &text) { return definition_file(dir, file, text); };
    const std::string full = def("a", "(define Q_A (Source M1 M2 M3) (rgba_ok) dest = (v4 0.25 0 0 1))") + " " +
        def("b", "(define Q_B (Source M4 M1) (rgba_ok) dest = (v3_to_v4 (coerce_to_v3 M1) 1))") + " " +
        def("c", "(define Q_C (Source M5) (rgba_ok) dest = (v3_to_v4 (coerce_to_v3 M5) 1))");
    const std::string forms = def("v1", "(define Q_V (Source) (rgba_ok) dest = (v4 0 0.25 1 1))") + " " +
        def("v2", "(define Q_V (Source Matte) (rgba_ok) dest = (v4 0 0.5 1 1))") + " " +
        def("v3", "(define Q_V (Source Matte Key) (rgba_ok) dest = (v4 0 0.75 1 1))");
    write_png_file(dir + "/pic.png", {6, 4, 8, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(6 * 4 * 3, 200)});
    const std::string pic = q(dir + "/pic.png");
    const std::string limit = "which got no layer control: a plug-in takes at most four input names, and this "
                              "one's are Source, M1, M2, M3; ";
    struct unplaced_case {
        std::string args;
        int code;
        std::string message;  // on standard error
        int green = -1;       // of the picture written
    };
    const unplaced_case cases[] = {
        {"render " + full + " --effect 1", 0, "Too many input names", 0},
        {"render " + full + " --effect 2 --param M1=" + pic, 1,
         "effect 2 (Q B) takes the input M4, " + limit + "no picture was written"},
        {"render " + full + " --effect 3", 1, "effect 3 (Q C) takes the input M5, " + limit + "no picture was written"},
        {"widgets " + full + " --effect Q_C", 1, "effect 3 (Q C) takes the input M5, " + limit + "no overlay was written"},
        // A picture given to such an input is refused as the pick is, before any is read.
        {"render " + full + " --effect 2 --param M4=" + pic, 1,
         "effect 2 (Q B) takes the input M4, " + limit.substr(0, limit.size() - 2) + "\n"},
        {"widgets " + full + " --effect 3 --param m_5=" + pic, 1,
         "effect 3 (Q C) takes the input M5, " + limit.substr(0, limit.size() - 2) + "\n"},
        // And when another effect is picked: the picture could not be read by any.
        {"render " + full + " --effect 3 --param M4=" + pic, 1,
         "effect 2 (Q B) takes the input M4, " + limit + "the picked effect 3 (Q C) does not take it\n"},
        {"render " + full + " --effect 1 --param m_4=" + pic, 1,
         "effect 2 (Q B) takes the input M4, " + limit + "the picked effect 1 (Q A) does not take it\n"},
        // Only Key: no form takes it alone, and the first renders without it.
        {"render " + forms + " --param Key=" + pic, 0,
         "qhost render: note: the picture given to Key is not read: no form of effect 1 (Q V) takes the inputs "
         "given, and the one that renders takes Source\n",
         64},
        {"render " + forms + " --param Key=" + pic + " --param Matte=" + pic, 0, "", 192},
    };
    for (const char *profile : {"after_effects", "final_cut"})
        for (const unplaced_case &c : cases) {
            const std::string out = dir + "/out.png";
            fs::remove(out);
            const bool widgets = c.args.rfind("widgets", 0) == 0;
            const std::string what = c.args + " (" + profile + ")";
            const run_result r = qhost(c.args + " --in " + pic + (widgets ? " --overlay " : " --profile " +
                                       std::string(profile) + " --out ") + q(out));
            EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
            // The engine says so once, however many effects name inputs past the four.
            const size_t said = r.err.find("Too many input names");
            EXPECT_EQ(said == std::string::npos ? said : r.err.find("Too many input names", said + 1), std::string::npos)
                << what << ": " << r.err;
            EXPECT_EQ(fs::exists(out), c.code == 0) << what;
            if (c.message.empty()) {
                EXPECT_EQ(r.err.find("note:"), std::string::npos) << what << ": " << r.err;
            }
            if (c.green >= 0) {
                const rgba_image img = read_rgba(out);
                ASSERT_FALSE(img.samples.empty()) << what;
                EXPECT_EQ(img.samples[1], c.green) << what;
            }
        }
}

// The first input is the layer the effect is applied to, whatever its name: named like an input
// the engine treats in a way of its own (a matte, a mask, a kernel, a depth ...), it still spans
// the picture. Alone, and as the first effect of a plug-in whose later effect is picked (taking the
// same further input; or, for Matte, one of the first's name), with the further input's picture
// (smaller than the layer) and without, each picture is the one of the same effect with its first
// input named Source, on every host and at both depths.
TEST(QhostInputs, TheLayerShapesTheOutputWhateverItsName)
{
    const std::string dir = env_record->made.root + "/layer-names";
    fs::create_directories(dir);
    const auto def = [&dir](const std::string &file, const std::string &text) { return definition_file(dir, file, text); };
    write_flat_picture(dir + "/picture.png", {200, 150, 100});
    const std::string key = " --param Key=" + q(dir + "/picture.png");
    // Reads its layer and its further input, each into a channel of its own.
    const auto first_effect = [&def](const std::string &name) {
        return def("first-" + name, "(define Q_L (" + name + " Key) (set_alpha_to_one)\n  dest = (v3 (element_of " +
                                        name + " 1) 0.25 (element_of Key 0)))");
    };
    const std::string source = first_effect("Source"),
                      later = def("later", "(define Q_P (Source Key) (set_alpha_to_one)\n"
                                           "  dest = (v3 (element_of Source 1) 0.75 (element_of Key 2)))");
    std::vector<picked_case> picked;
    for (const std::string name : {"Matte", "Mask", "Normals", "Kernel", "Bumps", "Centers", "Displace", "Match",
                                   "DepthA"}) {
        const std::string first = first_effect(name);
        for (const std::string &pictures : {std::string(), key}) {
            picked.push_back({first + pictures, source + pictures});
            picked.push_back({first + " " + later + " --effect 2" + pictures, later + pictures});
        }
    }
    // A later effect's further input named like the first effect's layer keeps the rule of its name.
    const std::string by_name = def("by-name", "(define Q_B (Source Matte) (set_alpha_to_one)\n"
                                               "  dest = (v3 (element_of Source 1) 1 (element_of Matte 0)))"),
                      matte = " --param Matte=" + q(dir + "/picture.png");
    picked.push_back({first_effect("Matte") + " " + by_name + " --effect 2" + matte, by_name + matte});
    render_picked_against_alone(dir, picked, "layer-names-");
}

// Forms of one effect (one name, other inputs) are one pop-up item. `share_all` and `shared` on any
// form share the name with every effect, a shared name is one control however many forms hold
// it, and the form picked renders as it does alone with the same inputs and control values, on
// every host and at both depths. A form whose controls are named otherwise than its first form's,
// or are of another kind, would read that form's values by position: it is refused, with the
// engine's message and nothing written.
TEST(QhostForms, EachFormRendersAsAloneOrIsRefused)
{
    const std::string dir = env_record->made.root + "/forms";
    fs::create_directories(dir);
    const auto def = [&dir](const std::string &file, const std::string &text) { return definition_file(dir, file, text); };
    write_flat_picture(dir + "/input.png", {100, 150, 200});
    const std::string matte = " --param Matte=" + q(dir + "/input.png"), key = " --param Key=" + q(dir + "/input.png"),
                      gain = " --param Gain=0.75";

    struct form_case {
        std::string plugin, args;
        std::string alone;  // the form alone, with its arguments: the picture must match it
        std::string message = "";  // else the refusal (exit 1, nothing written)
    };
    std::vector<form_case> cases;

    // Every effect has `gain` (the first effect's is published as Gain); `share_all` stands in one
    // definition, each in turn: the effect's first form, a later form, another effect.
    for (int holder = 0; holder < 4; holder++) {
        const auto mods = [holder](int i) { return std::string(i == holder ? "(rgba_ok share_all)" : "(rgba_ok)"); };
        const std::string n = "-share-all-" + std::to_string(holder);
        const std::string a = def("a" + n, "(define Q_A (Source Matte) " + mods(0) +
                                               " gain = 0.5 dest = (v4 gain 0 0 1))"),
                          b = def("b" + n, "(define Q_B (Source Matte) " + mods(1) +
                                               " gain = 0.5 dest = (v4 gain (element_of Matte 0) 0 1))"),
                          c1 = def("c1" + n, "(define Q_C (Source Matte) " + mods(2) +
                                                 " gain = 0.5 dest = (v4 0 gain (element_of Matte 1) 1))"),
                          c2 = def("c2" + n, "(define Q_C (Source) " + mods(3) + " gain = 0.5 dest = (v4 0 gain 1 1))");
        const std::string plugin = a + " " + b + " " + c1 + " " + c2;
        cases.push_back({plugin, "--effect 2" + matte + gain, b + matte + gain});
        cases.push_back({plugin, "--effect Q_C" + gain, c2 + gain});
        if (holder == 3) {
            cases.push_back({plugin, "--effect 3" + matte + gain, c1 + matte + gain});
            cases.push_back({plugin, "--effect 1" + matte + gain, a + matte + gain});
        }
    }

    // Forms of other controls: the later form would read `zz` for its `gain`.
    const std::string b1 = def("b1", "(define Q_A (Source) (rgba_ok) gain = 0.5 dest = (v4 gain 0 0 1))"),
                      b2 = def("b2", "(define Q_B (Source) (rgba_ok) zz = 0.3 dest = (v4 zz 0 1 1))"),
                      b3 = def("b3", "(define Q_B (Source Matte) (rgba_ok) gain = 0.25 dest = (v4 gain 1 0 1))");
    const std::string differ = b1 + " " + b2 + " " + b3;
    cases.push_back({differ, "--effect 2", b2});
    cases.push_back({differ, "--effect 2" + matte, "",
                     "effect 2 (Q B) would render its form taking Source, Matte with the controls of its first form, "
                     "by position, as the engine said: \"Q B(Q B): param 0 name mismatch in effects which should only "
                     "differ in optional inputs: gain in effect 2 vs zz in 1\""});
    cases.push_back({differ, "--effect 1" + gain, b1 + gain});
    // Forms of one control name but other kinds: the later form would read the first's value as
    // its own kind: a slider as an angle, a point's position as plain numbers or plain numbers as
    // a position, a pop-up's item number as an item of another list (a host keeps the number alone).
    // Two lists are named apart whatever their items hold and however far into a long list they
    // differ (qhost shows the engine's words with their backslashes doubled).
    std::string many, many_later;  // 25 items, 225 characters quoted: the later differs in its 21st
    for (int k = 10; k < 35; k++) {
        many += " item" + std::to_string(k);
        many_later += " item" + std::to_string(k) + (k == 30 ? "z" : "");
    }
    const struct {
        std::string first, later;
        std::string kinds;  // how the engine names them, the later first; "" where they agree
    } kinds[] = {
        {"0.5", "45 (angle)", "an angle in effect 1 and a slider in 0"},
        {"0.5", "50 (percent)", "a percent in effect 1 and a slider in 0"},
        {"0.5", "1 (popup a b c)", "a pop-up of 3 items \"a\" \"b\" \"c\" in effect 1 and a slider in 0"},
        {"0.5", "1 (boolean)", "a check box in effect 1 and a slider in 0"},
        {"0.5", "[1 0 0] (color)", "a colour in effect 1 and a slider in 0"},
        {"[0.5 0.25]", "[360 243] (screen)", "a screen point (screen) in effect 1 and a vector of 2 sliders in 0"},
        {"[360 243] (screen)", "[0.5 0.25]", "a vector of 2 sliders in effect 1 and a screen point (screen) in 0"},
        {"1 (popup a b c)", "1 (popup a c b)",
         "a pop-up of 3 items \"a\" \"c\" \"b\" in effect 1 and a pop-up of 3 items \"a\" \"b\" \"c\" in 0"},
        {"1 (popup a b c)", "1 (popup a b)",
         "a pop-up of 2 items \"a\" \"b\" in effect 1 and a pop-up of 3 items \"a\" \"b\" \"c\" in 0"},
        {"1 (popup \"x|\" \"\\\"\")", "1 (popup \"\\\"x\" \"|\")",
         "a pop-up of 2 items \"\\\"x\" \"|\" in effect 1 and a pop-up of 2 items \"x|\" \"\\\"\" in 0"},
        {"1 (popup" + many + ")", "1 (popup" + many_later + ")",
         "a pop-up of 25 items, from item 21: \"item30z\" \"item31\" \"item32\" \"item33\" \"item34\" in effect 1 and "
         "a pop-up of 25 items, from item 21: \"item30\" \"item31\" \"item32\" \"item33\" \"item34\" in 0"},
        {"1 (popup a b c)", "1 (popup a b c)", ""},
    };
    for (const auto &k : kinds) {
        const auto form = [&](const char *file, const char *inputs, const std::string &control) {
            return def(file + std::to_string(cases.size()),
                       std::string("(define Q_K (") + inputs + ") (rgba_ok) gain = " + control +
                           " dest = (v4 (* (element_of gain 0) 0.4) 1 0 1))");
        };
        const std::string first = form("k1-", "Source", k.first), later = form("k2-", "Source Matte", k.later);
        if (k.kinds.empty()) {
            cases.push_back({first + " " + later, "--effect 1" + matte, later + matte});
            continue;
        }
        cases.push_back({first + " " + later, "--effect 1" + matte, "",
                         std::string("param 0 kind mismatch in effects which should only differ in optional "
                                     "inputs: gain is ") + k.kinds});
        cases.push_back({first + " " + later, "--effect 1", first});
    }

    // A shared name held by later forms past their first form's controls, one of them marking it.
    const std::string s1 = def("s1", "(define Q_A (Source) (rgba_ok) gain = 0.5 (shared) dest = (v4 gain 0 0 1))"),
                      t1 = def("t1", "(define Q_B (Source) (rgba_ok) a = 0.25 dest = (v4 a 0 1 1))"),
                      t2 = def("t2", "(define Q_B (Source Matte) (rgba_ok) a = 0.25 gain = 0.5 (shared)\n"
                                     "  dest = (v4 gain a (element_of Matte 0) 1))"),
                      t3 = def("t3", "(define Q_B (Source Matte Key) (rgba_ok) a = 0.25 gain = 0.5\n"
                                     "  dest = (v4 gain a (element_of Key 2) 1))");
    const std::string shared = s1 + " " + t1 + " " + t2 + " " + t3;
    cases.push_back({shared, "--effect 2" + matte + gain, t2 + matte + gain});
    cases.push_back({shared, "--effect 2" + matte + key + gain, t3 + matte + key + gain});
    cases.push_back({shared, "--effect 2" + gain, t1});
    cases.push_back({shared, "--effect 1" + gain, s1 + gain});

    std::vector<picked_case> picked;
    for (const form_case &c : cases)
        picked.push_back({c.plugin + " " + c.args, c.alone, c.message.empty() ? 0 : 1, c.message});
    render_picked_against_alone(dir, picked, "forms-");
}

// ---- many command lines in one process ---------------------------------------------------------

// qhost batch runs its lines as qhost command lines against one engine: each line's exit code,
// output and picture are what a qhost of its own gives; a line it cannot split, a batch in a batch
// and a line playing another host than the batch's are wrong use, and the lines after them run.
// A plug-in the engine refuses with a fatal message, set up again after the last was set down,
// leaves the process standing.
TEST(QhostBatch, EachLineDoesWhatItsOwnQhostDoes)
{
    const std::string dir = env_record->made.root + "/batch";
    fs::create_directories(dir + "/out");
    fs::create_directories(dir + "/a folder");
    const std::string copy = write_definition("batch-copy", copy_definition);
    fs::copy_file(copy, dir + "/a folder/copy.def");
    const std::string glow = write_definition("batch-glow", "(define Q_Glow (Source) (rgba_ok) dest = Source)"),
                      glow_again = write_definition("batch-GLOW", "(define Q_GLOW (Source) (rgba_ok) dest = Source)");
    const std::string alone = dir + "/alone.png";
    ASSERT_EQ(qhost("render " + q(copy) + " --out " + q(alone)).code, 0);
    const std::string fatal = "[Quorvane Plug-ins Fatal Error] Fatal Error: Q GLOW: effect already in effect table";
    struct line_case {
        std::string line;
        int code;          // -1: passed over (no files)
        std::string said;  // on the line's standard error
        std::string picture = "";  // written, and the same bytes as alone.png
    };
    const std::vector<line_case> cases = {
        {"render " + q(copy) + " --out " + q(dir + "/1.png"), 0, "", dir + "/1.png"},
        {"", -1, ""},
        {"   # render nothing", -1, ""},
        {"params " + q(glow) + " " + q(glow_again), 1, fatal},
        {"render \"" + dir + "/a folder/copy.def\" --out " + dir + "/a\\ folder/2.png", 0, "", dir + "/a folder/2.png"},
        {"params " + q(glow) + " " + q(glow_again), 1, fatal},
        {"render " + q(dir + "/missing.def") + " --out " + q(dir + "/3.png"), 1, "cannot read definition file"},
        {"render " + q(copy) + " --bad", 2, "unknown option \"--bad\""},
        {"render 'copy.def", 2, "qhost batch: line 9: a ' is not closed"},
        {"batch a b", 2, "qhost batch: line 10 is a batch itself"},
        {"render " + q(copy) + " --profile final_cut --out " + q(dir + "/4.png"), 2,
         "plays the host final_cut, but this batch's engine plays after_effects"},
        {"version", 0, ""},
        {"render " + q(copy) + " --out " + q(dir + std::string("/5\0.png", 7)), 2, "line 13: it holds a NUL byte"},
        // A backslash at a line's end is dropped: it adds no character and no word.
        {"render " + q(copy) + " --out " + q(dir + "/6.png") + " \\", 0, "", dir + "/6.png"},
        {"render " + q(copy) + " --out " + dir + "/7.png\\", 0, "", dir + "/7.png"},
        {"  \\", -1, ""},
        {"version \\\r", 0, ""},
    };
    std::string text, listing;
    for (size_t i = 0; i < cases.size(); i++) {
        text += cases[i].line + "\n";
        if (cases[i].code >= 0)
            listing += std::to_string(i + 1) + " " + std::to_string(cases[i].code) + "\n";
    }
    write_file(dir + "/commands.txt", text);
    const run_result r = qhost("batch " + q(dir + "/commands.txt") + " " + q(dir + "/out"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < cases.size(); i++) {
        const line_case &c = cases[i];
        const std::string stem = dir + "/out/" + std::to_string(i + 1);
        EXPECT_EQ(fs::exists(stem + ".err"), c.code >= 0) << c.line;
        if (c.code < 0)
            continue;
        const std::string err = read_file(stem + ".err");
        EXPECT_NE(err.find(c.said), std::string::npos) << c.line << ": " << err;
        if (c.said.empty()) {
            EXPECT_EQ(err, "") << c.line;
        }
        if (!c.picture.empty()) {
            EXPECT_TRUE(read_file(c.picture) == read_file(alone)) << c.line;
        }
    }
    EXPECT_EQ(read_file(dir + "/out/12.out"), qhost("version").out);
    EXPECT_EQ(read_file(dir + "/out/17.out"), qhost("version").out);

    // The batch's own arguments.
    const std::vector<std::pair<std::string, int>> wrong = {
        {"batch " + q(dir + "/commands.txt"), 2},
        {"batch " + q(dir + "/commands.txt") + " " + q(dir + "/out") + " more", 2},
        {"batch --fast " + q(dir + "/out"), 2},
        {"batch " + q(dir + "/none.txt") + " " + q(dir + "/out"), 1},
        {"batch " + q(dir + "/commands.txt") + " " + q(dir + "/no-folder"), 1},
        {"batch " + q(dir + "/out") + " " + q(dir + "/out"), 1},
        {"batch '' " + q(dir + "/out"), 2},
        {"batch " + q(dir + "/commands.txt") + " ''", 2},
    };
    for (const auto &[args, code] : wrong) {
        const run_result w = qhost(args);
        EXPECT_EQ(w.code, code) << args << ": " << w.err;
        EXPECT_EQ(w.out, "") << args;
    }
}

// A batch's engine keeps its count of messages shown, as a host's does: past five in a minute it
// shows no more, and a line's answer says how many were not shown and names the error log that
// holds them, as a render of its own past five would; it points at the messages above only where
// the line showed some.
TEST(QhostBatch, ALinePastFiveMessagesSaysWhereTheRestWent)
{
    const std::string dir = env_record->made.root + "/batch-past-five";
    fs::create_directories(dir + "/out");
    const std::string twice = write_definition(
        "batch-TW2", "(define Q_TW2 (Source) (rgba_ok) dest = (+ (time_warp x 2 0) (time_warp y 2 0)))");
    const std::string unread = write_definition("batch-unread", "(define Q_U (Source) (rgba_ok) dest = (blurr x))");
    const std::string log = env_record->made.config + "/q_error_log.txt";
    const std::string errors = "qhost render: the engine reported 2 errors during the render (see above",
                      written = "; the picture was written as a host would show it";
    const auto held = [&](int n) {
        return "; " + std::to_string(n) + (n == 1 ? " message was" : " messages were") +
            " not shown, past five a minute or from a worker thread: " + (n == 1 ? "it is" : "they are") +
            " in the error log " + log;
    };
    const struct {
        std::string line;
        int code;
        int shown;          // engine messages on the line's standard error
        std::string last;   // the line's last line
    } cases[] = {
        {"render " + q(twice) + " --out " + q(dir + "/1.png"), 3, 2, errors + ")" + written},
        {"render " + q(twice) + " --out " + q(dir + "/2.png"), 3, 2, errors + ")" + written},
        {"render " + q(twice) + " --out " + q(dir + "/3.png"), 3, 1, errors + held(1) + ")" + written},
        // Nothing shown: nothing above to point at.
        {"render " + q(twice) + " --out " + q(dir + "/4.png"), 3, 0,
         "qhost render: the engine reported 2 errors during the render (" + held(2).substr(2) + ")" + written},
        {"render " + q(unread) + " --out " + q(dir + "/5.png"), 1, 0,
         "qhost render: the definitions in " + unread + " could not be read (error 512)" + held(2)},
    };
    std::string text, listing;
    for (size_t i = 0; i < std::size(cases); i++) {
        text += cases[i].line + "\n";
        listing += std::to_string(i + 1) + " " + std::to_string(cases[i].code) + "\n";
    }
    write_file(dir + "/commands.txt", text);
    const run_result r = qhost("batch " + q(dir + "/commands.txt") + " " + q(dir + "/out"));
    EXPECT_EQ(r.out, listing) << r.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string err = read_file(dir + "/out/" + std::to_string(i + 1) + ".err");
        EXPECT_EQ(last_line(err), cases[i].last) << cases[i].line << ": " << err;
        size_t shown = 0;
        for (size_t at = err.find("[Quorvane Plug-ins "); at != std::string::npos;
             at = err.find("[Quorvane Plug-ins ", at + 1))
            shown++;
        EXPECT_EQ(shown, (size_t)cases[i].shown) << cases[i].line << ": " << err;
    }
}

// The note on messages held back says only what is so. Past 20480 bytes the engine moves its log
// aside to PATH.bak, deleting the backup before it: of 397 messages held back while one
// definition is read, the note counts as in the log or its backup just those the two files hold,
// and the rest as deleted. A command that ends well says so too, in a line of its own: alone, and
// as a batch's line past five failing ones, the error log unwritable, where nothing else would.
TEST(QhostMessages, TheHeldBackNoteSaysHowManyTheLogAndItsBackupStillHold)
{
    const std::string dir = env_record->made.root + "/held-back";
    fs::create_directories(dir + "/out");
    // The engine's configuration at `config`, named by a registry of its own.
    const auto configured = [&](const std::string &name, bool made) {
        const std::string config = dir + "/" + name;
        if (made) {
            fs::create_directories(config);
            write_file(config + "/q_config.text", env_record->settings);
        }
        write_file(dir + "/" + name + ".ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
        return "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/" + name + ".ini");
    };

    // 400 unknown modifiers of 85 characters and an unknown node: 402 messages, 5 shown, more
    // than twice the log's limit.
    std::string modifiers;
    for (int i = 0; i < 400; i++)
        modifiers += " m" + std::to_string(i) + "_" + std::string(80, 'x');
    const std::string many =
        write_definition("held-many", "(define Q_M (Source) (" + modifiers + ") dest = (blurr x))");
    const std::string log = dir + "/config/q_error_log.txt";
    const run_result r = qhost("render " + q(many) + " --out " + q(dir + "/many.png"), configured("config", true));
    EXPECT_EQ(r.code, 1) << r.err;
    // The entries of the log and its backup: each begins with its date ("Tue Dec 15 13:33:09 2026: ").
    size_t entries = 0;
    for (const std::string &file : {log, log + ".bak"}) {
        std::istringstream lines(read_file(file));
        for (std::string line; std::getline(lines, line);)
            entries += line.size() >= 26 && line[13] == ':' && line[16] == ':' && line.compare(24, 2, ": ") == 0;
    }
    const std::string note = " (397 messages were not shown, past five a minute or from a worker thread: " +
        std::to_string(entries) + " are in the error log " + log + " or its backup " + log + ".bak, " +
        std::to_string(397 - entries) + " in neither (gone as the log was moved aside again or removed))";
    EXPECT_GT(entries, 100u);
    EXPECT_LT(entries, 300u);
    EXPECT_EQ(last_line(r.err).substr(std::min(last_line(r.err).size(), last_line(r.err).find(" (397"))), note)
        << r.err;

    // Six messages where none can be logged: ends well, shows five, and says where the rest went.
    const std::string six = write_definition("held-six", "(define Q_S (Source) (m0 m1 m2 m3 m4 m5) dest = Source)");
    const std::string unwritable = configured("missing", false), missing_log = dir + "/missing/q_error_log.txt";
    const run_result alone = qhost("render " + q(six) + " --out " + q(dir + "/six.png"), unwritable);
    EXPECT_EQ(alone.code, 0) << alone.err;
    EXPECT_EQ(last_line(alone.err), "qhost render: note: 2 messages were not shown, past five a minute or from a "
                                    "worker thread: they are in no error log, as " + missing_log + " did not take them")
        << alone.err;

    const std::string failing = write_definition("held-failing", "(define Q_F (Source) (rgba_ok) dest = (blurr x))");
    std::string text;
    for (int i = 0; i < 5; i++)
        text += "render " + q(failing) + " --out " + q(dir + "/failing.png") + "\n";
    text += "render " + q(six) + " --out " + q(dir + "/six.png") + "\n";
    write_file(dir + "/commands.txt", text);
    const run_result b = qhost("batch " + q(dir + "/commands.txt") + " " + q(dir + "/out"), unwritable);
    EXPECT_EQ(b.out, "1 1\n2 1\n3 1\n4 1\n5 1\n6 0\n") << b.err;
    EXPECT_EQ(read_file(dir + "/out/6.err"), "qhost render: note: 6 messages were not shown, past five a minute or "
                                             "from a worker thread: they are in no error log, as " + missing_log +
                                                 " did not take them\n");
}

// Two qhost sharing one configuration folder: the note of the one says what the files hold when
// it ends, whatever the other did meanwhile. The first holds back five messages and then waits to
// write its picture into a pipe the test reads only once the second has run, whose 402 messages
// move the log aside twice: the first one's are in neither file then.
TEST(QhostMessages, TheHeldBackNoteSaysWhatTheFilesHoldAfterAnotherQhostMovedThem)
{
    const std::string dir = env_record->made.root + "/held-back-shared", config = dir + "/config";
    fs::create_directories(config);
    write_file(config + "/q_config.text", env_record->settings);
    write_file(dir + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
    const std::string log = config + "/q_error_log.txt";
    const std::string ten =
        write_definition("shared-ten", "(define Q_T (Source) (m0 m1 m2 m3 m4 m5 m6 m7 m8 m9) dest = Source)");
    std::string modifiers;
    for (int i = 0; i < 400; i++)
        modifiers += " m" + std::to_string(i) + "_" + std::string(80, 'x');
    const std::string many =
        write_definition("shared-many", "(define Q_M (Source) (" + modifiers + ") dest = (blurr x))");

    // The first: its picture, uncompressed, is far larger than a pipe holds.
    int picture[2];
    ASSERT_EQ(pipe(picture), 0);
    const std::string first_err = dir + "/first.err";
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        const int err = open(first_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(picture[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(picture[0]);
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/registry.ini").c_str(), 1);
        execl(QHOST_PROGRAM, "qhost", "render", ten.c_str(), "--out", "-", "--png-level", "0", (char *)nullptr);
        _exit(127);
    }
    close(picture[1]);
    // Its first bytes come once its messages are logged.
    char chunk[65536];
    ssize_t got = read(picture[0], chunk, 1);
    EXPECT_EQ(got, 1);

    const run_result second = qhost("render " + q(many) + " --out " + q(dir + "/many.png"),
                                    "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/registry.ini"));
    EXPECT_EQ(second.code, 1) << second.err;

    while ((got = read(picture[0], chunk, sizeof chunk)) > 0) {
    }
    close(picture[0]);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(last_line(read_file(first_err)),
              "qhost render: note: 5 messages were not shown, past five a minute or from a worker thread: they are "
              "in neither the error log " + log + " nor its backup " + log +
                  ".bak (gone as the log was moved aside again or removed)")
        << read_file(first_err);
    for (const std::string &file : {log, log + ".bak"}) {
        EXPECT_EQ(read_file(file).find("Q T unknown"), std::string::npos) << file;
    }
}

// With the engine's error log at the file-size limit (SIGXFSZ at its default), the log takes no
// more lines, and that is all: params, drag and a batch end with their own exit codes, the note
// on the messages held back says the log did not take them, and no temporary is left.
TEST(QhostMessages, AnErrorLogAtTheFileSizeLimitTakesNoLinesAndEndsNothing)
{
    const std::string dir = env_record->made.root + "/log-limit";
    const std::string config = dir + "/config", log = config + "/q_error_log.txt";
    fs::create_directories(dir + "/out");
    write_file(config + "/q_config.text", env_record->settings);
    write_file(dir + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
    const rlim_t limit = 8192;
    write_file(log, std::string(limit - 1, 'x') + "\n");
    const std::string six = write_definition(
        "limit-six", "(define Q_S (Source) (m0 m1 m2 m3 m4 m5) amount = 0.5 dest = (* Source amount))");
    png_shape tiny{4, 4, 8, PNG_COLOR_TYPE_RGBA, std::vector<uint8_t>(4 * 4 * 4, 200)};
    write_png_file(dir + "/tiny.png", tiny);
    write_file(dir + "/commands.txt",
               "params " + q(six) + "\nrender " + q(six) + " --in " + q(dir + "/tiny.png") + " --out " +
                   q(dir + "/out/tiny.png") + "\nversion\n");
    // How many the engine holds back is its own: the note says none went to the log.
    const std::string not_taken = " in no error log, as " + log + " did not take ";
    const spawn_options limited = {.file_limit = limit, .registry = dir + "/registry.ini"};
    const struct {
        std::vector<std::string> args;
        int code;
        std::string stdout_has, note;  // how the last line on standard error begins ("" none)
    } cases[] = {
        {{"params", six}, 0, " => Amount=0.5 (", "qhost params: note: "},
        {{"drag", six, "--from", "1,1", "--to", "2,2"}, 1, "Amount=0.5\n", "qhost drag: note: "},
        {{"batch", dir + "/commands.txt", dir + "/out"}, 0, "1 0\n2 0\n3 0\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const run_result r = spawn_qhost(c.args, limited);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.out.find(c.stdout_has), std::string::npos) << r.out;
        const std::string last = last_line(c.note.empty() ? read_file(dir + "/out/1.err") : r.err);
        EXPECT_TRUE(last.starts_with(c.note.empty() ? "qhost params: note: " : c.note)) << last;
        EXPECT_NE(last.find(not_taken), std::string::npos) << last;
        EXPECT_EQ(fs::file_size(log), limit);
    }
    EXPECT_EQ(read_rgba(dir + "/out/tiny.png").width, 4);
    EXPECT_EQ(list_folder(dir + "/out"),
              (std::vector<std::string>{"1.err", "1.out", "2.err", "2.out", "3.err", "3.out", "tiny.png"}));
    EXPECT_EQ(list_folder(config), (std::vector<std::string>{"q_config.text", "q_error_log.txt"}));
}

// A line's N.out and N.err are made anew as files of the batch's own: whatever stands at those
// names (a link to a file outside the folder or to the commands file, a hard link, a dangling
// link, a FIFO, an old file) is replaced, never written through, waited on or followed; nothing
// outside the folder changes. A folder there, and the commands file itself lying in the folder
// under such a name, stop the batch with both left as they are (an old N.out beside the refused
// N.err too: the line never ran). No temporary file stays behind.
TEST(QhostBatch, ALinesFilesAreMadeAnewNeverWrittenThrough)
{
    const std::string dir = env_record->made.root + "/batch-anew";
    fs::create_directories(dir + "/out");
    const std::string missing = "render " + q(dir + "/missing.def") + " --out " + q(dir + "/x.png");
    const std::string version = qhost("version").out;
    struct standing_case {
        const char *what;
        const char *suffix;  // where it stands: ".out" (the line prints the version) or ".err"
        std::function<void(const std::string &name)> place;
        std::string kept;  // a file whose bytes must stay as they were ("" none)
    };
    const std::string outside = dir + "/victim.txt", hard = dir + "/victim-hard.txt", commands = dir + "/commands.txt";
    write_file(outside, "precious data\n");
    write_file(hard, "precious 2\n");
    std::vector<standing_case> cases = {
        {"a link to a file outside", ".out", [&](const std::string &n) { fs::create_symlink("../victim.txt", n); },
         outside},
        {"a link to the commands file", ".err", [&](const std::string &n) { fs::create_symlink(commands, n); },
         commands},
        {"a hard link", ".err", [&](const std::string &n) { fs::create_hard_link(hard, n); }, hard},
        {"a dangling link", ".out", [&](const std::string &n) { fs::create_symlink(dir + "/nowhere.txt", n); }, ""},
        {"a FIFO", ".err", [&](const std::string &n) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); }, ""},
        {"an old file", ".out", [&](const std::string &n) { write_file(n, "old output, longer than the new\n"); },
         ""},
        {"a folder, an old file beside it", ".err",
         [&](const std::string &n) {
             fs::create_directories(n + "/inside");
             write_file(n.substr(0, n.size() - 4) + ".out", "old output of a line that never ran\n");
         },
         ""},
    };
    cases.back().kept = dir + "/out/" + std::to_string(cases.size()) + ".out";
    std::string text, listing;
    for (size_t i = 0; i < cases.size(); i++) {
        text += std::string(cases[i].suffix) == ".out" ? "version\n" : missing + "\n";
        cases[i].place(dir + "/out/" + std::to_string(i + 1) + cases[i].suffix);
    }
    text += "version\n";  // after the folder: not run
    write_file(commands, text);
    std::map<std::string, std::string> before;
    for (const standing_case &c : cases)
        if (!c.kept.empty())
            before[c.kept] = read_file(c.kept);

    const run_result r = qhost("batch " + q(commands) + " " + q(dir + "/out"));
    const size_t folder_line = cases.size();
    EXPECT_EQ(r.code, 1) << r.err;
    for (size_t i = 1; i < folder_line; i++)
        listing += std::to_string(i) + (std::string(cases[i - 1].suffix) == ".out" ? " 0\n" : " 1\n");
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "qhost batch: cannot make " + dir + "/out/" + std::to_string(folder_line) +
                         ".err: it is a folder\n");
    for (const auto &[file, bytes] : before)
        EXPECT_EQ(read_file(file), bytes) << file;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/nowhere.txt")));
    EXPECT_TRUE(fs::is_directory(dir + "/out/" + std::to_string(folder_line) + ".err/inside"));
    for (size_t i = 0; i + 1 < folder_line; i++) {
        const standing_case &c = cases[i];
        const std::string stem = dir + "/out/" + std::to_string(i + 1);
        bool regular = true;  // a FIFO left there would block the reading below
        for (const char *suffix : {".out", ".err"}) {
            struct stat st {};
            regular = regular && lstat((stem + suffix).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
            EXPECT_TRUE(regular) << c.what << suffix;
        }
        if (!regular)
            continue;
        if (std::string(c.suffix) == ".out") {
            EXPECT_EQ(read_file(stem + ".out"), version) << c.what;
            EXPECT_EQ(read_file(stem + ".err"), "") << c.what;
        } else {
            EXPECT_EQ(read_file(stem + ".out"), "") << c.what;
            EXPECT_NE(read_file(stem + ".err").find("cannot read definition file"), std::string::npos) << c.what;
        }
    }

    // The commands file lying in the output folder as a line's file: refused, its bytes kept,
    // and the lines before it ran as the text read at the start says.
    fs::create_directories(dir + "/self");
    const std::string self = dir + "/self/2.err";
    write_file(self, "version\nversion\nversion\n");
    write_file(dir + "/self/2.out", "old output\n");
    const run_result s = qhost("batch " + q(self) + " " + q(dir + "/self"));
    EXPECT_EQ(s.code, 1) << s.err;
    EXPECT_EQ(s.out, "1 0\n");
    EXPECT_EQ(s.err, "qhost batch: cannot make " + dir + "/self/2.err: it is the commands file\n");
    EXPECT_EQ(read_file(self), "version\nversion\nversion\n");
    EXPECT_EQ(read_file(dir + "/self/2.out"), "old output\n");
    EXPECT_EQ(read_file(dir + "/self/1.out"), version);

    for (const std::string &folder : {dir + "/out", dir + "/self"})
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".qhost"), std::string::npos) << entry.path();
}

// A line refused leaves what stood at both its names as it was, whichever name refused it: in a
// folder with the sticky bit, where a batch run by another user may not replace root's files, the
// first name kept aside is put back when the second cannot be replaced. No temporary is left.
TEST(QhostBatch, ARefusedLineLeavesItsOldFilesAsTheyWere)
{
    // The user "nobody" reads only what all may: the engine's configuration lies in a folder open
    // to all, named by a registry there.
    const std::string dir = "/tmp/corvid-qhost-sticky-" + std::to_string(getpid()), config = dir + "-config";
    fs::remove_all(dir);
    fs::remove_all(config);
    fs::create_directories(dir);
    fs::create_directories(config);
    write_file(config + "/q_config.text", env_record->settings);
    write_file(config + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config + "\n");
    const std::string as_nobody = "QUORVANE_MACHINE_REGISTRY=" + q(config + "/registry.ini") +
                                  " setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    write_file(dir + "/commands.txt", "version\n");
    fs::permissions(dir + "/commands.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() != 0 || std::system((as_nobody + " test -x " + q(QHOST_PROGRAM) + " -a -r " +
                                       q(dir + "/commands.txt")).c_str()) != 0) {
        fs::remove_all(dir);
        fs::remove_all(config);
        GTEST_SKIP() << "needs root, and a qhost another user may run";
    }
    // Whose each old file is ("root", "nobody", or "" for none there): root's cannot be replaced.
    const struct {
        const char *out, *err;
        const char *refused;  // the name the message gives
    } cases[] = {
        {"nobody", "root", "1.err"},
        {"root", "nobody", "1.out"},
        {"", "root", "1.err"},
        {"root", "root", "1.out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("1.out ") + (*c.out ? c.out : "none") + "'s, 1.err " + c.err + "'s");
        for (const char *suffix : {".out", ".err"})
            fs::remove(dir + "/1" + suffix);
        const std::map<std::string, std::string> owners = {{".out", c.out}, {".err", c.err}};
        for (const auto &[suffix, owner] : owners) {
            if (owner.empty())
                continue;
            const std::string file = dir + "/1" + suffix;
            write_file(file, "old " + suffix + " of " + owner + "\n");
            if (owner == "nobody") {
                ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
            }
        }
        const run_result r = qhost("batch " + q(dir + "/commands.txt") + " " + q(dir), as_nobody);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qhost batch: cannot make " + dir + "/" + c.refused + ": " + std::strerror(EPERM) + "\n");
        for (const auto &[suffix, owner] : owners) {
            EXPECT_EQ(fs::exists(dir + "/1" + suffix), !owner.empty()) << suffix;
            if (!owner.empty()) {
                EXPECT_EQ(read_file(dir + "/1" + suffix), "old " + suffix + " of " + owner + "\n");
            }
        }
        EXPECT_EQ(list_folder(dir).size(), (size_t)(1 + (*c.out ? 1 : 0) + 1)) << "a temporary was left";
    }
    fs::remove_all(dir);
    fs::remove_all(config);
}

// Under a low limit on open descriptors a batch cannot keep its own standard output and error
// aside while a line runs, or make the line's files: it then ends with a message on its own
// standard error and exit code 1, the lines after not run, and never writes its "N CODE" lines
// into a line's files. With a few descriptors more every line runs.
TEST(QhostBatch, UnderALowDescriptorLimitTheBatchsOwnLinesStayItsOwn)
{
    const std::string dir = env_record->made.root + "/batch-descriptors";
    fs::create_directories(dir);
    write_file(dir + "/commands.txt", "version\nversion\nversion\n");
    const std::string version = qhost("version").out;
    bool refused = false;
    for (int limit = 5; limit <= 16; limit++) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        const std::string out = dir + "/" + std::to_string(limit);
        fs::create_directories(out);
        // The limit is set in a shell of its own, so that the files the output goes to are opened first.
        const run_result r = qhost("batch " + q(dir + "/commands.txt") + " " + q(out),
                                   "sh -c 'ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"'",
                                   "descriptors");
        std::string listing;
        for (int line = 1; line <= 3; line++) {
            const std::string stem = out + "/" + std::to_string(line);
            if (r.out.find(listing + std::to_string(line) + " 0\n") == 0) {
                listing += std::to_string(line) + " 0\n";
                EXPECT_EQ(read_file(stem + ".out"), version);
                EXPECT_EQ(read_file(stem + ".err"), "");
            } else {
                EXPECT_EQ(read_file(stem + ".out").find(" 0\n"), std::string::npos) << read_file(stem + ".out");
            }
        }
        EXPECT_EQ(r.out, listing);
        if (limit == 16) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(listing, "1 0\n2 0\n3 0\n");
        }
        if (r.code != 0) {
            EXPECT_NE(r.err.find(std::strerror(EMFILE)), std::string::npos) << r.err;
            refused = refused || r.err.rfind("qhost batch: ", 0) == 0;
        }
        for (const std::string &name : list_folder(out))
            EXPECT_EQ(name.find(".qhost"), std::string::npos) << name;
    }
    EXPECT_TRUE(refused) << "no limit tried refused a line";
}

// A lone qhost short of descriptors ends rather than let the engine's lines reach its standard
// output. How far it gets before that depends on the build (a sanitizer's runtime takes
// descriptors of its own): whatever ends it, standard output holds the listing or nothing.
TEST(QhostBatch, UnderALowDescriptorLimitALoneQhostsOutputIsItsOwn)
{
    const std::string def = write_definition("Q_Unused", "(define Q_Unused (Source) (rgba_ok) unused = 0.5 dest = Source)");
    const run_result normal = qhost("params " + q(def));
    ASSERT_EQ(normal.code, 0) << normal.err;
    ASSERT_NE(normal.err.find("'unused' is not referenced"), std::string::npos) << normal.err;
    for (int limit = 4; limit <= 10; limit++) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        const run_result r = qhost("params " + q(def),
                                   "sh -c 'ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"'", "descriptors");
        EXPECT_TRUE(r.out.empty() || r.out == normal.out) << r.out;
        if (r.code == 0) {
            EXPECT_EQ(r.out, normal.out);
        }
        if (r.err.find("cannot keep the engine's lines off standard output") != std::string::npos) {
            EXPECT_NE(r.err.find(std::strerror(EMFILE)), std::string::npos) << r.err;
        }
    }
}

// A line's files on a file system that takes no more (here past the file-size limit, SIGXFSZ at
// its default): a line whose N.out or N.err did not take all it wrote exits 1, or its own code
// where higher, and says so in N.err where that can take it; the batch's exit code says so too,
// and the lines after it run.
TEST(QhostBatch, ALineWhoseFilesDidNotTakeAllItWroteFails)
{
    const std::string dir = env_record->made.root + "/batch-file-limit";
    fs::create_directories(dir + "/out");
    const std::string def = write_definition(
        "Q_Limited", "(define Q_Limited (Source) (rgba_ok) amount = 0.5 (slider_range 0 1) dest = (* Source amount))");
    std::string clamped;  // a note for each: more than the limit on standard error
    for (int i = 0; i < 40; i++)
        clamped += " --param Amount=1e300";
    const rlim_t limit = 2048;
    const struct {
        std::string line;
        int code;
        std::string err;  // N.err, "" for what the line says when it runs alone
    } cases[] = {
        {"nodes", 1, "qhost nodes: cannot write standard output: " + std::string(std::strerror(EFBIG)) + "\n"},
        {"version", 0, ""},
        {"params " + q(def) + clamped, 1, "(cut)"},
        {"render " + q(def) + " --" + std::string(3000, 'x'), 2, "(cut)"},
        {"params " + q(def), 0, ""},
    };
    std::string text, listing;
    for (size_t i = 0; i < std::size(cases); i++) {
        text += cases[i].line + "\n";
        listing += std::to_string(i + 1) + " " + std::to_string(cases[i].code) + "\n";
    }
    write_file(dir + "/commands.txt", text);
    const run_result r = spawn_qhost({"batch", dir + "/commands.txt", dir + "/out"}, {.file_limit = limit});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, listing) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].line.substr(0, 40));
        const std::string stem = dir + "/out/" + std::to_string(i + 1);
        const std::string out = read_file(stem + ".out"), err = read_file(stem + ".err");
        EXPECT_LE(out.size(), (size_t)limit);
        EXPECT_LE(err.size(), (size_t)limit);
        if (cases[i].err == "(cut)") {
            EXPECT_EQ(err.size(), (size_t)limit);
        } else if (!cases[i].err.empty()) {
            EXPECT_EQ(err, cases[i].err);
            EXPECT_EQ(out.size(), (size_t)limit);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_NE(out, "");
        }
    }
    EXPECT_EQ(list_folder(dir + "/out").size(), 2 * std::size(cases)) << "a temporary was left";
}

// A signal at any moment while a line's two files take their names leaves the old pair (where
// nothing stood at a name, nothing new is left there), never one old file beside a new one; once
// both hold their names, they keep what the line wrote. Signals at many moments of a batch of
// short lines, each pair checked. A line writes only its refusal, on standard error, which is not
// buffered: the thread sanitizer's _exit flushes what a stream buffered, after the signal.
TEST(QhostBatch, AnInterruptedLineLeavesItsPairWhole)
{
    const std::string dir = env_record->made.root + "/batch-interrupted";
    fs::create_directories(dir);
    const int lines = 300;
    std::string text;
    for (int i = 0; i < lines; i++)
        text += "version x\n";
    write_file(dir + "/commands.txt", text);
    const std::string refusal = qhost("version x").err;
    ASSERT_NE(refusal, "");
    // What stood before: both old files, only N.err, or nothing, in turn.
    const auto old_out = [](int n) { return n % 3 == 0 ? "old output " + std::to_string(n) + "\n" : std::string(); };
    const auto old_err = [](int n) { return n % 3 != 2 ? "old errors " + std::to_string(n) + "\n" : std::string(); };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    int interrupted = 0;
    for (int run = 0; run < 24; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string out = dir + "/" + std::to_string(run);
        fs::remove_all(out);
        fs::create_directories(out);
        for (int n = 1; n <= lines; n++) {
            if (!old_out(n).empty())
                write_file(out + "/" + std::to_string(n) + ".out", old_out(n));
            if (!old_err(n).empty())
                write_file(out + "/" + std::to_string(n) + ".err", old_err(n));
        }
        const int number = signals[run % std::size(signals)];
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int log = open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            signal(number, SIG_DFL);
            execl(QHOST_PROGRAM, "qhost", "batch", (dir + "/commands.txt").c_str(), out.c_str(), (char *)nullptr);
            _exit(127);
        }
        // Once the first line's files hold their names (its N.out, where none stood, is there: a
        // mark that lasts, where a temporary name may come and go between two looks), after a
        // pause longer each run.
        int status = 0;
        pid_t ended = 0;
        while (!fs::exists(out + "/1.out") && (ended = waitpid(child, &status, WNOHANG)) == 0)
            usleep(200);
        ASSERT_EQ(ended, 0) << "the batch ended before its first line's files were made: " << read_file(dir + "/log");
        usleep(150 * run);
        kill(child, number);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 128 + number)
            interrupted++;
        else
            EXPECT_EQ(WEXITSTATUS(status), 2);
        bool old_seen = false;
        for (int n = 1; n <= lines; n++) {
            const std::string stem = out + "/" + std::to_string(n);
            const bool has_out = fs::exists(stem + ".out"), has_err = fs::exists(stem + ".err");
            const std::string o = has_out ? read_file(stem + ".out") : "", e = has_err ? read_file(stem + ".err") : "";
            // A line interrupted once its files held their names keeps what it wrote so far.
            const bool is_new = has_out && has_err && o.empty() && refusal.compare(0, e.size(), e) == 0;
            const bool is_old =
                has_out == !old_out(n).empty() && o == old_out(n) && has_err == !old_err(n).empty() && e == old_err(n);
            EXPECT_TRUE(is_new || is_old) << "line " << n << ": " << (has_out ? "\"" + o + "\"" : "no N.out") << ", "
                                          << (has_err ? "\"" + e + "\"" : "no N.err");
            // The lines ran in order: new pairs first, then old ones.
            EXPECT_FALSE(is_new && old_seen) << "line " << n;
            old_seen = old_seen || is_old;
        }
        for (const std::string &name : list_folder(out))
            EXPECT_EQ(name.rfind(".qhost-", 0), std::string::npos) << name;
    }
    EXPECT_GT(interrupted, 0) << "no signal came before the batch ended";
}

// qhost started with standard input, output or error closed runs as with /dev/null there: no
// file it makes takes the descriptor's number, its files are right and nothing of its own is
// left beside them.
TEST(QhostOutput, AClosedStandardDescriptorReadsAsDevNull)
{
    const std::string dir = env_record->made.root + "/closed-descriptors";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Copy", copy_definition);
    ASSERT_EQ(qhost("render " + q(def) + " --out " + q(dir + "/alone.png")).code, 0);
    const std::string picture = read_file(dir + "/alone.png");
    const std::string version = qhost("version").out;
    write_file(dir + "/commands.txt", "version\nrender " + q(def) + " --out " + q(dir + "/line.png") + "\n");
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        const std::string out = dir + "/" + std::to_string(fd);
        fs::create_directories(out + "/lines");
        const run_result render = spawn_qhost({"render", def, "--out", out + "/picture.png"}, {.closed = {fd}});
        EXPECT_EQ(render.code, 0) << render.err;
        EXPECT_TRUE(read_file(out + "/picture.png") == picture);
        const run_result batch = spawn_qhost({"batch", dir + "/commands.txt", out + "/lines"}, {.closed = {fd}});
        EXPECT_EQ(batch.code, 0) << batch.err;
        EXPECT_EQ(batch.out, fd == STDOUT_FILENO ? "" : "1 0\n2 0\n");
        EXPECT_EQ(batch.err, "");
        EXPECT_EQ(list_folder(out + "/lines"), (std::vector<std::string>{"1.err", "1.out", "2.err", "2.out"}));
        EXPECT_EQ(read_file(out + "/lines/1.out"), version);
        EXPECT_EQ(read_file(out + "/lines/2.err"), "");
        EXPECT_TRUE(read_file(dir + "/line.png") == picture);
        EXPECT_EQ(list_folder(out), (std::vector<std::string>{"lines", "picture.png"}));
    }
}

// ---- the configuration directory --------------------------------------------------------------

TEST(QhostConfiguration, ABuildTreeQhostUsesTheBuildsDirectoryUnlessTheRegistryNamesOne)
{
    const std::string dir = env_record->made.root + "/config-dirs";
    fs::create_directories(dir + "/tmp");
    fs::create_directories(dir + "/empty");
    const std::string def = write_definition("Q_Copy", copy_definition);
    const std::string tmpdir = "TMPDIR=" + q(dir + "/tmp") + " ";

    // No machine hive: the build's directory, and its private hive is gone afterwards.
    run_result r = qhost("params " + q(def), tmpdir + "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/none.ini"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("Failed opening config file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/tmp"));

    // A hive that names a directory: that directory, even without settings in it.
    std::ofstream(dir + "/named.ini") << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << dir << "/empty\n";
    r = qhost("params " + q(def), tmpdir + "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/named.ini"));
    EXPECT_NE(r.err.find("Failed opening config file: " + dir + "/empty/q_config.text"), std::string::npos) << r.err;
    // One naming a missing folder or a file: that text all the same; the engine says why it
    // cannot open the settings, and qhost goes on.
    for (const auto &[named, why] : {std::pair<std::string, std::string>{dir + "/missing", "No such file or directory"},
                                     {dir + "/named.ini", "Not a directory"}}) {
        std::ofstream(dir + "/other.ini") << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << named << "\n";
        r = qhost("params " + q(def), tmpdir + "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/other.ini"));
        EXPECT_EQ(r.code, 0) << named << ": " << r.err;
        EXPECT_NE(r.err.find("Failed opening config file: " + named + "/q_config.text: " + why), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("it is not used"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // A ConfigDir the engine does not take (a number; a value of an unknown form, an empty or
    // blank text, one naming the root, a line with blanks around the name, which the engine
    // says) names nothing: the build's directory.
    const std::string key = "Software\\Brelmok\\Quorvane AE\\2.09";
    const auto warning = [&](const std::string &what, const std::string &line, const std::string &why = "") {
        return "The machine hive " + dir + "/unused.ini holds " + what + " under [" + key + "]: \"" + line + "\"" +
            why + "; it is not used. Using " + CORVID_BINARY_DIR + "/data instead.\n";
    };
    const std::string unknown_form = "a value of an unknown form", no_folder = "a ConfigDir that names no folder",
                      root = "a ConfigDir that names the root folder", blanks = "a value with blanks around its name";
    const struct {
        std::string lines;
        std::string warning;
    } passed_over[] = {
        {"ConfigDir=dword:3", ""},
        {"ConfigDir=" + dir + "/empty",
         warning(unknown_form, "ConfigDir=" + dir + "/empty",
                 " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)")},
        {"ConfigDir=sz:", warning(no_folder, "ConfigDir=sz:")},
        {"ConfigDir=sz: \t ",
         warning(unknown_form, "ConfigDir=sz: \\x09 ", " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)")},
        {"ConfigDir=sz:/", warning(root, "ConfigDir=sz:/")},
        {"ConfigDir=sz://tmp/..", warning(root, "ConfigDir=sz://tmp/..")},
        {"ConfigDir=sz:" + dir + "/empty\\n",
         warning("a ConfigDir holding a control byte", "ConfigDir=sz:" + dir + "/empty\\\\n")},
        {"ConfigDir =sz:" + dir + "/empty",
         warning(blanks, "ConfigDir =sz:" + dir + "/empty",
                 " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL, with no blanks around NAME)")},
        // The first line of the very name counts, as in the engine.
        {"ConfigDir =sz:" + dir + "/empty\nConfigDir=sz:", warning(no_folder, "ConfigDir=sz:")},
    };
    for (const auto &c : passed_over) {
        std::ofstream(dir + "/unused.ini") << "[" << key << "]\n" << c.lines << "\n";
        r = qhost("params " + q(def), tmpdir + "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/unused.ini"));
        EXPECT_EQ(r.code, 0) << c.lines << ": " << r.err;
        EXPECT_EQ(r.err.find("Failed opening config file"), std::string::npos) << c.lines << ": " << r.err;
        const size_t said = r.err.find(c.warning);
        ASSERT_NE(said, std::string::npos) << c.lines << ": " << r.err;
        EXPECT_EQ(r.err.find("it is not used", said + c.warning.size()), std::string::npos) << c.lines << ": " << r.err;
        EXPECT_EQ(r.err.find("it is not used"), c.warning.empty() ? std::string::npos : said + c.warning.find("it is not used"))
            << c.lines << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
    }

    // A copy outside the build tree is an installed one: it loads the engine beside it, never
    // the build's, and the engine's own default holds.
    const std::string installed = dir + "/bin/qhost";
    fs::create_directories(dir + "/bin");
    fs::copy_file(QHOST_PROGRAM, installed);
    const std::string alone = "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/none.ini") + " " + q(installed) + " params " +
        q(def) + " >/dev/null 2>" + q(dir + "/err");
    const int status = std::system(alone.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(
        read_file(dir + "/err")
            .find("qhost params: no engine is installed with this qhost (there is no " + dir + "/lib/libcorvid.so)"),
        std::string::npos)
        << read_file(dir + "/err");
    fs::create_directories(dir + "/lib");
    fs::copy_file(CORVID_LIBRARY_FILE, dir + "/lib/libcorvid.so");
    if (fs::exists(std::string(CORVID_DEFAULT_CONFIG_DIR) + "/q_config.text"))
        GTEST_SKIP() << "the default configuration directory is installed on this machine";
    const std::string command = tmpdir + "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/none.ini") + " " + q(installed) +
                                " params " + q(def) + " >/dev/null 2>" + q(dir + "/err");
    std::system(command.c_str());
    EXPECT_NE(read_file(dir + "/err").find("Failed opening config file: " CORVID_DEFAULT_CONFIG_DIR "/q_config.text"),
              std::string::npos)
        << read_file(dir + "/err");
}

// An installed copy under dir, laid out as `cmake --install` lays it (bin/qhost, lib/libcorvid.so,
// the settings in share/QuorvaneAE); its configuration folder.
std::string install_copy(const std::string &dir)
{
    const std::string share = dir + "/share/QuorvaneAE";
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/lib");
    fs::create_directories(share);
    fs::copy_file(QHOST_PROGRAM, dir + "/bin/qhost");
    fs::copy_file(CORVID_LIBRARY_FILE, dir + "/lib/libcorvid.so");
    std::ofstream(share + "/q_config.text") << read_file(env_record->made.config + "/q_config.text");
    return share;
}

// An installed qhost hands its engine the machine hive as it is. A ConfigDir naming no folder of
// its own is said and passed over for the folder installed beside the engine: the settings are
// read there and the logs written there, never at the filesystem's root.
TEST(QhostConfiguration, AnEngineKeepsToItsOwnFolderWhenTheRegistryNamesNoneOrTheRoot)
{
    const std::string dir = env_record->made.root + "/installed-config";
    const std::string share = install_copy(dir);
    const std::string def = write_definition("Q_Copy", copy_definition);
    const std::string key = "Software\\Brelmok\\Quorvane AE\\2.09";
    const struct {
        std::string line, what;
    } cases[] = {
        {"ConfigDir=sz:", "a ConfigDir that names no folder"},
        {"ConfigDir=sz://", "a ConfigDir that names the root folder"},
        {"ConfigDir =sz:/", "a value with blanks around its name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        for (const char *log : {"q_log.text", "q_error_log.txt"})
            fs::remove(share + "/" + log);
        std::ofstream(dir + "/machine.ini") << "[" << key << "]\n" << c.line << "\n";
        const std::string command = "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/machine.ini") + " " +
            q(dir + "/bin/qhost") + " render " + q(def) + " --out " + q(dir + "/out.png") + " >/dev/null 2>" +
            q(dir + "/err");
        const int status = std::system(command.c_str());
        const std::string err = read_file(dir + "/err");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        const std::string notice =
            "The machine hive " + dir + "/machine.ini holds " + c.what + " under [" + key + "]: \"" + c.line + "\"";
        const std::string chosen = "; it is not used. Using " + share + " instead.";
        EXPECT_NE(err.find(notice), std::string::npos) << err;
        EXPECT_NE(err.find(chosen), std::string::npos) << err;
        EXPECT_EQ(err.find("Failed opening config file"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_regular_file(share + "/q_log.text"));
        const std::string error_log = read_file(share + "/q_error_log.txt");
        EXPECT_NE(error_log.find(notice), std::string::npos) << error_log;
    }
}

// A machine hive judged as the file system resolves it, by a qhost of the build tree and an
// installed one alike: a ConfigDir holding a control byte (a NUL would end it at "" or "/"), one
// that resolves to the root through a link, the process's root or "..", or one too long to take
// is said by the engine and passed over for the build's directory or the installed one; a hive
// that is no regular file of at most 4 MiB ends qhost (exit 1) in the engine's words. Nothing is
// ever read or written at the filesystem's root.
TEST(QhostConfiguration, AHiveNeverPointsTheEngineAtTheRootAndOneThatCannotBeReadEndsQhost)
{
    ASSERT_EQ(engine_files_at_root(), "") << "already at the root: no run could be told to have made it";

    const std::string dir = env_record->made.root + "/resolved-config";
    const std::string share = install_copy(dir);
    fs::create_symlink("/", dir + "/to-root");
    const std::string def = write_definition("Q_Copy", copy_definition);
    const std::string key = "Software\\Brelmok\\Quorvane AE\\2.09";
    const std::string unknown_form = "a value of an unknown form", root = "a ConfigDir that names the root folder";
    enum kind { VALUE, FOLDER, FIFO, DEVICE, OVERSIZED };
    const struct {
        kind as;
        std::string line;  // a VALUE's ConfigDir line
        std::string said;  // what the engine says of it
    } cases[] = {
        {VALUE, std::string("ConfigDir=sz:\0", 14), unknown_form + " under [" + key + "]: \"ConfigDir=sz:\\x00\""},
        {VALUE, std::string("ConfigDir=sz:/\0x", 16),
         unknown_form + " under [" + key + "]: \"ConfigDir=sz:/\\x00x\""},
        {VALUE, "ConfigDir=sz:" + dir + "/to-root", root + " under [" + key + "]: \"ConfigDir=sz:" + dir + "/to-root\""},
        {VALUE, "ConfigDir=sz:/proc/self/root", root + " under [" + key + "]: \"ConfigDir=sz:/proc/self/root\""},
        {VALUE, "ConfigDir=sz:" + dir + "/to-root/../..",
         root + " under [" + key + "]: \"ConfigDir=sz:" + dir + "/to-root/../..\""},
        {VALUE, "ConfigDir=sz:/" + std::string(1022, 'd'),
         "The registry value ConfigDir of " + key + " is 1023 characters long"},
        {FOLDER, "", "it is a folder"},
        {FIFO, "", "it is a FIFO, not a regular file"},
        {DEVICE, "", "it is a character device, not a regular file"},
        {OVERSIZED, "", "it is larger than the 4194304 bytes a hive may hold"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string hive = dir + "/hive-" + std::to_string(n++) + ".ini";
        if (c.as == VALUE)
            std::ofstream(hive, std::ios::binary) << "[" << key << "]\n" << c.line << "\n";
        else if (c.as == FOLDER)
            fs::create_directories(hive);
        else if (c.as == FIFO)
            ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
        else if (c.as == DEVICE)
            fs::create_symlink("/dev/zero", hive);
        else {
            std::ofstream{hive};
            fs::resize_file(hive, (4u << 20) + 1);
        }
        for (const bool installed : {false, true}) {
            SCOPED_TRACE(hive + (installed ? " (installed qhost)" : " (build-tree qhost)") + ": " + c.said);
            const std::string out = dir + "/out.png";
            fs::remove(out);
            for (const char *log : {"q_log.text", "q_error_log.txt"})
                fs::remove(share + "/" + log);
            const std::string env = "QUORVANE_MACHINE_REGISTRY=" + q(hive);
            const std::string args = "render " + q(def) + " --out " + q(out);
            run_result r;
            if (installed) {
                const int status = std::system((env + " " + q(dir + "/bin/qhost") + " " + args + " >/dev/null 2>" +
                                                q(dir + "/err") + " </dev/null")
                                                   .c_str());
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                r.err = read_file(dir + "/err");
            } else {
                r = qhost(args, env);
            }
            const std::string used = installed ? share : std::string(CORVID_BINARY_DIR) + "/data";
            if (c.as == VALUE) {
                EXPECT_EQ(r.code, 0) << r.err;
                EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("Using " + used + " instead."), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("Failed opening config file"), std::string::npos) << r.err;
                EXPECT_TRUE(fs::is_regular_file(out));
                if (installed) {
                    EXPECT_TRUE(fs::is_regular_file(share + "/q_log.text"));
                }
            } else {
                EXPECT_EQ(r.code, 1) << r.err;
                EXPECT_NE(r.err.find("qhost render: The machine hive " + hive + " cannot be read: " + c.said),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(fs::exists(out));
            }
            EXPECT_EQ(engine_files_at_root(), "");
        }
    }
}

// The report the engine writes after the first render: a user who may not write the
// configuration folder (an install made by root, shared by its users) renders as anyone does,
// without a word of the report; a report whose write began and failed in a folder the user may
// write (past the file-size limit, as on a full disk) is said, and the render ends well all the same.
TEST(QhostConfiguration, AReportIsSaidLostOnlyWhereItsWriteFailed)
{
    // Folders of their own under /tmp that the user "nobody" can reach: the configuration
    // folder and the user hive's folder, named by the hive.
    const std::string dir = "/tmp/corvid-qhost-report-" + std::to_string(getpid());
    fs::remove_all(dir);
    const auto setup = [&](const std::string &name) {
        const std::string root = dir + "/" + name;
        fs::create_directories(root + "/config");
        fs::create_directories(root + "/user");
        write_file(root + "/config/q_config.text", env_record->settings);
        write_file(root + "/registry.ini",
                   "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + root + "/config\n");
        return "XDG_CONFIG_HOME=" + q(root + "/user") + " QUORVANE_MACHINE_REGISTRY=" + q(root + "/registry.ini");
    };
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    fs::copy_file(write_definition("Q_Copy", copy_definition), dir + "/copy.txt");
    const std::string render = "render " + q(dir + "/copy.txt") + " --out ";

    // A plain render, in a folder of its own.
    const std::string plain_env = setup("plain");
    const run_result plain = qhost(render + q(dir + "/plain/out.png"), plain_env);
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_TRUE(fs::is_regular_file(dir + "/plain/config/q_log.text"));

    // Past the file-size limit (16 blocks of 512 or 1024 bytes) the report, holding a backup log
    // of 16000 bytes, is cut short; the picture goes to a device, which takes it all.
    const std::string limited_env = setup("limited");
    write_file(dir + "/limited/config/q_error_log.txt.bak", std::string(16000, 'x') + "\n");
    const run_result limited = qhost(render + "/dev/null", "ulimit -f 16; " + limited_env);
    EXPECT_EQ(limited.code, 0) << limited.err;
    const std::string report = dir + "/limited/config/q_log.text";
    EXPECT_NE(limited.err.find("The report " + report + " cannot be written: " + std::strerror(EFBIG)),
              std::string::npos)
        << limited.err;
    EXPECT_FALSE(fs::exists(report));

    // A configuration folder the user may not write: root's, open to read, rendered by "nobody"
    // (by this user itself, where it is not root, the folder made read-only).
    const std::string shared_env = setup("shared");
    std::string as_user;
    if (geteuid() == 0) {
        as_user = " setpriv --reuid=65534 --regid=65534 --clear-groups";
        ASSERT_EQ(chown((dir + "/shared/user").c_str(), 65534, 65534), 0);
        const std::string can_run = shared_env + as_user + " test -x " + q(QHOST_PROGRAM) + " -a -r " +
            q(CORVID_LIBRARY_FILE) + " -a -r " + q(dir + "/shared/config/q_config.text");
        if (std::system(can_run.c_str()) != 0) {
            fs::remove_all(dir);
            GTEST_SKIP() << "the user nobody cannot run this build's qhost, to render as a user without root's powers";
        }
    } else {
        const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        fs::permissions(dir + "/shared/config", writable, fs::perm_options::remove);
    }
    const std::string out = dir + "/shared-out.png";
    const run_result shared = qhost(render + q(out), shared_env + as_user);
    EXPECT_EQ(shared.code, plain.code) << shared.err;
    EXPECT_EQ(shared.err, plain.err);
    EXPECT_EQ(read_rgba(out).samples, read_rgba(dir + "/plain/out.png").samples);
    EXPECT_EQ(list_folder(dir + "/shared/config"), std::vector<std::string>{"q_config.text"});
    fs::permissions(dir + "/shared/config", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
}

// ---- PNG files in and out ---------------------------------------------------------------------

// Every colour type reaches the engine as ARGB of its depth and comes back as RGBA: a copy of
// the picture.
TEST(QhostPng, EveryColourTypeIsReadAsRgbaOfItsDepth)
{
    const std::string dir = env_record->made.root;
    const std::string def = write_definition("Q_Copy", copy_definition);
    std::vector<uint8_t> rgba_9x9;   // for the interlaced file: every pass holds pixels
    std::vector<uint16_t> rgba_9x9_expected;
    for (int i = 0; i < 81; i++) {
        const uint8_t px[4] = {(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 7 % 256), 255};
        rgba_9x9.insert(rgba_9x9.end(), px, px + 4);
        rgba_9x9_expected.insert(rgba_9x9_expected.end(), px, px + 4);
    }
    struct case_t {
        const char *name;
        png_shape shape;
        int depth;
        std::vector<uint16_t> expected;   // RGBA
    };
    png_shape palette{3, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2}};
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    palette.trns_alpha = {255, 0};
    png_shape keyed{2, 1, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30, 40, 50, 60}};
    keyed.trns_colour = true;
    keyed.trns_value.red = 40;
    keyed.trns_value.green = 50;
    keyed.trns_value.blue = 60;
    png_shape interlaced{9, 9, 8, PNG_COLOR_TYPE_RGBA, rgba_9x9};
    interlaced.interlaced = true;
    const case_t cases[] = {
        {"grey", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 200}}, 8, {0, 0, 0, 255, 200, 200, 200, 255}},
        {"grey 1-bit", {8, 1, 1, PNG_COLOR_TYPE_GRAY, {0xA0}}, 8,
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255,
          0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"grey and alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 255}}, 8, {90, 90, 90, 255}},
        {"rgb", {1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}}, 8, {1, 2, 3, 255}},
        {"rgba", {1, 1, 8, PNG_COLOR_TYPE_RGBA, {4, 5, 6, 255}}, 8, {4, 5, 6, 255}},
        {"palette with transparency", palette, 8, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255}},
        {"rgb with a colour key", keyed, 8, {10, 20, 30, 255, 40, 50, 60, 0}},
        {"interlaced rgba", interlaced, 8, rgba_9x9_expected},
        // 16-bit samples that the host's 0..32768 scale holds exactly.
        {"rgb 16-bit", {2, 1, 16, PNG_COLOR_TYPE_RGB, {0, 0, 0x80, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0x80, 0}}, 16,
         {0, 32768, 65535, 65535, 65535, 0, 32768, 65535}},
        {"grey and alpha 16-bit", {1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {0x80, 0, 0xff, 0xff}}, 16,
         {32768, 32768, 32768, 65535}},
        {"rgba 16-bit", {1, 1, 16, PNG_COLOR_TYPE_RGBA, {0xff, 0xff, 0, 0, 0x80, 0, 0xff, 0xff}}, 16,
         {65535, 0, 32768, 65535}},
    };
    for (const case_t &c : cases) {
        const std::string in = dir + "/in.png", out = dir + "/out.png";
        write_png_file(in, c.shape);
        const run_result r = qhost("render " + q(def) + " --in " + q(in) + " --out " + q(out));
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        const rgba_image img = read_rgba(out);
        EXPECT_EQ(img.width, c.shape.width) << c.name;
        EXPECT_EQ(img.depth, c.depth) << c.name;
        EXPECT_EQ(img.samples, c.expected) << c.name;
    }
}

// A PNG chunk: length, type, data and CRC.
std::string chunk(const char *type, const std::string &data)
{
    std::string c;
    const uint32_t n = (uint32_t)data.size();
    c += (char)(n >> 24), c += (char)(n >> 16), c += (char)(n >> 8), c += (char)n;
    c += std::string(type, 4) + data;
    const uint32_t crc = (uint32_t)crc32(crc32(0, reinterpret_cast<const Bytef *>(type), 4),
                                         reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
    c += (char)(crc >> 24), c += (char)(crc >> 16), c += (char)(crc >> 8), c += (char)crc;
    return c;
}

// A small file whose header claims a picture of the given size (RGBA, 16-bit).
std::string claimed_png(uint32_t w, uint32_t h)
{
    std::string ihdr;
    for (uint32_t v : {w, h})
        ihdr += (char)(v >> 24), ihdr += (char)(v >> 16), ihdr += (char)(v >> 8), ihdr += (char)v;
    ihdr += std::string("\x10\x06\x00\x00\x00", 5);
    const std::string zeros(64, '\0');
    std::vector<Bytef> packed(compressBound((uLong)zeros.size()));
    uLongf n = (uLongf)packed.size();
    compress(packed.data(), &n, reinterpret_cast<const Bytef *>(zeros.data()), (uLong)zeros.size());
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string(reinterpret_cast<const char *>(packed.data()), n)) + chunk("IEND", "");
}

// Hostile and broken inputs end with a message and exit 1, before any large buffer is made (the
// address-space limit, where the sanitizer allows one, holds qhost to that).
TEST(QhostPng, OversizedDamagedAndForeignFilesAreRefused)
{
    const std::string dir = env_record->made.root;
    const std::string def = write_definition("Q_Copy", copy_definition);
    png_shape good{64, 64, 8, PNG_COLOR_TYPE_RGBA, std::vector<uint8_t>(64 * 64 * 4)};
    for (size_t i = 0; i < good.bytes.size(); i++)
        good.bytes[i] = (uint8_t)(i * 2654435761u >> 13);
    write_png_file(dir + "/good.png", good);
    const std::string whole = read_file(dir + "/good.png");
    struct {
        const char *name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"bomb", claimed_png(30000, 30000), "30000x30000 pixels is larger than qhost takes"},
        {"more than the file holds", claimed_png(16000, 16000), "claims 16000x16000 pixels, more than its"},
        {"too wide", claimed_png(30001, 1), "30001x1 pixels is larger than qhost takes"},
        {"too many pixels", claimed_png(30000, 20000), "30000x20000 pixels is larger than qhost takes"},
        {"truncated", whole.substr(0, whole.size() / 2), "in.png: "},
        {"not a png", "GIF89a", "is not a PNG file"},
    };
    const std::string limit = under_sanitizer ? "" : "ulimit -v 1500000;";
    for (const auto &c : cases) {
        std::ofstream(dir + "/in.png", std::ios::binary) << c.bytes;
        fs::remove(dir + "/out.png");
        const run_result r = qhost("render " + q(def) + " --in " + q(dir + "/in.png") + " --out " + q(dir + "/out.png"),
                                   limit);
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir + "/out.png")) << c.name;
    }
}

// The output appears whole or not at all: a failed write leaves the old file (here also the
// input) as it was and no temporary file behind.
TEST(QhostPng, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string dir = env_record->made.root + "/atomic";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Invert", invert_definition);
    png_shape noise{128, 128, 8, PNG_COLOR_TYPE_RGBA, std::vector<uint8_t>(128 * 128 * 4)};
    uint32_t seed = 12345;
    for (uint8_t &b : noise.bytes)
        b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::string picture = dir + "/picture.png";
    write_png_file(picture, noise);
    const std::string before = read_file(picture);
    ASSERT_GT(before.size(), 40000u);
    const std::string expected = env_record->made.root + "/inverted_noise.png";
    ASSERT_EQ(qhost("render " + q(def) + " --in " + q(picture) + " --out " + q(expected)).code, 0);

    // Past the file-size limit, as on a full disk.
    run_result r = qhost("render " + q(def) + " --in " + q(picture) + " --out " + q(picture), "ulimit -f 16;");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write " + picture), std::string::npos) << r.err;
    EXPECT_EQ(read_file(picture), before);

    // Into a folder that does not exist, and over a folder.
    r = qhost("render " + q(def) + " --out " + q(dir + "/missing/out.png"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write " + dir + "/missing/out.png"), std::string::npos) << r.err;
    fs::create_directories(dir + "/folder.png");
    r = qhost("render " + q(def) + " --out " + q(dir + "/folder.png"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(fs::is_directory(dir + "/folder.png"));

    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder.png", "picture.png"}));

    // A complete write replaces the file, keeping its permission bits; a new file gets those an
    // ordinary new file gets.
    r = qhost("render " + q(def) + " --in " + q(picture) + " --out " + q(picture));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_rgba(picture).samples, read_rgba(expected).samples);
    for (const mode_t mode : {0640, 0600, 0604}) {
        ASSERT_EQ(chmod(picture.c_str(), mode), 0);
        r = qhost("render " + q(def) + " --out " + q(picture));
        ASSERT_EQ(r.code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(picture.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
    r = qhost("render " + q(def) + " --out " + q(dir + "/new.png"));
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir + "/new.png").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // So under any umask, and a batch's line files too, as a shell makes a new file.
    write_file(dir + "/lines.txt", "version\n");
    for (const mode_t umask_bits : {002, 022, 077}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%03o", (unsigned)umask_bits);
        SCOPED_TRACE(std::string("umask ") + octal);
        const std::string made = dir + "/made-" + octal;
        fs::create_directories(made + "/lines");
        const std::string setup = std::string("umask ") + octal + ";";
        ASSERT_EQ(qhost("render " + q(def) + " --out " + q(made + "/new.png"), setup).code, 0);
        ASSERT_EQ(qhost("batch " + q(dir + "/lines.txt") + " " + q(made + "/lines"), setup).code, 0);
        ASSERT_EQ(std::system((setup + " : > " + q(made + "/shell.txt")).c_str()), 0);
        for (const std::string &file : {made + "/new.png", made + "/lines/1.out", made + "/lines/1.err",
                                        made + "/shell.txt"}) {
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask_bits) << file;
        }
    }
}

// A signal that would end qhost (SIGINT, SIGTERM, SIGHUP for a terminal closed, SIGQUIT, and the
// others sent from outside: a closed pipe, timers, a user's, a real-time one)
// while a large picture is written, by a render or a batch's line: the temporary file goes, the
// old output stays, and qhost ends with 128 + the signal's number. The signal is sent once the
// temporary file is there.
TEST(QhostPng, ASignalDuringTheWriteRemovesTheTemporaryFile)
{
    const std::string dir = env_record->made.root + "/signalled";
    fs::create_directories(dir + "/tmp");
    fs::create_directories(dir + "/lines");
    const std::string def = write_definition("Q_Copy", copy_definition);
    // Noise at the smallest size takes libpng a while; stored without compression, it reads fast.
    const int side = 1536;
    png_shape noise{side, side, 16, PNG_COLOR_TYPE_RGBA, std::vector<uint8_t>((size_t)side * side * 8)};
    noise.zlib_level = 0;
    uint32_t seed = 99;
    for (uint8_t &b : noise.bytes)
        b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::string in = dir + "/in.png", out = dir + "/out.png";
    write_png_file(in, noise);
    std::ofstream(out) << "old picture";
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);

    const std::string commands = dir + "/lines/commands.txt";
    write_file(commands, "render " + q(def) + " --in " + q(in) + " --out " + q(out) + " --png-level 9\n");
    std::vector<std::pair<int, bool>> cases;  // the signal, and whether a batch's line gets it
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        for (const bool batch : {false, true})
            cases.emplace_back(number, batch);
    bool alternate = false;
    for (const int number : {SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGRTMIN + 3})
        cases.emplace_back(number, alternate = !alternate);
    for (const auto &[number, batch] : cases) {
        SCOPED_TRACE(std::string(strsignal(number)) + (batch ? " in a batch" : ""));
        fs::remove(dir + "/lines/1.out");
        fs::remove(dir + "/lines/1.err");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int log = open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
            for (const auto &c : cases)
                signal(c.first, SIG_DFL);
            if (batch)
                execl(QHOST_PROGRAM, "qhost", "batch", commands.c_str(), (dir + "/lines").c_str(), (char *)nullptr);
            else
                execl(QHOST_PROGRAM, "qhost", "render", def.c_str(), "--in", in.c_str(), "--out", out.c_str(),
                      "--png-level", "9", (char *)nullptr);
            _exit(127);
        }
        bool seen = false;
        int status = 0;
        while (!seen && waitpid(child, &status, WNOHANG) == 0) {
            for (const std::string &name : list_folder(dir))
                seen = seen || name.rfind(".qhost-", 0) == 0;
            if (seen)
                kill(child, number);
            else
                usleep(1000);
        }
        if (seen) {
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        ASSERT_TRUE(seen) << "qhost ended before its temporary file was seen: " << read_file(dir + "/log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + number)
            << "status " << status << " " << read_file(dir + "/log");
        EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"in.png", "lines", "log", "out.png", "tmp"}));
        EXPECT_EQ(read_file(out), "old picture");
        EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
        // The line's files were in place before it ran: nothing of the batch's own is left.
        EXPECT_EQ(list_folder(dir + "/lines"),
                  batch ? (std::vector<std::string>{"1.err", "1.out", "commands.txt"})
                        : std::vector<std::string>{"commands.txt"});
    }
}

// Only PNG is written: a name that does not end in .png, in any case, is refused before anything
// is rendered, one without an extension too (standard output and devices are taken).
TEST(QhostPng, AnOutputNamedForAnotherFormatIsRefused)
{
    const std::string dir = env_record->made.root + "/names";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Copy", copy_definition);
    for (const char *name : {"x.jpg", "x.JPEG", "x.png.bak", "x.tif", "x.", "noext", ".hidden", "xpng", "x.png/"}) {
        for (const std::string command : {"render --out ", "widgets --overlay "}) {
            const size_t space = command.find(' ');
            const run_result r = qhost(command.substr(0, space) + " " + q(def) + command.substr(space) + q(dir + "/" + name));
            EXPECT_EQ(r.code, 2) << command << name;
            EXPECT_NE(r.err.find(dir + "/" + name + ": qhost writes PNG files only"), std::string::npos)
                << command << name << ": " << r.err;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir));
    for (const char *name : {"x.png", "y.PNG", "z.Png"})
        EXPECT_EQ(qhost("render " + q(def) + " --out " + q(dir + "/" + name)).code, 0) << name;
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"x.png", "y.PNG", "z.Png"}));
}

// Any name the file system takes can be written, new or replaced, by render and widgets: the
// temporary file beside it has a short name of its own. A name one byte too long is refused by
// the file system, and nothing is left behind.
TEST(QhostPng, TheLongestNameTheFileSystemTakesIsWritten)
{
    const std::string dir = env_record->made.root + "/long-names";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Copy", copy_definition);
    const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 8);
    const std::string name = std::string((size_t)longest - 4, 'a') + ".png";
    const std::string path = dir + "/" + name;
    for (const std::string command : {"render --out ", "widgets --overlay "}) {
        const size_t space = command.find(' ');
        const std::string run = command.substr(0, space) + " " + q(def) + command.substr(space);
        for (int again = 0; again < 2; again++) {  // made, then replaced
            const run_result r = qhost(run + q(path));
            EXPECT_EQ(r.code, 0) << command << ": " << r.err;
            EXPECT_EQ(read_rgba(path).width, 320) << command;
        }
        const run_result r = qhost(run + q(dir + "/b" + name));
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find("cannot write " + dir + "/b" + name + ": " + std::strerror(ENAMETOOLONG)),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(list_folder(dir), std::vector<std::string>{name}) << command;
    }
}

// Standard output carries what qhost itself writes and nothing of the engine's: its lines reach
// standard error. "--out -" and "--out /dev/stdout" put the bare picture there.
TEST(QhostOutput, StandardOutputCarriesOnlyQhostsOwnOutput)
{
    const std::string dir = env_record->made.root + "/standard-output";
    fs::create_directories(dir);
    // A default outside its slider's range makes the reader warn on standard output.
    const std::string def = write_definition("Q_Warned", R"((define Q_Warned (Source) (rgba_ok)
  amount = -0.7 (slider_range 0 1)
  centre = [360 243] (screen widget center_radius.center)
  radius = 0.4 (widget center_radius.radius)
  dest = (* Source (+ 1 (* 0 (+ amount (+ radius (element_of centre 0))))))))");
    const std::string warning = "Warning: default_value[0] -0.7 is outside slider range";
    const run_result listed = qhost("params " + q(def));
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out.find("Warning"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" => Amount="), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find(warning), std::string::npos) << listed.err;
    const run_result dragged = qhost("drag " + q(def) + " --from 160,120 --to 200,140");
    EXPECT_NE(dragged.out.find("Amount="), std::string::npos) << dragged.out;
    EXPECT_EQ(dragged.out.find("Warning"), std::string::npos) << dragged.out;
    EXPECT_NE(dragged.err.find(warning), std::string::npos) << dragged.err;

    ASSERT_EQ(qhost("render " + q(def) + " --out " + q(dir + "/file.png")).code, 0);
    const std::string picture = read_file(dir + "/file.png");
    ASSERT_EQ(picture.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    for (const char *out : {"-", "/dev/stdout"}) {
        for (const char *more : {"", " --time-it"}) {
            const run_result r = qhost("render " + q(def) + " --out " + out + more, "cd " + q(dir) + " &&");
            EXPECT_EQ(r.code, 0) << out << more << ": " << r.err;
            EXPECT_TRUE(r.out == picture) << out << more << ": " << r.out.size() << " bytes";
            EXPECT_NE(r.err.find(warning), std::string::npos) << out << more << ": " << r.err;
            EXPECT_EQ(r.err.find("ms, engine ") != std::string::npos, *more != 0) << out << more << ": " << r.err;
        }
    }
    // Through a pipe too; and the widget overlay.
    const run_result piped = qhost("render " + q(def) + " --out - 2>/dev/null | cat", "cd " + q(dir) + " &&");
    EXPECT_TRUE(piped.out == picture) << piped.out.size() << " bytes";
    const run_result overlay = qhost("widgets " + q(def) + " --overlay -", "cd " + q(dir) + " &&");
    EXPECT_EQ(overlay.code, 0) << overlay.err;
    EXPECT_EQ(overlay.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"file.png"}));
}

// What qhost writes and cannot write ends it with exit code 1: each listing, help text and
// status line on a full device, with one line on standard error saying so (a picture sent there
// says so in its own words); a message lost on standard error too, though the listing went out
// whole, the engine's lines among them. A closed pipe ends qhost as SIGPIPE does, and where
// SIGPIPE was ignored leaves the exit code as it was.
TEST(QhostOutput, OutputThatCannotBeWrittenEndsWithExitOne)
{
    const std::string dir = env_record->made.root + "/unwritten";
    fs::create_directories(dir + "/lines");
    // A default outside its slider's range: the engine warns on every run.
    const std::string def = write_definition("Q_Unwritten", R"((define Q_Unwritten (Source) (rgba_ok)
  amount = -0.7 (slider_range 0 1)
  centre = [360 243] (screen widget center_radius.center)
  radius = 0.4 (widget center_radius.radius)
  dest = (* Source (+ 1 (* 0 (+ amount (+ radius (element_of centre 0))))))))");
    write_file(dir + "/commands.txt", "version\nversion\n");
    const std::string full = "cannot write standard output: ";
    const struct {
        std::vector<std::string> args;
        std::string said;  // how the last line on standard error begins; the system's reason follows
    } listings[] = {
        {{"params", def}, "qhost params: " + full},
        {{"nodes"}, "qhost nodes: " + full},
        {{"nodes", "blur", "grid"}, "qhost nodes: " + full},
        {{"version"}, "qhost version: " + full},
        {{"drag", def, "--from", "160,120", "--to", "200,140"}, "qhost drag: " + full},
        {{"--help"}, "qhost: " + full},
        {{"params", "--help"}, "qhost params: " + full},
        {{"render", def, "--out", dir + "/timed.png", "--time-it"}, "qhost render: " + full},
        {{"widgets", def, "--overlay", "-"}, "qhost widgets: cannot write -: "},
        {{"batch", dir + "/commands.txt", dir + "/lines"}, "qhost batch: " + full},
    };
    for (const auto &c : listings) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const run_result r = spawn_qhost(c.args, {.out = "/dev/full"});
        EXPECT_EQ(r.code, 1) << r.err;
        const std::string last = last_line(r.err);
        EXPECT_TRUE(last.starts_with(c.said)) << r.err;
        EXPECT_NE(last.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot write"), r.err.size() - last.size() - 1 + c.said.find("cannot write")) << r.err;
    }
    // The batch ended at its first status line: the second line never ran.
    EXPECT_EQ(list_folder(dir + "/lines"), (std::vector<std::string>{"1.err", "1.out"}));
    EXPECT_EQ(read_file(dir + "/lines/1.out"), qhost("version").out);

    // Standard error lost: a note, the engine's warning, a failure's own message. The listing
    // on standard output is whole all the same.
    const struct {
        std::vector<std::string> args;
        int code;
    } messages[] = {
        {{"params", def}, 1},
        {{"params", def, "--param", "Amount=1e300"}, 1},
        {{"drag", def, "--from", "1,1", "--to", "2,2"}, 1},
        {{"params", dir + "/missing.def"}, 1},
        {{"render"}, 2},
    };
    for (const auto &c : messages) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const run_result normal = spawn_qhost(c.args);
        ASSERT_NE(normal.err, "");
        const run_result r = spawn_qhost(c.args, {.err = "/dev/full"});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, normal.out);
    }

    // A closed pipe: SIGPIPE's exit code, or none of qhost's own where it was ignored.
    for (const bool ignored : {false, true})
        for (const std::vector<std::string> &args : {std::vector<std::string>{"nodes"}, {"params", def}}) {
            SCOPED_TRACE(args[0] + (ignored ? ", SIGPIPE ignored" : ""));
            const run_result r = spawn_qhost(args, {.out_to_closed_pipe = true, .ignore_sigpipe = ignored});
            EXPECT_EQ(r.code, ignored ? 0 : 128 + SIGPIPE) << r.err;
            EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
        }
}

// The compression level changes the file, not the picture; --time-it reports the engine's time
// beside the files'.
TEST(QhostPng, CompressionLevelsKeepThePicture)
{
    const std::string dir = env_record->made.root;
    const std::string def = write_definition("Q_Invert", invert_definition);
    ASSERT_EQ(qhost("render " + q(def) + " --out " + q(dir + "/fast.png")).code, 0);
    const run_result r = qhost("render " + q(def) + " --out " + q(dir + "/small.png") + " --png-level 9 --time-it");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("engine "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("write "), std::string::npos) << r.out;
    EXPECT_EQ(read_rgba(dir + "/fast.png").samples, read_rgba(dir + "/small.png").samples);
    EXPECT_LT(fs::file_size(dir + "/small.png"), fs::file_size(dir + "/fast.png"));
    for (const char *bad : {"10", "-1", "x"})
        EXPECT_EQ(qhost("render " + q(def) + " --out " + q(dir + "/x.png") + " --png-level " + bad).code, 2) << bad;
}

// --out replaces only what it owns: a symbolic link leads to the file replaced (the link stays a
// link, a dangling one gets its target made), a FIFO and a character device are written through,
// a folder is refused. The overlay of qhost widgets is written the same way.
TEST(QhostPng, SymlinksAreFollowedAndDevicesWrittenThrough)
{
    const std::string dir = env_record->made.root + "/targets";
    fs::create_directories(dir + "/real");
    const std::string def = write_definition("Q_Invert", invert_definition);
    const std::string expected = dir + "/expected.png";
    ASSERT_EQ(qhost("render " + q(def) + " --out " + q(expected)).code, 0);
    const std::string picture = read_file(expected);
    ASSERT_GT(picture.size(), 1000u);

    // A link to a file elsewhere, and a relative dangling one.
    std::ofstream(dir + "/real/old.png") << "old";
    fs::create_symlink(dir + "/real/old.png", dir + "/link.png");
    fs::create_symlink("real/new.png", dir + "/dangling.png");
    for (const char *link : {"link.png", "dangling.png"}) {
        for (const char *command : {"render", "widgets"}) {
            const std::string flag = std::string(command) == "render" ? " --out " : " --overlay ";
            const run_result r = qhost(std::string(command) + " " + q(def) + flag + q(dir + "/" + link));
            ASSERT_EQ(r.code, 0) << command << " " << link << ": " << r.err;
            EXPECT_TRUE(fs::is_symlink(dir + "/" + link)) << link;
        }
    }
    EXPECT_EQ(read_file(dir + "/real/old.png").substr(0, 8), picture.substr(0, 8));
    EXPECT_EQ(read_rgba(dir + "/real/new.png").width, 320);
    EXPECT_EQ(list_folder(dir + "/real"), (std::vector<std::string>{"new.png", "old.png"}));

    // A FIFO, read by another process: the whole picture arrives through it.
    const std::string fifo = dir + "/fifo", received = dir + "/received.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const int in = open(fifo.c_str(), O_RDONLY);
        const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buf[4096];
        ssize_t n;
        while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, (size_t)n) != n)
                _exit(1);
        _exit(in >= 0 && out >= 0 ? 0 : 1);
    }
    const run_result r = qhost("render " + q(def) + " --out " + q(fifo));
    // A reader left waiting (no writer came, or the FIFO was replaced) is let go.
    if (!fs::is_fifo(fifo)) {
        kill(reader, SIGKILL);
    } else {
        const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0)
            close(release);
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(read_file(received), picture);

    // A character device stays one; standard output opened by name carries the picture.
    struct stat before {
    }, after{};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    EXPECT_EQ(qhost("render " + q(def) + " --out /dev/null").code, 0);
    EXPECT_EQ(qhost("widgets " + q(def) + " --overlay /dev/null").code, 0);
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const run_result out = qhost("render " + q(def) + " --out " + name);
        EXPECT_EQ(out.code, 0) << name << ": " << out.err;
        EXPECT_EQ(out.out, picture) << name;
    }

    // A folder named as a picture, directly or through a link, is refused and left alone.
    fs::create_directories(dir + "/folder.png");
    fs::create_symlink(dir + "/real", dir + "/folder-link.png");
    for (const std::string &target : {dir + "/folder.png", dir + "/folder-link.png"}) {
        const run_result refused = qhost("render " + q(def) + " --out " + q(target));
        EXPECT_EQ(refused.code, 1) << target;
        EXPECT_NE(refused.err.find("it is a folder"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(fs::is_empty(dir + "/folder.png"));
    EXPECT_TRUE(fs::is_symlink(dir + "/folder-link.png"));
    EXPECT_EQ(list_folder(dir + "/real"), (std::vector<std::string>{"new.png", "old.png"}));
}

// ---- help and exit codes -------------------------------------------------------------------------

TEST(QhostHelp, HelpGoesToStandardOutputAndEndsWell)
{
    const struct {
        const char *args, *mentions;
    } asked[] = {
        {"--help", "qhost drag"},
        {"-h", "qhost render"},
        {"help", "qhost params"},
        {"params --help", "--profile"},
        {"version -h", "qhost version"},
        {"render x.def --help", "--png-level"},
        {"widgets --help", "--overlay"},
        {"drag --help", "Exits 1 when no handle"},
        {"render --help", "3 when the engine reported an error"},
        {"render --help", "2 on wrong use"},
        {"widgets --help", "exit codes"},
        {"widgets --help", "widgets of the plug-in's first effect"},
        {"render --help", "0 (stored) to 9 (smallest)"},
        {"render --help", "a name ending in .png"},
    };
    for (const auto &c : asked) {
        const run_result r = qhost(c.args);
        EXPECT_EQ(r.code, 0) << c.args;
        EXPECT_EQ(r.out.rfind("qhost", 0) == 0 || r.out.rfind("usage: qhost", 0) == 0, true) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(r.err, "") << c.args;
    }
    // Wrong use: the usage on standard error, exit 2.
    for (const char *args : {"", "paint x.def", "render"}) {
        const run_result r = qhost(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("usage: qhost params"), std::string::npos) << args << ": " << r.err;
    }
}

// Every wrong use, of each subcommand, exits 2 and says what was wrong, before anything is
// written; the effect or control not known names the ones there are. A failure exits 1.
TEST(QhostHelp, WrongUseExitsTwoAndSaysWhatWasWrong)
{
    const std::string dir = env_record->made.root + "/wrong-use";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Two", R"((define Q_Two (Source) (rgba_ok)
  amount = 0.5 (slider_range 0 2)
  mode = 1 (popup One Two)
  a_b = 0.25 ab = 0.75
  offset = [0.1 0.2]
  on = 1 (boolean ignore)
  dest = (* Source (+ amount (+ a_b (+ ab (+ (element_of offset 0) (* 0 mode))))))))");
    const std::string copy = write_definition("Q_Copy", copy_definition);
    const std::string both = q(def) + " " + q(copy), out = " --out " + q(dir + "/x.png");
    // Effects of other inputs: Matte, then Key.
    const std::string inputs =
        q(write_definition("Q_Matte", "(define Q_Matte (Source Matte) (rgba_ok) dest = Matte)")) + " " +
        q(write_definition("Q_Key", "(define Q_Key (Source Key) (rgba_ok) dest = Key)"));
    // A first effect whose layer is Foo, and one whose layer is Key (with a form taking Other too).
    const std::string foo_key = q(write_definition("Q_Foo_Key", "(define Q_Foo_Key (Foo Key) (rgba_ok) dest = Foo)")) +
        " " + q(write_definition("Q_Foo", "(define Q_Foo (Source Foo) (rgba_ok) dest = Foo)"));
    const std::string key_source =
        q(write_definition("Q_Source_Key", "(define Q_Source_Key (Source Key) (rgba_ok) dest = Key)")) + " " +
        q(write_definition("Q_Source", "(define Q_Source (Key Source) (rgba_ok) dest = Source)")) + " " +
        q(write_definition("Q_Source_2", "(define Q_Source (Key Source Other) (rgba_ok) dest = Other)"));
    struct wrong_use {
        std::string args;
        std::string message;
    };
    std::vector<wrong_use> cases = {
        {"rendr " + q(def), "qhost: unknown subcommand \"rendr\""},
        {"params", "qhost: params: no definition file given"},
        {"widgets", "qhost: widgets: no definition file given"},
        {"render --out " + q(dir + "/x.png"), "qhost render: no definition file given"},
        {"render " + q(def) + " --bogus 1" + out, "unknown option \"--bogus\" (qhost render --help lists them)"},
        {"render " + q(def), "--out OUT.png is required"},
        {"render " + q(def) + out + " --png-level 12", "--png-level takes 0 to 9, got \"12\""},
        {"render " + q(def) + out + " --profile nuke", "unknown host profile \"nuke\""},
        {"render " + q(def) + out + " --profile ''", "unknown host profile \"\" (qhost render --help lists them)"},
        {"render " + q(def) + out + " --time soon", "--time takes a frame number from 0 to 1000000, got \"soon\""},
        {"render " + q(def) + out + " --time", "--time needs a value"},
        {"render " + q(def) + out + out, "--out is given twice"},
        {"params " + q(def) + " --profile nuke", "unknown host profile \"nuke\""},
        {"params " + q(def) + " --profile ''", "unknown host profile \"\" (qhost params --help lists them)"},
        {"params " + q(def) + " --out x.png", "unknown option \"--out\" (qhost params --help lists them)"},
        {"widgets " + q(def), "--overlay OUT.png is required"},
        {"widgets " + q(def) + " --overlay " + q(dir + "/x.jpg"), "qhost writes PNG files only"},
        {"drag " + q(def) + " --from 1,1", "--from X,Y and --to X,Y are required"},
        {"drag " + q(def) + " --from 1 --to 2,2", "--from takes X,Y"},
        {"drag " + q(def) + " --widget 0 --from 1,1 --to 2,2", "--widget is not taken"},
        {"version 2", "qhost version: takes no arguments"},
        {"nodes --all", "unknown option \"--all\""},
        // Effects and controls, as the engine lists them.
        {"render " + q(def) + " --effect Q_Nope" + out,
         "--effect \"Q_Nope\": the plug-in has no such effect (its effects: Q Two)"},
        {"render " + q(def) + " --effect ''" + out, "--effect \"\": the plug-in has no such effect (its effects: Q Two)"},
        {"render " + q(def) + " --effect 'Q Nope'" + out, "--effect \"Q Nope\": the plug-in has no such effect"},
        {"render " + both + " --effect Q_Nope" + out, "(its effects: Q Two, Q Copy)"},
        {"render " + both + " --effect 3" + out, "the plug-in has effects 1 to 2"},
        {"render " + q(def) + " --param Nope=1" + out,
         "the definition has no control named \"Nope\" (its controls: Amount, Mode, A_B, Ab, Offset_X, Offset_Y, On)"},
        {"render " + q(copy) + " --param Nope=1" + out, "(it has none that --param sets)"},
        {"render " + q(def) + " --param Amount" + out, "--param needs NAME=VALUE, got \"Amount\""},
        {"render " + q(def) + " --param ''" + out, "--param needs NAME=VALUE, got \"\""},
        {"render " + q(def) + " --param Amount=much" + out, "a slider takes a number, got \"Amount=much\""},
        {"render " + q(def) + " --param Mode=Three" + out, "pop-up Mode has no item \"Three\""},
        // A name that fits several controls loosely, or a definition's name of several.
        {"render " + q(def) + " --param AB=0" + out,
         "--param AB=0: the name fits more than one control of effect 1 (Q Two) (A_B (a_b), Ab (ab))"},
        {"render " + q(def) + " --param a_B=0" + out, "the name fits more than one control"},
        {"render " + q(def) + " --param offset=0" + out, "(Offset_X (offset), Offset_Y (offset))"},
        // The effect picked twice, differently, whatever the order.
        {"render " + both + " --effect 1 --param Effect=2" + out,
         "--effect 1 and --param Effect=2 pick different effects, 1 (Q Two) and 2 (Q Copy): give one of them"},
        {"render " + both + " --param Effect=2 --effect 1" + out, "pick different effects"},
        {"render " + both + " --param Effect=2 --param Effect=Q_Two" + out,
         "--param Effect=2 and --param Effect=Q_Two pick different effects"},
        // A value not of its control's form, and a number written otherwise than in decimal.
        {"render " + q(def) + " --param Amount=1,2" + out, "a slider takes a number, got \"Amount=1,2\""},
        {"render " + q(def) + " --param Amount=1," + out, "a slider takes a number, got \"Amount=1,\""},
        {"render " + q(def) + " --param Amount=0x1" + out, "a slider takes a number, got \"Amount=0x1\""},
        {"render " + q(def) + " --param 'Amount= 1'" + out, "a slider takes a number, got \"Amount= 1\""},
        {"render " + q(def) + " --param On=0,5" + out, "a check box takes 0 or 1, got \"On=0,5\""},
        {"render " + q(def) + " --param On=2" + out, "a check box takes 0 or 1, got \"On=2\""},
        {"render " + q(def) + " --param Mode=2,3" + out, "pop-up Mode has no item \"2,3\""},
        {"render " + q(def) + " --param Offset_X=1,2" + out, "a slider takes a number"},
        {"render " + q(def) + out + " --time 0x10", "--time takes a frame number from 0 to 1000000, got \"0x10\""},
        {"render " + q(def) + out + " --time ' 5'", "--time takes a frame number from 0 to 1000000, got \" 5\""},
        {"render " + q(def) + out + " --time 5,", "--time takes a frame number from 0 to 1000000, got \"5,\""},
        // A frame number is whole, in digits alone.
        {"render " + q(def) + out + " --time 0.5", "--time takes a frame number from 0 to 1000000, got \"0.5\""},
        {"render " + q(def) + out + " --time 299.5", "got \"299.5\""},
        {"render " + q(def) + out + " --time 1e-400", "got \"1e-400\""},
        {"render " + q(def) + out + " --time 3e1", "got \"3e1\""},
        {"render " + q(def) + out + " --time 1000001", "got \"1000001\""},
        {"render " + q(def) + out + " --time 99999999999999999999", "got \"99999999999999999999\""},
        {"render " + q(def) + out + " --time -1", "got \"-1\""},
        // Digits alone: no sign, wherever they are asked for.
        {"render " + q(def) + out + " --time +1", "--time takes a frame number from 0 to 1000000, got \"+1\""},
        {"render " + q(def) + out + " --time -0", "got \"-0\""},
        {"render " + q(def) + out + " --png-level +3", "--png-level takes 0 to 9, got \"+3\""},
        {"render " + both + " --effect +2" + out,
         "--effect \"+2\": an effect's number is a whole number in digits alone (the plug-in has effects 1 to 2)"},
        {"render " + both + " --param Effect=+2" + out,
         "pop-up Effect: an item's number is a whole number in digits alone (items 1 to 2), got \"+2\""},
        {"render " + q(def) + " --param Mode=+2" + out, "pop-up Mode: an item's number is a whole number in digits alone"},
        {"render " + q(def) + " --param Mode=-1" + out, "(items 1 to 2), got \"-1\""},
        {"render " + q(def) + " --param Mode=-0" + out, "(items 1 to 2), got \"-0\""},
        {"drag " + q(def) + " --from +1,+2 --to 2,2", "--from takes X,Y (whole pixels from -32768 to 32767), got \"+1,+2\""},
        {"drag " + q(def) + " --from 1,1 --to 2,+2", "--to takes X,Y"},
        {"drag " + q(def) + " --from 1,1 --to --2,2", "--to takes X,Y"},
        {"drag " + q(def) + " --from ,1 --to 2,2", "--from takes X,Y (whole pixels from -32768 to 32767), got \",1\""},
        {"drag " + q(def) + " --from 1,1 --to ' 2,2'", "--to takes X,Y"},
        {"drag " + q(def) + " --from 1,0x2 --to 2,2", "--from takes X,Y"},
        // A "-" only before a position left of or above the layer: "-0" is neither.
        {"drag " + q(def) + " --from 1,1 --to -0,5",
         "--to takes X,Y (whole pixels from -32768 to 32767), got \"-0,5\""},
        {"drag " + q(def) + " --from 1,1 --to 5,-0", "--to takes X,Y"},
        {"drag " + q(def) + " --from -00,1 --to 2,2", "--from takes X,Y"},
        {"drag " + q(def) + " --from 1,-0 --to 2,2", "--from takes X,Y"},
        // An argument that looks like an option is one, whatever follows.
        {"render -x " + q(def) + out, "unknown option \"-x\" (qhost render --help lists them)"},
        {"params " + q(def) + " -p", "unknown option \"-p\""},
        // "-" alone names no file: qhost reads no definition from standard input.
        {"params " + q(def) + " -",
         "qhost params: \"-\" is no option, and qhost reads no definition from standard input (\"./-\" names a file -)"},
        {"render - " + q(def) + out, "\"-\" is no option"},
        {"drag " + q(def) + " - --from 1,1 --to 2,2", "\"-\" is no option"},
        // An empty name names no file, wherever a file is named.
        {"render " + q(def) + " --out ''", "qhost render: --out needs a file name, got \"\""},
        {"widgets " + q(def) + " --overlay ''", "qhost widgets: --overlay needs a file name, got \"\""},
        {"render " + q(def) + " --in ''" + out, "--in needs a file name, got \"\""},
        {"params " + q(def) + " --in ''", "--in needs a file name, got \"\""},
        {"drag " + q(def) + " --in '' --from 1,1 --to 2,2", "--in needs a file name, got \"\""},
        {"render '' " + q(def) + out, "qhost render: a definition file needs a name, got \"\""},
        {"params " + q(def) + " ''", "a definition file needs a name, got \"\""},
        {"render " + inputs + " --param Matte=" + out, "--param Matte=: input Matte needs a file name, got \"\""},
        {"render " + inputs + " --param Matte=a.png --param Matte=" + out, "--param Matte=: input Matte needs a file"},
        // One picture an input, before any is read; the candidates are the picked effect's.
        {"render " + inputs + " --param Matte=a.png --param matte=b.png" + out,
         "--param Matte=a.png and --param matte=b.png give input Matte twice: give it one picture"},
        {"render " + inputs + " --effect 2 --param Nope=1" + out,
         "the definition has no control named \"Nope\" (its controls: Key, Effect)"},
        {"render " + inputs + " --effect 2 --param Matte=a.png" + out,
         "--param Matte=a.png: effect 2 (Q Key) takes no input Matte (its inputs: Source, Key)"},
        // The picked effect's inputs as its definition names them, whatever the first effect's are.
        {"render " + foo_key + " --effect 2 --param Key=a.png" + out,
         "--param Key=a.png: effect 2 (Q Foo) takes no input Key (its inputs: Source, Foo)"},
        {"render " + key_source + " --effect 2 --param Key=a.png" + out,
         "effect 2 (Q Source) takes no input Key (its inputs: Key, Source; or Key, Source, Other); its Key is the "
         "layer it is applied to, the picture of --in\n"},
        // widgets draws every widget at frame 0 on one host.
        {"widgets " + q(def) + " --widget 1 --overlay " + q(dir + "/x.png"),
         "--widget is not taken: every widget of the plug-in's first effect is drawn"},
        {"widgets " + q(def) + " --time 1 --overlay " + q(dir + "/x.png"), "unknown option \"--time\""},
        {"widgets " + q(def) + " --profile premiere --overlay " + q(dir + "/x.png"), "unknown option \"--profile\""},
    };
    // A border control under a host that publishes none: the value it keeps ends the sentence.
    for (const auto &[border, shown] : {std::pair<std::string, std::string>{"expand_borders", "Expand_Borders"},
                                        {"soft_borders", "Soft_Borders"}}) {
        const std::string borders = write_definition(
            "Q_" + border, "(define Q_Border (Source) (rgba_ok) " + border + " = 1 (boolean ignore) dest = Source)");
        for (const char *profile : {"final_cut", "fusion", "fusion_render"})
            cases.push_back({"render " + q(borders) + " --profile " + profile + " --param " + shown + "=0" + out,
                             "the control \"" + shown + "\" of effect 1 (Q Border) has no host control under this "
                             "host: it keeps the value its definition gives, " + shown + "=1\n"});
    }
    // A later form's own control: no host publishes it, whichever is played.
    const std::string forms =
        q(write_definition("Q_Forms_1", "(define Q_Forms (Source) (rgba_ok) gain = 0.5 dest = (* Source gain))")) +
        " " +
        q(write_definition("Q_Forms_2", "(define Q_Forms (Source Matte) (rgba_ok) gain = 0.5 matte_gain = 2\n"
                                        "  dest = (* Source (* gain (* matte_gain (element_of Matte 0)))))"));
    for (const std::string &profile : table_profiles())
        cases.push_back({"render " + forms + " --profile " + profile + " --param Matte_Gain=1" + out,
                         "the control \"Matte_Gain\" of effect 1 (Q Forms) has no host control (it is a later "
                         "form's own: only the first effect's controls, as its first form holds them, and those "
                         "shared with them are published): it keeps the value its definition gives, Matte_Gain=2 ("});
    for (const auto &c : cases) {
        const run_result r = qhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // Failures: files that cannot be read; "./-x" names a file.
    for (const std::string &args : {"render " + q(dir + "/none.def") + out, "render " + q(def) + " --in none.png" + out,
                                    "render ./-x" + out})
        EXPECT_EQ(qhost(args).code, 1) << args;
    // A picked effect whose input is not given: render and widgets refuse it; drag renders no
    // frame, moves the first effect's widget and exits 0.
    const std::string spot =
        q(write_definition("Q_Spot", "(define Q_Spot (Source) (rgba_ok)\n"
                                     "  centre = [360 243] (screen widget center_radius.center)\n"
                                     "  dest = (* Source (element_of centre 0)))")) +
        " " + inputs + " --effect 2";
    const struct {
        std::string args;
        int code;
    } unrendered[] = {
        {"render " + spot + out, 1},
        {"widgets " + spot + " --overlay " + q(dir + "/x.png"), 1},
        {"drag " + spot + " --from 160,120 --to 200,140", 0},
    };
    for (const auto &c : unrendered) {
        const run_result r = qhost(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/x.png"));
    // A lone effect is also picked by its own name; an exact name wins over loose ones.
    EXPECT_EQ(qhost("render " + q(def) + " --effect Q_Two" + out).code, 0);
    const struct {
        const char *name, *set;
    } exact[] = {{"ab", "Ab=0 ("},   {"Ab", "Ab=0 ("},     {"a_b", "A_B=0 ("},
                 {"A_B", "A_B=0 ("}, {"'A B'", "A_B=0 ("}, {"offset_x", "Offset_X=0 ("}};
    for (const auto &c : exact) {
        const run_result r = qhost("params " + q(def) + " --param " + c.name + "=0");
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        const size_t line = r.out.find(c.set);
        EXPECT_NE(line, std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("=0 ("), r.out.rfind("=0 (")) << c.name << ": one control set: " << r.out;
    }
}

// Every name a user gives is shown as an unknown option is: a file, profile, effect, control or
// node named with an escape sequence reaches the terminal as \xNN, in qhost's own messages and in
// the engine's, which name the plug-in after its first file.
TEST(QhostHelp, NamesGivenAreShownEscaped)
{
    const std::string dir = env_record->made.root + "/escaped";
    fs::create_directories(dir);
    const std::string esc = "\x1b[31m", shown = "\\x1b[31m";
    const std::string def = q(write_definition("Q_Escaped", copy_definition)), out = " --out " + q(dir + "/x.png");
    const std::string matte =
        q(write_definition("Q_Escaped_Matte", "(define Q_Matte (Source Matte) (rgba_ok) dest = Matte)"));
    std::ofstream(dir + "/not" + esc + ".png") << "not a picture";
    // Five input names over the plug-in's effects: the engine says the plug-in has too many.
    std::ofstream(dir + "/" + esc + "Q.def") << "(define Q_Five_1 (Source A B) (rgba_ok) dest = A)";
    std::ofstream(dir + "/five.def") << "(define Q_Five_2 (Source C D) (rgba_ok) dest = C)";
    std::ofstream(dir + "/open" + esc + ".def") << "(define Q_Open (Source) (rgba_ok) dest = Source";
    const std::string pop =
        q(write_definition("Q_Escaped_Pop", "(define Q_Pop (Source) (rgba_ok) mode = 1 (popup One \x1bTwo)\n"
                                            "  dest = (* Source mode))"));
    const std::string pop_lines =
        q(write_definition("Q_Escaped_Lines", "(define Q_Lines (Source) (rgba_ok) mode = 1 (popup One \"g\nh\")\n"
                                              "  dest = (* Source mode))"));
    // Quoted items holding a quote, a backslash and an escape byte.
    const std::string pop_quotes = q(
        write_definition("Q_Escaped_Quotes", "(define Q_Quotes (Source) (rgba_ok) mode = 1 (popup One \"q\\\"r\" "
                                             "\"x\\y\" \"c\x1b" "d\")\n  dest = (* Source mode))"));
    // A control named with the text "\x1b": the host's name keeps the backslash.
    const std::string backslash =
        q(write_definition("Q_Escaped_Backslash",
                           "(define Q_Bs (Source) (rgba_ok) a\\x1b = 0.5 dest = (* Source a\\x1b))"));
    const struct {
        std::string args;
        int code;
        std::string said;
    } cases[] = {
        {q("rendr" + esc) + " " + def, 2, "qhost: unknown subcommand \"rendr" + shown + "\"\n"},
        {"render " + q(dir + "/none" + esc + ".def") + out, 1,
         "qhost render: cannot read definition file " + dir + "/none" + shown + ".def: No such file or directory\n"},
        {"render " + def + " --in " + q(dir + "/none" + esc + ".png") + out, 1,
         "qhost render: cannot read " + dir + "/none" + shown + ".png: No such file or directory\n"},
        {"params " + def + " --in " + q(dir + "/not" + esc + ".png"), 1,
         "qhost params: " + dir + "/not" + shown + ".png is not a PNG file\n"},
        {"render " + matte + " --param Matte=" + q(dir + "/none" + esc + ".png") + out, 1,
         "the picture of input Matte: cannot read " + dir + "/none" + shown + ".png: No such file or directory\n"},
        {"render " + def + " --out " + q(dir + "/x" + esc + ".jpg"), 2,
         "qhost render: --out " + dir + "/x" + shown + ".jpg: qhost writes PNG files only"},
        {"widgets " + def + " --overlay " + q(dir + "/x" + esc + ".jpg"), 2,
         "qhost widgets: --overlay " + dir + "/x" + shown + ".jpg: qhost writes PNG files only"},
        {"render " + def + " --out " + q(dir + "/none" + esc + "/x.png"), 1,
         "qhost render: cannot write " + dir + "/none" + shown + "/x.png: No such file or directory\n"},
        {"widgets " + def + " --overlay " + q(dir + "/none" + esc + "/x.png"), 1,
         "qhost widgets: cannot write " + dir + "/none" + shown + "/x.png: "},
        {"params " + def + " --profile " + q("nuke" + esc), 2, "unknown host profile \"nuke" + shown + "\" ("},
        {"params " + def + " --effect " + q("Q" + esc), 2, "--effect \"Q" + shown + "\": the plug-in has no such effect"},
        {"params " + def + " --param " + q("Nope" + esc + "=1"), 2,
         "the definition has no control named \"Nope" + shown + "\""},
        {"nodes " + q("blur" + esc), 1, "qhost nodes: no node is named \"blur" + shown + "\""},
        {"params " + q(dir + "/" + esc + "Q.def") + " " + q(dir + "/five.def"), 0, shown + "Q: Too many input names"},
        {"params " + q(dir + "/open" + esc + ".def"), 1,
         "qhost params: the definitions in " + dir + "/open" + shown + ".def could not be read"},
        // The listing of params shows the definitions' names and items so too ("[" ends an item).
        {"params " + pop, 0, "items=\"One|\\x1bTwo\" => Mode=2 (item 2 of 2, \"\\x1bTwo\")\n"},
        // A quoted item may hold a line break: the control's listing stays one line.
        {"params " + pop_lines, 0, "items=\"One|g\\x0ah\" => Mode=2 (item 2 of 2, \"g\\x0ah\")\n"},
        // Every text between quotes on the line by one rule, the refusal's: a quote as \", a
        // backslash doubled.
        {"params " + pop_quotes, 0,
         "1 popup id=50 \"Mode\" ui=0x0 flags=0x0 value=2 choices=4 items=\"One|q\\\"r|x\\\\y|c\\x1bd\" => "
         "Mode=2 (item 2 of 4, \"q\\\"r\")\n"},
        {"params " + pop_quotes + " --param Mode=3", 0, "=> Mode=3 (item 3 of 4, \"x\\\\y\")\n"},
        {"params " + pop_quotes + " --param Mode=4", 0, "=> Mode=4 (item 4 of 4, \"c\\x1bd\")\n"},
        {"params " + pop_quotes + " --param Mode=zz", 2, "(its items: One, \"q\\\"r\", x\\\\y, c\\x1bd)\n"},
        // A text given, between qhost's quotes, by the same rule: its quote as \", its backslash doubled.
        {"params " + def + " --profile " + q("nu\"ke\\"), 2, "unknown host profile \"nu\\\"ke\\\\\" ("},
        {"params " + def + " --effect " + q("Q\"\\"), 2, "--effect \"Q\\\"\\\\\": the plug-in has no such effect"},
        {"params " + def + " --param " + q("No\"pe=1"), 2, "the definition has no control named \"No\\\"pe\""},
        {"params " + pop_quotes + " --param " + q("Mode=z\"z"), 2, "pop-up Mode has no item \"z\\\"z\" ("},
        {"nodes " + q("bl\"ur"), 1, "qhost nodes: no node is named \"bl\\\"ur\""},
        // The controls qhost drag lists, as it lists them with no handle to drag.
        {"params " + backslash, 0, "1 slider id=50 \"A\\\\X1b\" ui=0x0"},
        {"params " + backslash, 0, "=> A\\\\X1b=0.5 ("},
        {"drag " + backslash + " --from 1,1 --to 2,2", 1, "\nA\\\\X1b=0.5\n"},
    };
    for (const auto &c : cases) {
        const run_result r = qhost(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        EXPECT_NE((r.err + r.out).find(c.said), std::string::npos) << c.args << ": " << r.err << r.out;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.args;
    }
    EXPECT_FALSE(fs::exists(dir + "/x.png"));
}

// The plug-in is named after its first definition file's stem, which the engine's messages show
// escaped once, as every name they hold: whether the engine writes them itself (after_effects) or
// hands them to the host's message suite (quantel).
TEST(QhostHelp, ThePlugInsNameIsEscapedOnceInTheEnginesMessages)
{
    const std::string dir = env_record->made.root + "/plugin-names";
    // Five input names over two effects; 101 names shared.
    std::string shared = "(define Q_M1 (Source) (share_all rgba_ok)\n", sum = "c88";
    for (int i = 0; i < 89; i++)
        shared += "  c" + std::to_string(i) + " = 0.01\n";
    for (int i = 87; i >= 0; i--)
        sum = "(+ c" + std::to_string(i) + " " + sum + ")";
    shared += "  dest = (* Source " + sum + "))";
    std::string more = "(define Q_M2 (Source) (rgba_ok)\n", more_sum = "d11";
    for (int i = 0; i < 12; i++)
        more += "  d" + std::to_string(i) + " = 0.01\n";
    for (int i = 10; i >= 0; i--)
        more_sum = "(+ d" + std::to_string(i) + " " + more_sum + ")";
    more += "  dest = (* Source " + more_sum + "))";
    const struct {
        std::string stem, shown;
    } names[] = {{"P\\b", "P\\\\b"}, {"P\x1b", "P\\x1b"}, {"P\\x1b", "P\\\\x1b"}};
    for (const auto &n : names) {
        const std::string folder = dir + "/" + std::to_string(&n - names);
        fs::create_directories(folder);
        write_file(folder + "/" + n.stem + ".def", "(define Q_Five_1 (Source A B) (rgba_ok) dest = A)");
        write_file(folder + "/five.def", "(define Q_Five_2 (Source C D) (rgba_ok) dest = C)");
        write_file(folder + "/" + n.stem + ".shared.def", shared);
        write_file(folder + "/more.def", more);
        const struct {
            std::string args, said;
        } cases[] = {
            {"params " + q(folder + "/" + n.stem + ".def") + " " + q(folder + "/five.def"),
             "Error: " + n.shown + ": Too many input names"},
            {"params " + q(folder + "/" + n.stem + ".shared.def") + " " + q(folder + "/more.def"),
             "Error: Too many shared params in " + n.shown + " ("},
        };
        for (const char *profile : {"after_effects", "quantel"})
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(profile) + ": " + c.said);
                const run_result r = qhost(c.args + " --profile " + profile);
                EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
            }
    }
}

// ---- controls set from the command line ---------------------------------------------------------

TEST(QhostParams, ValuesOutsideAControlsRangeAreClampedWithANote)
{
    const std::string dir = env_record->made.root;
    const std::string def = write_definition("Q_Controls", R"((define Q_Controls (Source) (rgba_ok)
  amount = 0.5 (slider_range 0 2)
  mode = 1 (popup One Two Three)
  spin = 30 (angle)
  center = [50 50] (screen)
  tint = [1 0.5 0] (color)
  dest = (* Source (+ amount (* 0 (+ mode (+ spin (+ (element_of center 0) (element_of tint 0))))))))))");
    auto render = [&](const std::string &params, const std::string &out) {
        return qhost("render " + q(def) + " " + params + " --out " + q(dir + "/" + out));
    };
    // The slider's valid range is 0 to 50.
    ASSERT_EQ(render("--param Amount=50", "top.png").code, 0);
    ASSERT_EQ(render("--param Amount=0", "bottom.png").code, 0);
    struct {
        std::string param;
        const char *same_as;   // the render it must equal, or null
    } clamped[] = {
        {"Amount=2147483648", "top.png"}, {"Amount=1e300", "top.png"}, {"Amount=inf", "top.png"},
        {"Amount=-1e300", "bottom.png"}, {"Mode=2147483648", nullptr}, {"Mode=99999999999999999999", nullptr},
        {"Mode=0", nullptr},
        {"Spin=1e300", nullptr},          {"Center_XY=1e300,-1e300", nullptr}, {"Tint=2,0,-1", nullptr},
    };
    for (const auto &c : clamped) {
        const run_result r = render("--param " + c.param, "clamped.png");
        EXPECT_EQ(r.code, 0) << c.param << ": " << r.err;
        EXPECT_NE(r.err.find("note: " + c.param + " is outside the control's range"), std::string::npos)
            << c.param << ": " << r.err;
        if (c.same_as) {
            EXPECT_EQ(read_rgba(dir + "/clamped.png").samples, read_rgba(dir + "/" + c.same_as).samples) << c.param;
        }
    }
    // In range: no note. Not a number: refused as wrong use.
    run_result r = render("--param Amount=1 --param Mode=3", "x.png");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    for (const char *bad : {"Amount=nan", "Mode=nan", "Spin=-nan", "Amount=", "Mode=-99999999999999999999"}) {
        r = render(std::string("--param ") + bad, "x.png");
        EXPECT_EQ(r.code, 2) << bad;
    }
}

// qhost params shows each control as NAME=VALUE in the form --param takes, with the value the
// effect uses (a whole number for an int control): fed back, every one gives the default
// picture. A long pop-up is listed whole, its closing quote included.
TEST(QhostParams, ValuesAreShownAsParamTakesThem)
{
    const std::string dir = env_record->made.root + "/shown";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Shown", R"((define Q_Shown (Source) (rgba_ok)
  amount = 0.75 (slider_range 0 2)
  mode = 1 (popup One Two Three)
  spin = 30 (angle)
  center = [100 50] (screen)
  tint = [1 0.5 0] (color)
  turns = 3.6 (int)
  dest = (* Source (+ (* amount 0.5) (* 0.01 (+ mode (+ (* 0.001 spin) (+ (* 0.0001 (element_of center 0)) (+ (element_of tint 1) (* 0.1 turns))))))))))");
    const run_result r = qhost("params " + q(def));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *shown : {" => Amount=0.75 (0 to 50, slider 0 to 2)\n", " => Mode=2 (item 2 of 3, \"Two\")\n",
                              " => Spin=30 (", " => Tint=1,0.498039,0 (R,G,B from 0 to 1)\n", " => Center_XY=",
                              // The host's slider holds 3.59999; the effect uses 4.
                              " value=235929 ", " => Turns=4 (0 to 50, slider 0 to 5)\n"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;

    // With values given, the host's numbers on each line are those of the value it renders with.
    const struct {
        const char *param, *numbers, *shown;
    } given[] = {
        {"Amount=0.3", " value=19661 valid=", " => Amount=0.300003 ("},
        {"Mode=3", " value=3 choices=3 ", " => Mode=3 (item 3 of 3, \"Three\")"},
        {"Spin=45", " value=2949120", " => Spin=45 ("},
        {"Center_XY=10,20", " x=655360 y=1310720 ", " => Center_XY=10,20 ("},
        {"Tint=0,1,0", " argb=255,0,255,0 ", " => Tint=0,1,0 ("},
        {"Turns=2", " value=131072 ", " => Turns=2 ("},
    };
    std::string params;
    for (const auto &g : given)
        params += std::string(" --param ") + g.param;
    const run_result set = qhost("params " + q(def) + params);
    ASSERT_EQ(set.code, 0) << set.err;
    for (const auto &g : given) {
        const size_t at = set.out.find(g.shown);
        ASSERT_NE(at, std::string::npos) << g.shown << "\n" << set.out;
        const size_t from = set.out.rfind('\n', at) + 1;
        const std::string line = set.out.substr(from, set.out.find('\n', at) - from);
        EXPECT_NE(line.find(g.numbers), std::string::npos) << g.param << ": " << line;
    }

    ASSERT_EQ(qhost("render " + q(def) + " --out " + q(dir + "/default.png")).code, 0);
    const rgba_image by_default = read_rgba(dir + "/default.png");
    for (const char *name : {"Amount", "Mode", "Spin", "Tint", "Center_XY", "Turns"}) {
        const size_t at = r.out.find(std::string(" => ") + name + "=");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t from = at + 4, end = r.out.find(' ', from);
        const std::string assignment = r.out.substr(from, end - from);
        const run_result set =
            qhost("render " + q(def) + " --param " + q(assignment) + " --out " + q(dir + "/set.png"));
        ASSERT_EQ(set.code, 0) << assignment << ": " << set.err;
        EXPECT_EQ(set.err.find("note:"), std::string::npos) << set.err;
        EXPECT_EQ(read_rgba(dir + "/set.png").samples, by_default.samples) << assignment;
    }

    // A library pop-up of 200 items (a private configuration directory holds the library).
    const std::string config = dir + "/config";
    std::string library;
    for (int i = 0; i < 200; i++)
        library +=
            "begin Flare_Number_" + std::to_string(1000 + i) + "\n  spot center 1 radii 0.1 colors 1 1 1\nend\n\n";
    write_file(config + "/q_lensflares.text", library);
    write_file(config + "/q_config.text", read_file(env_record->made.config + "/q_config.text"));
    std::ofstream(dir + "/registry.ini") << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << config << "\n";
    const std::string flares = write_definition(
        "Q_Flares",
        "(define Q_Flares (Source) (rgba_ok) kind = 20 (lens_flare_names) dest = (* Source (+ 1 (* 0 kind))))");
    const run_result popup = qhost("params " + q(flares), "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/registry.ini"));
    ASSERT_EQ(popup.code, 0) << popup.err;
    const size_t line = popup.out.find("\"Kind\"");
    ASSERT_NE(line, std::string::npos) << popup.out;
    const std::string text = popup.out.substr(line, popup.out.find('\n', line) - line);
    EXPECT_NE(text.find("choices=200 items=\"Flare_Number_1000|Flare_Number_1001|"), std::string::npos) << text;
    EXPECT_NE(text.find("\" => Kind=21 (item 21 of 200, \"Flare_Number_1020\")"), std::string::npos) << text;
    EXPECT_GT(text.size(), 1500u);
}

// Every NAME=VALUE qhost params lists is taken back by --param as it stands, on every host: a
// slider, an angle, a check box, a point, a widget's "Show" box, a colour, a pop-up whose items
// hold "|" and a quote, the effect pop-up, a whole-number slider and layer inputs, named with a
// backslash (`A\\B`, though another control is published `A\\B`: shown `A\\\\B`), a blank (shown
// "_") or a "_". Fed back, each gives the listing it came from (a layer input given a picture).
TEST(QhostParams, EveryListedPairIsTakenBackAsItStands)
{
    const std::string dir = env_record->made.root + "/taken-back";
    fs::create_directories(dir);
    const std::string def = write_definition("Q_Kinds", R"((define Q_Kinds (Source Ma\tte My_Matte) (rgba_ok)
  a\b = 0.5 (slider_range 0 2)
  a\\b = 0.75 (slider_range 0 2)
  my_amount = 0.25
  spin = 30 (angle)
  flag = 1 (boolean)
  centre = [100 50] (screen widget center_radius.center)
  radius = 0.4 (widget center_radius.radius)
  tint = [1 0.5 0] (color)
  mode = 2 (popup One "c|d" "q\"r" Four)
  turns = 3.6 (int)
  dest = (* Source (+ 1 (* 0 (+ a\b (+ a\\b (+ my_amount (+ spin (+ flag (+ mode (+ turns (+ radius
    (+ (element_of centre 0) (+ (element_of tint 0) (+ (element_of Ma\tte 0) (element_of My_Matte 0))))))))))))))))))");
    const std::string other = write_definition(
        "Q_Kinds_Other",
        R"((define Q_Other (Source Ma\tte My_Matte) (rgba_ok)
  dest = (+ Source (* 0 (+ (element_of Ma\tte 0) (element_of My_Matte 0))))))");
    png_shape tiny{4, 4, 8, PNG_COLOR_TYPE_RGBA, std::vector<uint8_t>(4 * 4 * 4, 100)};
    write_png_file(dir + "/tiny.png", tiny);
    std::vector<std::string> profiles;
    {
        std::istringstream help(last_line(qhost("params --help").out));
        std::string word;
        help >> word >> word;  // "host profiles:"
        while (help >> word)
            profiles.push_back(word);
    }
    ASSERT_GT(profiles.size(), 10u);
    const std::string plugin = "params " + q(def) + " " + q(other);
    // What each line of a listing shows after " => ": the pair and its account.
    const auto settable = [](const std::string &listing) {
        std::vector<std::string> parts;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            parts.push_back(line.find(" => ") == std::string::npos ? "" : line.substr(line.find(" => ") + 4));
        return parts;
    };
    std::vector<std::string> first;
    for (const std::string &p : profiles)
        first.push_back(plugin + " --profile " + p);
    const std::vector<run_result> listed = qhost_lines(first, "taken-back");
    std::vector<std::string> again;
    struct fed {
        size_t profile, line;
    };
    std::vector<fed> fed_back;
    for (size_t k = 0; k < profiles.size(); k++) {
        ASSERT_EQ(listed[k].code, 0) << profiles[k] << ": " << listed[k].err;
        const std::vector<std::string> parts = settable(listed[k].out);
        for (size_t i = 0; i < parts.size(); i++) {
            if (parts[i].empty())
                continue;
            std::string pair = parts[i].substr(0, parts[i].find(' '));
            const size_t file = pair.find("=FILE.png");
            if (file != std::string::npos)
                pair = pair.substr(0, file + 1) + dir + "/tiny.png";
            again.push_back(plugin + " --profile " + profiles[k] + " --param " + q(pair));
            fed_back.push_back({k, i});
        }
    }
    for (const char *shown : {"A\\\\B=0.5 (", "A\\\\\\\\B=0.75 (", "My_Amount=", "My_Matte=", "Ma\\\\tte=", "Mode=3 (",
                              "Effect=1 (", "Show_Centre=1 (", "Tint=", "Centre_XY=", "Flag=1 (", "Spin=", "Turns=4 ("})
        EXPECT_NE(listed[0].out.find(" => " + std::string(shown)), std::string::npos) << shown << "\n" << listed[0].out;
    const std::vector<run_result> taken = qhost_lines(again, "taken-back-again");
    for (size_t j = 0; j < again.size(); j++) {
        const run_result &r = taken[j];
        SCOPED_TRACE(again[j]);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> expected = settable(listed[fed_back[j].profile].out);
        std::string &line = expected[fed_back[j].line];
        if (line.find("=FILE.png") != std::string::npos)
            line = line.substr(0, line.find(" (")) + " (a layer input: a 4 x 4 picture given)";
        EXPECT_EQ(settable(r.out), expected);
    }
}

// ---- drawn nodes -------------------------------------------------------------------------------

// The grid and the lightning nodes render through the command-line host: a grey matte, the same
// file on a second run.
TEST(QhostRender, GridAndLightningNodesDrawTheSamePictureTwice)
{
    const std::string dir = env_record->made.root;
    const struct {
        const char *name, *body;
    } nodes[] = {
        {"Q_Grid", "(draw_grid [8 6] [10 10] [0 0] [1 0.75] 1.5 -50 20 5 1 4 2.5)"},
        {"Q_Zap", "(zap [-0.7 -0.2] [0.7 0.3] 0.1 3 [0.4 0.3] 0.5 [0 1] [0.6 0.8] 1 [0.5 0.5] [7 0.25])"},
        {"Q_ZapFrom", "(zap_from (element_of Source 0) [0.3 0.3] 0.2 12 [0.3 0.5] 0.5 [0 1] [0.6 0.8] 0.5 [0.5 0.5] [3 0.2] [0.5 0])"},
        {"Q_ZapFromMask",
         "(zap_from_mask (element_of Source 0) 1 [0.3 0.3 0.2] 12 [0.3 0.5] 0.5 [0 1] [0.6 0.8] 0.5 [0.5 0.5] [3 0.2] [0.5 0])"},
        {"Q_ZapTo", "(zap_to (element_of Source 0) [0 0] 0.9 [2 10] [0.3 0.5] 0.5 [0 1] 0.5 0.5 [0.5 0.5] [3 0.2] [0.5 0])"},
    };
    for (const auto &n : nodes) {
        const std::string def = write_definition(
            n.name, std::string("(define ") + n.name + " (Source) (rgba_ok) dest = (v3_to_v4 (coerce_to_v3 " + n.body + ") 1))");
        const std::string a = dir + "/" + n.name + "_a.png", b = dir + "/" + n.name + "_b.png";
        const run_result r = qhost("render " + q(def) + " --out " + q(a));
        ASSERT_EQ(r.code, 0) << n.name << ": " << r.err;
        ASSERT_EQ(qhost("render " + q(def) + " --out " + q(b)).code, 0) << n.name;
        const rgba_image img = read_rgba(a);
        ASSERT_EQ(img.samples.size(), (size_t)320 * 240 * 4) << n.name;
        EXPECT_EQ(read_rgba(b).samples, img.samples) << n.name;
        size_t lit = 0;
        for (size_t i = 0; i < img.samples.size(); i += 4) {
            ASSERT_EQ(img.samples[i], img.samples[i + 1]) << n.name;
            ASSERT_EQ(img.samples[i], img.samples[i + 2]) << n.name;
            lit += img.samples[i] > 0;
        }
        if (std::string(n.name) == "Q_Grid" || std::string(n.name) == "Q_Zap") {
            EXPECT_GT(lit, 500u) << n.name;
        }
    }
}

// ---- errors the engine reports during a render ------------------------------------------------

// The engine only shows its errors; the render's result stays a success. qhost ends such a render
// with exit code 3 and says so in its last line, after writing the picture as a host shows it,
// under every way the engine shows a message (itself, or through the host's message suite) and
// wherever the picture goes. A clean render still ends with 0.
TEST(QhostRender, ErrorsTheEngineReportedEndTheRenderWithExitCodeThree)
{
    const std::string dir = env_record->made.root + "/engine-errors";
    fs::create_directories(dir);
    const std::string warp = write_definition("Q_TW", "(define Q_TW (Source) (rgba_ok) dest = (time_warp x 2 0))");
    const std::string twice = write_definition(
        "Q_TW2", "(define Q_TW2 (Source) (rgba_ok) dest = (+ (time_warp x 2 0) (time_warp y 2 0)))");
    const std::string copy = write_definition("Q_Copy", copy_definition);
    const std::string seven = write_definition(
        "Q_TW7", "(define Q_TW7 (Source) (rgba_ok) dest = (+ (+ (+ (time_warp x 2 0) (time_warp y 2 0))\n"
                 "  (+ (time_warp x 3 0) (time_warp y 3 0)))\n"
                 "  (+ (+ (time_warp x 4 0) (time_warp y 4 0)) (time_warp x 5 0))))");
    const std::string message = "Error: time_warp: first arg must be a clip.";
    const std::string one = " reported 1 error during the render (see above); ";
    const struct {
        std::string args, last, picture;
    } cases[] = {
        {"render " + q(warp) + " --out " + q(dir + "/a.png"),
         "qhost render: the engine" + one + "the picture was written as a host would show it", dir + "/a.png"},
        {"render " + q(warp) + " --profile quantel --out " + q(dir + "/b.png"),
         "qhost render: the engine" + one + "the picture was written as a host would show it", dir + "/b.png"},
        {"render " + q(copy) + " " + q(warp) + " --effect 2 --time-it --out " + q(dir + "/c.png"),
         "qhost render: the engine" + one + "the picture was written as a host would show it", dir + "/c.png"},
        {"render " + q(twice) + " --out " + q(dir + "/d.png"),
         "qhost render: the engine reported 2 errors during the render (see above); the picture was written as a "
         "host would show it",
         dir + "/d.png"},
        {"widgets " + q(warp) + " --overlay " + q(dir + "/e.png"),
         "qhost widgets: the engine" + one + "the overlay was written as a host would show it", dir + "/e.png"},
        // Past five messages the engine shows no more: the last line says where the rest went.
        {"render " + q(seven) + " --out " + q(dir + "/f.png"),
         "qhost render: the engine reported 7 errors during the render (see above; 2 messages were not shown, past "
         "five a minute or from a worker thread: they are in the error log " +
             env_record->made.config + "/q_error_log.txt); the picture was written as a host would show it",
         dir + "/f.png"},
    };
    for (const auto &c : cases) {
        const run_result r = qhost(c.args);
        EXPECT_EQ(r.code, 3) << c.args << ": " << r.err;
        EXPECT_EQ(last_line(r.err), c.last) << c.args << ": " << r.err;
        EXPECT_LT(r.err.find(message), r.err.find(c.last)) << c.args << ": " << r.err;
        EXPECT_EQ(read_rgba(c.picture).samples.size(), (size_t)320 * 240 * 4) << c.args;
    }
    // Where the engine cannot write its log, the rest are said to be in none: a configuration
    // folder that is missing, a folder at the log's name, a log that has reached the file-size
    // limit (a file that is there but takes nothing, also for root), and for a user without
    // root's powers a read-only file of root's in a folder they cannot write.
    struct unlogged_case {
        std::string name;
        std::function<void(const std::string &log)> make;  // what stands at the log's name
        bool as_nobody = false;
        std::string limit = "";
    };
    const std::string full_log(16384, 'x');   // at 16 blocks of 512 or 1024 bytes, under the move aside
    std::vector<unlogged_case> unlogged = {
        {"missing", nullptr},
        {"folder", [](const std::string &log) { fs::create_directories(log + "/inside"); }},
        {"at-limit", [&](const std::string &log) { write_file(log, full_log); }, false, "ulimit -f 16;"},
    };
    // The user "nobody" reads and writes only what all may: the case's files lie in a folder of
    // their own under /tmp, open to all.
    const std::string open_dir = "/tmp/corvid-qhost-nobody-" + std::to_string(getpid());
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::remove_all(open_dir);
    fs::create_directories(open_dir);
    fs::permissions(open_dir, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::copy_file(seven, open_dir + "/seven.txt");
    if (geteuid() == 0 &&
        std::system((as_nobody + " test -x " + q(QHOST_PROGRAM) + " -a -r " + q(open_dir + "/seven.txt")).c_str()) == 0)
        unlogged.push_back({"read-only", [](const std::string &log) { write_file(log, ""); chmod(log.c_str(), 0444); },
                            true});
    for (const unlogged_case &c : unlogged) {
        SCOPED_TRACE(c.name);
        const std::string root = (c.as_nobody ? open_dir : dir) + "/log-" + c.name, config = root + "/config",
                          log = config + "/q_error_log.txt";
        fs::create_directories(root);
        fs::permissions(root, fs::perms::all);
        std::ofstream(root + "/registry.ini") << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << config
                                              << "\n";
        if (c.make) {
            fs::create_directories(config);
            write_file(config + "/q_config.text", env_record->settings);
            c.make(log);
        }
        const std::string picture = root + "/picture.png";
        const run_result r =
            qhost("render " + q(c.as_nobody ? open_dir + "/seven.txt" : seven) + " --out " + q(picture),
                  c.limit + "QUORVANE_MACHINE_REGISTRY=" + q(root + "/registry.ini") +
                      (c.as_nobody ? " " + as_nobody : ""));
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(last_line(r.err).find(" not shown, past five a minute or from a worker thread: they are in no error "
                                        "log, as " + log + " did not take them); the picture was written"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_rgba(picture).samples.size(), (size_t)320 * 240 * 4);
        if (!c.make) {
            EXPECT_FALSE(fs::exists(config));
        } else if (fs::is_regular_file(log)) {
            EXPECT_EQ(read_file(log), c.as_nobody ? "" : full_log);
        }
    }
    fs::remove_all(open_dir);

    // A log past its size limit is moved aside during the call: those not shown may lie in the log
    // or its backup, and the note names both.
    {
        const std::string config = dir + "/log-moved/config", log = config + "/q_error_log.txt";
        fs::create_directories(config);
        write_file(config + "/q_config.text", env_record->settings);
        write_file(log, std::string(21000, 'x'));
        std::ofstream(dir + "/log-moved/registry.ini") << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:"
                                                       << config << "\n";
        const run_result r = qhost("render " + q(seven) + " --out " + q(dir + "/log-moved/picture.png"),
                                   "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/log-moved/registry.ini"));
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(last_line(r.err).find("they are in the error log " + log + " or its backup " + log +
                                        ".bak); the picture was written"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_regular_file(log + ".bak"));
        // The next render's are in the log alone.
        const run_result again = qhost("render " + q(seven) + " --out " + q(dir + "/log-moved/picture.png"),
                                       "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/log-moved/registry.ini"));
        EXPECT_NE(last_line(again.err).find("they are in the error log " + log + "); the picture"), std::string::npos)
            << again.err;
    }

    // The picture sent to standard output is whole; the times go to standard error before the
    // last line.
    const run_result piped = qhost("render " + q(warp) + " --out - --time-it");
    EXPECT_EQ(piped.code, 3) << piped.err;
    EXPECT_EQ(piped.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_TRUE(piped.out == read_file(dir + "/a.png")) << piped.out.size() << " bytes";
    EXPECT_NE(piped.err.find("ms, engine "), std::string::npos) << piped.err;
    EXPECT_EQ(last_line(piped.err), cases[0].last) << piped.err;

    for (const std::string &command : {"render " + q(copy) + " --out " + q(dir + "/f.png"),
                                      "render " + q(copy) + " --profile quantel --out " + q(dir + "/f.png"),
                                      "widgets " + q(copy) + " --overlay " + q(dir + "/g.png")}) {
        const run_result r = qhost(command);
        EXPECT_EQ(r.code, 0) << command << ": " << r.err;
        EXPECT_EQ(r.err, "") << command;
    }
}

// Errors in sharing controls between the effects are reported while the plug-in and its
// instance are set up; each command then ends as it would without them, the message shown.
TEST(QhostPlugin, SharingErrorsAtSetUpEndWithTheirMessage)
{
    const std::string dir = env_record->made.root + "/sharing-errors";
    fs::create_directories(dir);
    const std::string spot = "spot = [360 243] (screen widget center_radius.center)\n";
    const std::string long_name(64, 'g');
    std::string many_first = "(define Q_M1 (Source) (share_all rgba_ok)\n" + spot, sum_first = "c0";
    for (int i = 0; i < 89; i++) {
        many_first += "c" + std::to_string(i) + " = 0.01\n";
        if (i)
            sum_first = "(+ c" + std::to_string(i) + " " + sum_first + ")";
    }
    std::string many_second = "(define Q_M2 (Source) (rgba_ok)\n", sum_second = "d0";
    for (int i = 0; i < 12; i++) {
        many_second += "d" + std::to_string(i) + " = 0.01\n";
        if (i)
            sum_second = "(+ d" + std::to_string(i) + " " + sum_second + ")";
    }
    const struct {
        std::string first, second, message;
    } triggers[] = {
        {"(define Q_A (Source) (rgba_ok) " + spot + long_name + " = 0.5 (shared) dest = (* Source " + long_name + "))",
         "(define Q_B (Source) (rgba_ok) " + spot + long_name + " = 0.5 (shared) dest = (* Source " + long_name + "))",
         "is longer than 63 characters"},
        {many_first + "dest = (* Source " + sum_first + "))", many_second + "dest = (* Source " + sum_second + "))",
         "Too many shared params"},
        {"(define Q_V (Source) (rgba_ok) " + spot + "gain = 0.5 dest = (* Source gain))",
         "(define Q_V (Source Matte) (rgba_ok) " + spot + "gain = 0.25 other = 0.1 dest = (* Source (+ gain other)))",
         "params in effect"},
    };
    int n = 0;
    for (const auto &t : triggers) {
        const std::string files = q(write_definition("Q_Share" + std::to_string(n), t.first)) + " " +
                                  q(write_definition("Q_Share" + std::to_string(n) + "b", t.second));
        n++;
        // Also as a host whose message suite shows what the engine reports.
        for (const std::string &args :
             {"params " + files, "params " + files + " --profile quantel",
              "render " + files + " --out " + q(dir + "/r.png"),
              "render " + files + " --profile quantel --out " + q(dir + "/r.png"),
              "widgets " + files + " --overlay " + q(dir + "/w.png"), "drag " + files + " --from 160,120 --to 170,130"}) {
            const run_result r = qhost(args);
            EXPECT_EQ(r.code, 0) << args << ": " << r.err;
            EXPECT_NE(r.err.find(t.message), std::string::npos) << args << ": " << r.err;
        }
    }
}

}  // namespace

// ---- image nodes of the glow family ----------------------------------------------------------

// A bright dot on grey: the glow spreads around it and leaves the far background as it was; the
// distance map of the dot grows away from it.
TEST(QhostGlow, ADotGlowsAroundItselfOnly)
{
    const std::string dir = env_record->made.root;
    const int W = 21, H = 15;
    png_shape dot{W, H, 8, PNG_COLOR_TYPE_RGBA, {}};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t v = x == 10 && y == 7 ? 255 : 51;
            dot.bytes.insert(dot.bytes.end(), {v, v, v, 255});
        }
    write_png_file(dir + "/dot.png", dot);
    struct {
        const char *name, *body;
    } defs[] = {
        {"glow", "(v3_to_v4 (glow (remove_alpha Source) 0.5 [1 1] 1 1 1 0) 1)"},
        {"edge_dist", "(v3_to_v4 (coerce_to_v3 (edge_dist (- (get_alpha_or_luma (remove_alpha Source)) 0.5) 1)) 1)"},
    };
    std::vector<rgba_image> out;
    for (const auto &d : defs) {
        const std::string def = write_definition(std::string("q_") + d.name,
                                                 std::string("(define Q_") + d.name + " (Source) (rgba_ok) dest = " +
                                                     d.body + ")");
        const run_result r = qhost("render " + q(def) + " --in " + q(dir + "/dot.png") + " --out " +
                                   q(dir + "/" + d.name + ".png"));
        ASSERT_EQ(r.code, 0) << d.name << ": " << r.err;
        out.push_back(read_rgba(dir + "/" + d.name + ".png"));
        ASSERT_EQ(out.back().width, W) << d.name;
    }
    const int max = (1 << out[0].depth) - 1;
    auto red = [&](const rgba_image &img, int x, int y) { return (double)img.samples[((size_t)y * W + x) * 4] / ((1 << img.depth) - 1); };
    EXPECT_NEAR(red(out[0], 0, 0), 0.2, 1.0 / max);
    EXPECT_NEAR(red(out[0], 20, 14), 0.2, 1.0 / max);
    EXPECT_GT(red(out[0], 12, 7), 0.21);
    EXPECT_GT(red(out[0], 11, 7), red(out[0], 12, 7));
    EXPECT_NEAR(red(out[0], 10, 7), 1.0, 1.0 / max);
    // Distances in half widths (10 pixels): 0.1 a pixel.
    EXPECT_NEAR(red(out[1], 10, 7), 0.0, 1.0 / max);
    EXPECT_NEAR(red(out[1], 11, 7), 0.1, 2.0 / max);
    EXPECT_NEAR(red(out[1], 13, 7), 0.3, 2.0 / max);
    EXPECT_NEAR(red(out[1], 13, 11), 0.5, 2.0 / max);
}

// ---- film looks, and film damage from the stamps of the configuration directory -------------

TEST(QhostFilm, FilmNodesRenderTheSameEachTimeAndChangeWithTheFrame)
{
    const std::string dir = env_record->made.root;
    fs::copy(std::string(CORVID_SOURCE_DATA_DIR) + "/stamps", env_record->made.config + "/stamps",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    fs::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/q_filmtypes.text", env_record->made.config + "/q_filmtypes.text",
                  fs::copy_options::skip_existing);
    const std::string copy = write_definition("Q_Copy", copy_definition);
    ASSERT_EQ(qhost("render " + q(copy) + " --out " + q(dir + "/plain.png")).code, 0);
    const rgba_image plain = read_rgba(dir + "/plain.png");
    const struct {
        const char *name, *call;
    } nodes[] = {
        {"Q_Dust", "(dust Source 1234 [1 1 1] [0.6 0.6 0.6] 0.2 0.2 0.9 0.2 12 2 8 0.5)"},
        {"Q_Stains", "(stains Source 99 [0.2 0.1 0] [0.4 0.3 0.1] 0.1 0.2 0.7 0.2 4 1 3 0.5)"},
        {"Q_Hairs", "(hairs Source 7 [0 0 0] 1 8 0.5 0.2 6 0.3 0.2 0.2)"},
        {"Q_Scratches", "(scratches Source 5 [12 8] [4 4] [2 0.5 0.3 1] [0.1 0.1 1] [0.9 0.1 0.2 1] [0.6 2] "
                        "[-0.9 0.9 0.05 0.2] 0.1)"},
        {"Q_Grain", "(grain Source [0.4 0.4 0.4] [0.5 0.5 0.5] [0.3 0.6] 0 [0.5 0.5 0.5] 0 3)"},
        // The first negative and print of the film-type library.
        {"Q_Film", "(film_effect Source [1 1 0 0] [1 1.2 1 0] 0 [0 0 0] [0 1] [0.3 0.3 0.3] 0.1 [0.02 0.02 0.02] "
                   "[0.3 0.3 0.3] [0.5 0.5 0.5 0] [0.5 0.5 0.5] [0 3 0.3 0.6])"},
    };
    for (const auto &n : nodes) {
        const std::string def =
            write_definition(n.name, std::string("(define ") + n.name + " (Source) (rgba_ok) dest = " + n.call + ")");
        for (const char *out : {"a.png", "b.png"}) {
            const run_result r = qhost("render " + q(def) + " --time 5 --out " + q(dir + "/" + out));
            ASSERT_EQ(r.code, 0) << n.name << r.err;
        }
        ASSERT_EQ(qhost("render " + q(def) + " --time 9 --out " + q(dir + "/c.png")).code, 0) << n.name;
        const rgba_image a = read_rgba(dir + "/a.png"), b = read_rgba(dir + "/b.png"), c = read_rgba(dir + "/c.png");
        ASSERT_FALSE(a.samples.empty()) << n.name;
        EXPECT_EQ(a.samples, b.samples) << n.name;
        EXPECT_NE(a.samples, plain.samples) << n.name << " drew nothing";
        EXPECT_NE(a.samples, c.samples) << n.name << " did not change with the frame";
    }
}

// ---- a compiled module given as a definition file ----------------------------------------------

// qhost loads no plug-in module: an installed custom effect (a copy of the template module) given
// in a definition file's place is refused as what it is, whatever its name, and a definition is
// read whatever its name.
TEST(QhostModules, ACompiledModuleIsRefusedAsNoDefinitionFile)
{
    const std::string dir = env_record->made.root + "/modules";
    fs::create_directories(dir);
    const std::string module = dir + "/Q_Grade.so", disguised = dir + "/grade\x1b.def";
    fs::copy_file(std::string(CORVID_BINARY_DIR) + "/data/CustomAE.tmpl", module, fs::copy_options::overwrite_existing);
    fs::copy_file(module, disguised, fs::copy_options::overwrite_existing);
    const std::string copy = write_definition("Q_Copy", copy_definition);
    const std::string text_module = dir + "/text.so";
    fs::copy_file(copy, text_module, fs::copy_options::overwrite_existing);
    const std::string said = " is a compiled module, not a definition file; qhost reads definitions only: give it a "
                             "file holding the effect's (define ...) form (an installed custom effect's is in "
                             "q_config.text)\n";
    const struct {
        std::string args, shown;   // shown: the file as the refusal names it; empty where it renders
    } cases[] = {
        {"params " + q(module), module},
        {"render " + q(copy) + " " + q(module) + " --out " + q(dir + "/out.png"), module},
        {"params " + q(disguised), dir + "/grade\\x1b.def"},
        {"params " + q(text_module), ""},
    };
    for (const auto &c : cases) {
        const run_result r = qhost(c.args);
        if (c.shown.empty()) {
            EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_NE(r.err.find(": " + c.shown + said), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find("Eof reading genotype"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "the name is not escaped: " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
}

// ---- the engine's own messages on the terminal ---------------------------------------------------

// The engine's messages name what a definition holds and the paths of its configuration as the
// terminal may show them: control bytes and bytes from 0x7f up (the UTF-8 form of CSI among them)
// as \xNN, whether the engine writes a message itself (after_effects) or hands it to the host's
// message suite, which qhost writes out (quantel), and in the lines it prints directly (the *****
// line). A line break or tab in a name (a pop-up item, an install's path) is shown so too, so
// that no name starts a line that reads as qhost's own, and a name's backslash is doubled, so
// that a name holding the text "\x1b" is told from one holding the byte; a message's own line
// breaks stay. The error log holds the names escaped as the terminal shows them.
TEST(QhostHelp, TheEnginesMessagesShowDefinitionNamesEscaped)
{
    const std::string dir = env_record->made.root + "/engine-escapes";
    fs::create_directories(dir);
    const auto def = [&](const std::string &name, const std::string &text) {
        std::ofstream(dir + "/" + name + ".def") << text;
        return q(dir + "/" + name + ".def");
    };
    const std::string key = "[Software\\Brelmok\\Quorvane AE\\2.09]";
    const std::string hive = dir + "/hive\xc2\x9b\xff.ini", config = dir + "/config\xc2\x9b";
    std::ofstream(hive) << key << "\nConfigDir=sz:\x1b\n";
    std::ofstream(dir + "/config.ini") << key << "\nConfigDir=sz:" << config << "\n";
    const std::string copy = def("copy", "(define Q_C (Source) (rgba_ok) dest = Source)");
    // A line that would read as qhost's own, were a name's line break written out.
    const std::string forged = "qhost render: all is well";
    // The 32nd item of a pop-up is one too many: the engine names it.
    std::string items;
    for (int k = 1; k <= 31; k++)
        items += " i" + std::to_string(k);
    // An install whose folder holds a line break, a tab and the text "\x1b", its settings file
    // missing.
    const std::string prefix = dir + "/prefix\n" + forged + "\t\\x1b";
    install_copy(prefix);
    fs::remove(prefix + "/share/QuorvaneAE/q_config.text");
    std::ofstream(dir + "/empty.ini") << "";
    const struct {
        std::string args, setup;
        const char *level;  // the message's level word, null for a line the engine prints itself
        std::string said;
        std::string program = QHOST_PROGRAM;
    } cases[] = {
        {"params " + def("effect", "(define Q_\x1bX\xc2\x9b (Source) (rgba_ok)\n  dest = (fo\x1bo Source 1))"), "",
         "Error", "In Q \\x1bX\\xc2\\x9b node 0: unknown function 'fo\\x1bo'\n"},
        // A name holding the text "\x1b" beside one holding the byte.
        {"params " + def("backslash", "(define Q_B\\x1b (Source) (rgba_ok)\n  dest = (f\\x1b\x1bo Source 1))"), "",
         "Error", "In Q B\\\\x1b node 0: unknown function 'f\\\\x1b\\x1bo'\n"},
        {"params " + def("variable", "(define Q_V (Source) (rgba_ok)\n  un\\used\x1b\xc2\x9b = 2\n  dest = Source)"),
         "", "Error", "*** Warning: in Q V, 'un\\\\used\\x1b\\xc2\\x9b' is not referenced.\n"},
        {"params " + def("modifier", "(define Q_M (Source) (rgba_ok mo\x1b" "d\xc2\x9b\\t)\n  dest = Source)"), "",
         "Error", "\n*** Warning: Q M unknown genotype modifier: mo\\x1b" "d\\xc2\\x9b\\\\t \n"},
        {"params " + def("item", "(define Q_P (Source) (rgba_ok) mode = 1 (popup" + items + " \"A\n" + forged +
                                     "\tB\\x1b\")\n  dest = (* Source mode))"),
         "", "Error", "Q P mode state_name overflow: A\\x0a" + forged + "\\x09B\\\\x1b.\n"},
        {"params " + copy, "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/empty.ini"), "Error",
         "Failed opening config file: " + dir + "/prefix\\x0a" + forged +
             "\\x09\\\\x1b/share/QuorvaneAE/q_config.text: No such file or directory\n",
         prefix + "/bin/qhost"},
        {"params " + def("form1", "(define Q_K (Source) (rgba_ok) gain = 0.5 dest = (v4 gain 1 0 1))") + " " +
             def("form2", "(define Q_K (Source Matte) (rgba_ok) gain = 1 (popup One \x1bTwo\xc2\x9b \"g\nh\" \"a|b\")\n"
                          "  dest = (v4 (* (element_of gain 0) 0.4) 1 0 1))"),
         "", "Error",
         "Q K(Q K): param 0 kind mismatch in effects which should only differ in optional inputs: gain is a pop-up of 4 "
         "items \"One\" \"\\x1bTwo\\xc2\\x9b\" \"g\\x0ah\" \"a|b\" in effect 1 and a slider in 0\n"},
        {"params " + def("slider",
                         "(define Q_S (Source) (rgba_ok)\n  n\\\x1bP\xc2\x9bx = 60\n"
                         "  dest = (* Source n\\\x1bP\xc2\x9bx))"),
         "", nullptr, "***** n\\\\\\x1bP\\xc2\\x9bx  Warning: default_value[0] 60 is outside slider range 0 - 5.\n"},
        {"params " + copy, "QUORVANE_MACHINE_REGISTRY=" + q(hive), "Warning",
         "The machine hive " + dir + "/hive\\xc2\\x9b\\xff.ini holds a value of an unknown form under " + key +
             ": \"ConfigDir=sz:\\x1b\""},
        {"params " + copy, "QUORVANE_MACHINE_REGISTRY=" + q(dir + "/config.ini"), "Error",
         "Failed opening config file: " + dir + "/config\\xc2\\x9b/q_config.text: No such file or directory\n"},
    };
    const std::string log = env_record->made.config + "/q_error_log.txt";
    for (const char *profile : {"after_effects", "quantel"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(profile) + ": " + c.said);
            fs::remove(log);
            const run_result r = run_qhost(c.program, c.args + " --profile " + profile,
                                           env_record->made.root + "/std", c.setup);
            const std::string level = c.level ? c.level : "";
            const std::string shown = !c.level ? c.said
                : profile == std::string("quantel")
                    ? "Quorvane Plug-ins " + level + ": " + level + ": " + c.said
                    : "[Quorvane Plug-ins " + level + "] " + level + ": " + c.said;
            EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
            for (const std::string *text : {&r.out, &r.err}) {
                EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
                EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
                EXPECT_EQ(text->find('\xff'), std::string::npos) << *text;
                EXPECT_EQ(text->find('\t'), std::string::npos) << *text;
                EXPECT_EQ(("\n" + *text).find("\n" + forged), std::string::npos) << "a forged line: " << *text;
            }
        }
        // The log holds the names as the terminal showed them.
        qhost("params " + copy + " " + def("again", "(define Q_\x1bX (Source Matte) (rgba_ok) dest = (fo\\o Source))") +
              " --profile " + profile);
        EXPECT_NE(read_file(log).find("In Q \\x1bX node 0: unknown function 'fo\\\\o'"), std::string::npos)
            << read_file(log);
    }
}
