// Hostile files in the configuration directory, rendered by the command-line host in a process of
// its own: FIFOs and device links in place of the libraries, stamps, lookup tables, error logs and
// registry, a library too large to read, stamp files that decode to gigabytes, and a link where
// the report is written. Each render must end, say why (a refusal the engine reports as an error
// ends qhost with exit code 3, the picture written), and stay within the stamp memory budget.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "film/stamp_writer.h"
#include "nodes/film/stamps.h"
#include "runtime/report.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

const char *const settings = "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n";

struct qhost_run {
    int status = -1;
    long max_rss_kb = 0;   // the render's peak resident memory
    std::string output;    // standard output and error
};

// Runs qhost with the arguments, the machine hive and the user's folder given, its output into
// root/output.txt. The child's alarm ends a run that blocks, so that it fails the case instead
// of hanging the test.
qhost_run run_qhost(const std::string &root, const std::string &registry, const std::vector<std::string> &args,
                    unsigned alarm_seconds = 10)
{
    const std::string user = root + "/user", log = root + "/output.txt";
    fs::create_directories(user);
    std::vector<char *> argv{const_cast<char *>(QHOST_PROGRAM)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    qhost_run r;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QUORVANE_MACHINE_REGISTRY", registry.c_str(), 1);
        setenv("XDG_CONFIG_HOME", user.c_str(), 1);
        if (!std::freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(126);
        alarm(alarm_seconds);
        execv(QHOST_PROGRAM, argv.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    struct rusage usage {};
    if (wait4(pid, &r.status, 0, &usage) != pid)
        return r;
    r.max_rss_kb = usage.ru_maxrss;
    r.output = read_file(log);
    return r;
}

// Renders the definition with root/config as the configuration directory. The child is killed
// after two minutes, so a render that blocks fails the test instead of hanging it.
qhost_run render_in(const std::string &root, const std::string &body, const std::string &more_settings = "")
{
    fs::create_directories(root + "/config");
    write_file(root + "/config/q_config.text", settings + more_settings);
    write_file(root + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + root + "/config\n");
    const std::string def = root + "/Q_Hostile.txt";
    write_file(def, "(define Q_Hostile (Source) (rgba_ok) dest = " + body + ")\n");
    return run_qhost(root, root + "/registry.ini", {"render", def, "--out", root + "/render.png"}, 120);
}

bool ended_normally(const qhost_run &r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }
// Ended with the picture written, after the engine reported an error (qhost's exit code 3).
bool ended_reporting_errors(const qhost_run &r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 3; }

TEST(HostileConfigFiles, NonRegularAndOversizedFilesAreRefusedAndTheRenderEnds)
{
    temp_folder dir("corvid-hostile");
    enum kind { FIFO, DEV_ZERO, OVERSIZED };
    const char *const flare = "(v3_to_v4 (lens_flare 1 [30 40] [0 0] 1 1 1 0 [1 1 1] [1 1 1] [1 1 1] 1 1 1 1) 1)";
    const char *const glare = "(v3_to_v4 (glare (remove_alpha Source) 0.5 0 [0.3 0.3] 1 1 1 0 0 1 1 1 0) 1)";
    const char *const film = "(film_effect Source [1 1 0 0] [1 1.2 1 0] 0 [0 0 0] [0 1] [0.3 0.3 0.3] 0.1 "
                             "[0.02 0.02 0.02] [0.3 0.3 0.3] [0.5 0.5 0.5 0] [0.5 0.5 0.5] [0 3 0.3 0.6])";
    const char *const dust = "(dust Source 1234 [1 1 1] [0.6 0.6 0.6] 0.2 0.2 0.9 0.2 12 2 8 0.5)";
    const char *const stains = "(stains Source 99 [0.2 0.1 0] [0.4 0.3 0.1] 0.1 0.2 0.7 0.2 4 1 3 0.5)";
    const char *const hairs = "(hairs Source 7 [0 0 0] 1 8 0.5 0.2 6 0.3 0.2 0.2)";
    const struct {
        const char *file;
        kind what;
        const char *body;
        const char *message;
    } cases[] = {
        {"q_lensflares.text", FIFO, flare, "not a regular file"},
        {"q_lensflares.text", DEV_ZERO, flare, "not a regular file"},
        {"q_lensflares.text", OVERSIZED, flare, "is larger than"},
        {"q_glares.text", FIFO, glare, "not a regular file"},
        {"q_glares.text", DEV_ZERO, glare, "not a regular file"},
        {"q_filmtypes.text", FIFO, film, "not a regular file"},
        {"q_filmtypes.text", OVERSIZED, film, "is larger than"},
        {"stamps/dust/a.gmi", FIFO, dust, "not a regular file"},
        {"stamps/dust/a.jpg", FIFO, dust, "not a regular file"},
        {"stamps/film-stains/a.gmi", DEV_ZERO, stains, "not a regular file"},
        {"stamps/hairs/a.jpg", DEV_ZERO, hairs, "not a regular file"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string root = dir / std::to_string(n++);
        const std::string path = root + "/config/" + c.file;
        fs::create_directories(fs::path(path).parent_path());
        if (c.what == FIFO) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        } else if (c.what == DEV_ZERO) {
            fs::create_symlink("/dev/zero", path);
        } else {
            // Comment-like filler past the cap: read in full it would only be slow.
            write_file(path, std::string(5 << 20, '#'));
        }
        const qhost_run r = render_in(root, c.body);
        EXPECT_TRUE(ended_reporting_errors(r)) << c.file << " status " << r.status << "\n" << r.output;
        EXPECT_TRUE(fs::is_regular_file(root + "/render.png")) << c.file;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.file << "\n" << r.output;
        EXPECT_NE(r.output.find(path), std::string::npos) << c.file << "\n" << r.output;
    }
}

const char *const copy = "Source";

// qhost's own inputs -- the definition files, the picture of --in (render, widgets, drag) and the
// machine hive the engine reads (said in the engine's words) -- given as a FIFO, a device, a
// folder or a file past the size read of it: each run ends at once, exit 1, naming the file and
// why.
TEST(HostileQhostInputs, NonRegularAndOversizedInputsEndTheRunWithTheReason)
{
    temp_folder dir("corvid-hostile-inputs");
    enum kind { FIFO, DEV_ZERO, FOLDER, OVERSIZED };
    enum role { DEFINITION, PICTURE, HIVE };
    const struct {
        role what;
        kind as;
        const char *subcommand;
        const char *message;
    } cases[] = {
        {DEFINITION, FIFO, "render", "it is a FIFO, not a regular file"},
        {DEFINITION, DEV_ZERO, "render", "it is a character device, not a regular file"},
        {DEFINITION, FOLDER, "params", "it is a folder"},
        {DEFINITION, OVERSIZED, "render", "it is larger than the 4194304 bytes qhost reads of a definition file"},
        {PICTURE, FIFO, "render", "it is a FIFO, not a regular file"},
        {PICTURE, DEV_ZERO, "render", "it is a character device, not a regular file"},
        {PICTURE, FOLDER, "render", "it is a folder"},
        {PICTURE, OVERSIZED, "render", "it is larger than the 2214592512 bytes qhost reads of a PNG file"},
        {PICTURE, FIFO, "widgets", "it is a FIFO, not a regular file"},
        {PICTURE, DEV_ZERO, "drag", "it is a character device, not a regular file"},
        {HIVE, FIFO, "render", "it is a FIFO, not a regular file"},
        {HIVE, DEV_ZERO, "nodes", "it is a character device, not a regular file"},
        {HIVE, FOLDER, "render", "it is a folder"},
        {HIVE, OVERSIZED, "render", "it is larger than the 4194304 bytes a hive may hold"},
    };
    const uint64_t caps[] = {4u << 20, (uint64_t(1) << 31) + (uint64_t(64) << 20), 4u << 20};
    int n = 0;
    for (const auto &c : cases) {
        const std::string root = dir / std::to_string(n++);
        fs::create_directories(root);
        const std::string bad = root +
            (c.what == DEFINITION    ? "/Q_Bad.txt"
                 : c.what == PICTURE ? "/in.png"
                                     : "/registry.ini");
        if (c.as == FIFO) {
            ASSERT_EQ(mkfifo(bad.c_str(), 0600), 0) << bad;
        } else if (c.as == DEV_ZERO) {
            fs::create_symlink("/dev/zero", bad);
        } else if (c.as == FOLDER) {
            fs::create_directories(bad);
        } else {
            // One byte past the cap, as a sparse file: refused before anything is read.
            write_file(bad, "");
            fs::resize_file(bad, caps[c.what] + 1);
        }
        const std::string def = root + "/Q_Copy.txt";
        write_file(def, "(define Q_Copy (Source) (rgba_ok) dest = " + std::string(copy) + ")\n");
        const std::string out = root + "/out.png";
        std::vector<std::string> args{c.subcommand};
        if (std::string(c.subcommand) != "nodes")
            args.push_back(c.what == DEFINITION ? bad : def);
        if (c.what == PICTURE)
            args.insert(args.end(), {"--in", bad});
        if (args[0] == "render")
            args.insert(args.end(), {"--out", out});
        else if (args[0] == "widgets")
            args.insert(args.end(), {"--overlay", out});
        else if (args[0] == "drag")
            args.insert(args.end(), {"--from", "1,1", "--to", "2,2"});
        const qhost_run r = run_qhost(root, c.what == HIVE ? bad : root + "/none.ini", args);
        const std::string label = bad + " (" + c.subcommand + ")";
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << label << " status " << r.status << "\n"
                                                                       << r.output;
        const std::string named = c.what == DEFINITION ? "cannot read definition file " + bad + ": "
            : c.what == PICTURE                        ? "cannot read " + bad + ": "
                                : "The machine hive " + bad + " cannot be read: ";
        EXPECT_NE(r.output.find("qhost " + std::string(c.subcommand) + ": " + named + c.message), std::string::npos)
            << label << "\n"
            << r.output;
        EXPECT_FALSE(fs::exists(out)) << label;
    }
}

// Lookup tables, error logs and the user's registry in forms that would block or never end, and
// a report path that is a link: the render ends, and the report is written in its own place.
TEST(HostileConfigFiles, TablesLogsAndRegistryThatAreNotFilesDoNotStallTheRender)
{
    temp_folder dir("corvid-hostile-stores");
    enum kind { FIFO, DEV_ZERO };
    const struct {
        const char *file;   // under the run's folder
        kind what;
        const char *settings;   // more settings; "@" stands for the file's path
        const char *message;    // in the output; null: nothing to say
    } cases[] = {
        {"config/in.lut", FIFO, "input_lut: @\n", "not a regular file"},
        {"config/out.lut", DEV_ZERO, "output_lut: @\n", "not a regular file"},
        {"config/q_error_log.txt", FIFO, "", nullptr},
        {"config/q_error_log.txt.bak", DEV_ZERO, "", nullptr},
        {"user/Brelmok/registry.ini", FIFO, "", nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string root = dir / std::to_string(n++);
        const std::string path = root + "/" + c.file;
        fs::create_directories(fs::path(path).parent_path());
        if (c.what == FIFO)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        else
            fs::create_symlink("/dev/zero", path);
        std::string more = c.settings;
        if (const size_t at = more.find('@'); at != std::string::npos)
            more.replace(at, 1, path);
        const qhost_run r = render_in(root, copy, more);
        EXPECT_TRUE(ended_normally(r)) << c.file << " status " << r.status << "\n" << r.output;
        if (c.message) {
            EXPECT_NE(r.output.find(c.message), std::string::npos) << c.file << "\n" << r.output;
            EXPECT_NE(r.output.find(path), std::string::npos) << c.file << "\n" << r.output;
        }
        EXPECT_TRUE(fs::is_regular_file(root + "/config/q_log.text")) << c.file;
    }

    // The report replaces a link at its path instead of writing through it.
    const std::string root = dir / "link";
    fs::create_directories(root + "/config");
    write_file(root + "/precious.txt", "keep");
    fs::create_symlink(root + "/precious.txt", root + "/config/q_log.text");
    EXPECT_TRUE(ended_normally(render_in(root, copy)));
    EXPECT_EQ(read_file(root + "/precious.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(root + "/config/q_log.text"));
    EXPECT_NE(decode_report_text(read_file(root + "/config/q_log.text")).find("Quorvane AE Log"), std::string::npos);
}

// An error log's backup grown far past what the log ever writes: the report takes only its end.
TEST(HostileConfigFiles, AHugeLogBackupKeepsTheReportSmall)
{
    temp_folder dir("corvid-hostile-bak");
    const std::string root = dir / "r";
    fs::create_directories(root + "/config");
    std::string lines;
    for (int i = 0; lines.size() < (8u << 20); i++)
        lines += "Mon Jan 01 00:00:00 2026: line " + std::to_string(i) + "\n";
    lines += "the last line\n";
    write_file(root + "/config/q_error_log.txt.bak", lines);
    ASSERT_TRUE(ended_normally(render_in(root, copy)));
    const std::string report = decode_report_text(read_file(root + "/config/q_log.text"));
    EXPECT_LT(report.size(), 4u * REPORT_FILE_MAX_BYTES);
    EXPECT_NE(report.find("the last line"), std::string::npos);
    EXPECT_NE(report.find("bytes left out"), std::string::npos);
}

// A few kilobytes of progressive JPEG whose header claims 30000 x 30000: refused on the header,
// before the decoder buffers the claimed picture's coefficients.
TEST(HostileConfigFiles, AJpegStampClaimingAHugePictureIsRefusedOnItsHeader)
{
    temp_folder dir("corvid-hostile-jpeg");
    const std::string root = dir / "r";
    const std::string stamp = root + "/config/stamps/dust/claim.jpg";
    fs::create_directories(fs::path(stamp).parent_path());
    const std::string bytes = jpeg_progressive_claiming(30000, 30000);
    ASSERT_LT(bytes.size(), 4096u);
    write_file(stamp, bytes);
    const qhost_run r = render_in(root, "(dust Source 1234 [1 1 1] [0.6 0.6 0.6] 0.2 0.2 0.9 0.2 12 2 8 0.5)");
    EXPECT_TRUE(ended_reporting_errors(r)) << r.output;
    EXPECT_NE(r.output.find("outside the stamp size limits"), std::string::npos) << r.output;
    EXPECT_LT(r.max_rss_kb, 512L << 10);
}

// Twelve run-length 4096 x 4096 images in a 2.4 MB file: held with every level and twin they
// would take more than 3 GB.
[[maybe_unused]] std::string gmi_bomb()
{
    std::string bytes("GMIF", 4);
    bytes.resize(16, '\0');
    const uint32_t side = 4096, samples = side * side;
    std::string data(1, '\xAA');   // the escape byte
    uint32_t done = 0;
    for (uint8_t v = 0; done < samples; v++) {
        const uint32_t n = samples - done < 255 ? samples - done : 255;
        data += '\xAA';
        data += (char)n;
        data += (char)(v | 1);
        done += n;
    }
    for (int k = 0; k < 12; k++) {
        const uint8_t h[13] = {1,   side & 0xff, side >> 8, side & 0xff, side >> 8, 100, 0, 100, 0,
                               (uint8_t)(data.size() & 0xff), (uint8_t)(data.size() >> 8 & 0xff),
                               (uint8_t)(data.size() >> 16 & 0xff), (uint8_t)(data.size() >> 24)};
        bytes.append((const char *)h, sizeof h);
        bytes += data;
    }
    return bytes;
}

#if defined(__SANITIZE_THREAD__)
#define CORVID_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVID_THREAD_SANITIZER 1
#endif
#endif

TEST(HostileConfigFiles, AStampBombStaysWithinTheCollectionBudget)
{
#ifdef CORVID_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer's shadow memory outweighs the budget";
#else
    temp_folder dir("corvid-bomb");
    const std::string root = dir / "r";
    write_file(root + "/config/stamps/dust/bomb.gmi", gmi_bomb());
    const qhost_run r = render_in(root, "(dust Source 1234 [1 1 1] [0.6 0.6 0.6] 0.2 0.2 0.9 0.2 12 2 8 0.5)");
    EXPECT_TRUE(ended_normally(r)) << r.output;
    EXPECT_NE(r.output.find("over the stamp memory budget"), std::string::npos) << r.output;
    // The budget, the decoding buffers and the host's own frames and libraries.
    const long limit_kb = (long)(STAMP_COLLECTION_BUDGET >> 10) + (256 << 10);
    EXPECT_LT(r.max_rss_kb, limit_kb);
#endif
}

}  // namespace
