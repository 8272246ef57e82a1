// The kestrel program itself, on a virtual X display, against a local update server. The program
// is driven through its test driver: it writes every frame it shows and takes button presses.
// It is also started where no display answers.
#include "kestrel/local_server.h"
#include "kestrel/test_env.h"

#include <cctype>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Xvfb gets the test's own environment through this; kestrel instead gets the one kestrel_run
// builds.
extern char **environ;

namespace {

// --- the virtual display ----------------------------------------------------------------------

struct display_state {
    // pid 0 means no server is running. name is ":" followed by the display number, and stays
    // empty until the server accepts clients.
    pid_t pid = 0;
    std::string name;
};
// The shared display, filled by the global environment below. KestrelWindows fails every test when
// its name is empty.
display_state display;

// Starts Xvfb with one screen of the given size; fills `state` when it accepts clients.
void start_xvfb(const char *screen, display_state &state)
{
    // Xvfb is given this pipe's write end by number. The pipe is not close-on-exec, so the child
    // keeps that end, and the read end is closed in the child.
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
                                     "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int error = posix_spawnp(&state.pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that, if Xvfb exits without writing, the read end reports
    // hang-up and end of file instead of waiting the full 30 seconds.
    close(fds[1]);
    // After a failed start, pid goes back to 0 and name stays empty, which SetUp reports as a
    // failure.
    if (error != 0) {
        state.pid = 0;
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls in 100 ms steps for up to 30 seconds and reads one byte per ready event. A newline,
    // end of file, a read error or a poll error ends the loop. "5\n" gives the name ":5".
    while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // If nothing was read, the name stays empty while pid may still be set, so stop_xvfb still
    // ends the server.
    if (!number.empty()) state.name = ":" + number;
}

// Ends the server with SIGTERM and reaps it, then resets the state so a stale name is never used.
void stop_xvfb(display_state &state)
{
    if (state.pid > 0) {
        kill(state.pid, SIGTERM);
        waitpid(state.pid, nullptr, 0);
    }
    state = display_state{};
}

// GoogleTest runs SetUp before the first test and TearDown after the last, so all tests share one
// 1024×768 screen.
class virtual_display : public ::testing::Environment {
public:
    void SetUp() override { start_xvfb("1024x768x24", display); }
    void TearDown() override { stop_xvfb(display); }
};

// Registering during static initialization adds the environment before any test runs, and
// GoogleTest takes ownership of the object. The bool exists only to run the lambda.
const bool display_registered = [] {
    ::testing::AddGlobalTestEnvironment(new virtual_display);
    return true;
}();

// --- one run of the program -------------------------------------------------------------------

struct shown_button {
    int id;
    std::string label;
    bool is_default;
};

// One frame as the test driver describes it. The defaults of close_box and resize matter only for
// the empty frame that result_after_progress returns, because next_frame always sets both from the
// frame line.
struct shown_frame {
    std::string title;
    int x = 0, y = 0;
    bool close_box = true, resize = true;
    std::string text;  // the static text, wrapping undone
    int text_width = 0;
    std::vector<shown_button> buttons;

    // Returns the first button with the given id, or null; the pointer lives as long as the frame.
    const shown_button *button(int id) const
    {
        for (auto &b : buttons)
            if (b.id == id) return &b;
        return nullptr;
    }
};

// Reads the value of name from a line such as `button id=16 label="Get \"it\"" default=1`. The
// name is looked for after a blank, so the line's first word never matches. An unquoted value runs
// to the next blank or the end of the line. A quoted value runs to the closing quote, with \n and
// \r turned into line breaks and any other escaped character taken as it is. A missing name gives
// "". Here id gives "16" and label gives Get "it".
std::string field(const std::string &line, const std::string &name)
{
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    if (line[at] != '"') return line.substr(at, line.find(' ', at) - at);
    std::string out;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; i++) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            char c = line[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += line[i];
        }
    }
    return out;
}

// One run of the program under the test driver. Its standard input takes commands, and its
// standard output is read line by line and frame by frame. The destructor kills the program if
// wait_exit never saw it end.
class kestrel_run {
public:
    // `unset` names variables the program does not get; its standard error goes to `errors`
    // when one is named, else where the test's goes.
    kestrel_run(const std::vector<std::string> &args, const std::map<std::string, std::string> &extra_env,
                const std::vector<std::string> &unset = {}, const std::string &errors = "")
    {
        // The program sees only these variables. HOME, the config folder and the machine registry
        // file all sit in the test's home. PATH holds only the home's bin folder, so the only
        // opener found is the one a test installs.
        std::map<std::string, std::string> env = {
            {"DISPLAY", display.name},  // a run may name another display in extra_env
            {"HOME", test_home()},
            {"XDG_CONFIG_HOME", test_home() + "/config"},
            {"QUORVANE_MACHINE_REGISTRY", test_home() + "/machine/registry.ini"},
            {"KESTREL_TEST_DRIVER", "1"},
            {"NO_AT_BRIDGE", "1"},
            {"GDK_BACKEND", "x11"},
            {"NO_PROXY", "127.0.0.1"},
            {"PATH", test_home() + "/bin"},
        };
        // Sanitizer options pass through unchanged. The leak options get the suppressions file
        // added, joined with ":" only after a non-empty value, so "a=1" becomes
        // "a=1:print_suppressions=0:suppressions=" followed by the file.
        for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *v = getenv(keep)) env[keep] = v;
        const char *leak_options = getenv("LSAN_OPTIONS");
        env["LSAN_OPTIONS"] = std::string(leak_options ? leak_options : "") +
                              (leak_options && *leak_options ? ":" : "") +
                              "print_suppressions=0:suppressions=" KESTREL_LSAN_SUPPRESSIONS;
        // Extra variables override the base ones, and unset removes names after that, so unset
        // wins even over extra.
        for (auto &[k, v] : extra_env) env[k] = v;
        for (auto &k : unset) env.erase(k);
        std::vector<std::string> env_text;
        // The map orders the environment by name. env_text must live until the spawn, because envp
        // points into it.
        for (auto &[k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char *> envp;
        for (auto &e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::vector<std::string> all = {KESTREL_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        int in[2], out[2];
        // If a pipe cannot be made, the run has no process and the descriptors stay -1.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Standard error goes to the named file, created or emptied with mode 0600; otherwise the
        // child shares the test's.
        if (!errors.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn takes KESTREL_BINARY as a path and does not search PATH, which here holds
        // only the test's bin folder.
        int error = posix_spawn(&pid_, KESTREL_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // Closing the child's ends here lets next_line see end of file once the program exits.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // With no child, nothing holds the write end, so next_line and next_frame give nothing.
        if (error != 0) pid_ = 0;
    }

    // A program that was already reaped is not killed again. One still running is killed and
    // reaped, so no child outlives the run object.
    ~kestrel_run()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
    }

    // The next line the program writes, or nothing once it has ended or after the timeout.
    std::optional<std::string> next_line(int timeout_ms = 20000)
    {
        // Returns a complete line already buffered before reading more; otherwise reads chunks of
        // up to 4096 bytes until a newline arrives. The timeout counts from this call, and a poll
        // that times out or is interrupted just re-checks the deadline. End of file or a read
        // error returns nothing, and any partial line stays in buffer_.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, (size_t)n);
        }
    }

    // The next frame the program shows; nothing when it ends first.
    std::optional<shown_frame> next_frame()
    {
        // Lines that are not frame headers go to other_lines. Then the text and button lines are
        // gathered until "end". Other lines inside a frame are ignored. A frame cut off before
        // "end" gives nothing, as does a program that ends before any frame.
        while (auto line = next_line()) {
            if (line->rfind("frame ", 0) != 0) {
                other_lines.push_back(*line);
                continue;
            }
            shown_frame f;
            f.title = field(*line, "title");
            f.x = atoi(field(*line, "x").c_str());
            f.y = atoi(field(*line, "y").c_str());
            f.close_box = field(*line, "close_box") == "1";
            f.resize = field(*line, "resize") == "1";
            while (auto part = next_line()) {
                if (*part == "end") return f;
                if (part->rfind("text ", 0) == 0) {
                    f.text = field(*part, "label");
                    f.text_width = atoi(field(*part, "width").c_str());
                } else if (part->rfind("button ", 0) == 0) {
                    f.buttons.push_back({atoi(field(*part, "id").c_str()), field(*part, "label"),
                                         field(*part, "default") == "1"});
                }
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Presses a button by the id shown in its frame.
    void press(int id) { send("press " + std::to_string(id)); }

    // ASSERT here returns only from send, but a short or failed write still fails the test.
    void send(std::string command)
    {
        command += "\n";
        ASSERT_EQ(write(to_, command.data(), command.size()), (ssize_t)command.size());
    }

    // Waits for the program to end; its exit status, or -1 when it does not end in time.
    int wait_exit(int timeout_ms = 20000)
    {
        // Keeps draining output in 50 ms slices into other_lines while checking, without blocking,
        // whether the program has ended. This way the program never stalls on a full pipe, and
        // later checks can still see lines such as message boxes. The result is the exit code, or
        // 128 plus the signal number for a program ended by a signal, for example 137 for SIGKILL.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            while (auto line = next_line(50)) other_lines.push_back(*line);
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Marking the run as ended stops the destructor from signalling a process id that
                // may since have been reused.
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    // Lines read outside frames, such as "messagebox" lines, in the order they came.
    std::vector<std::string> other_lines;

private:
    pid_t pid_ = 0;
    bool exited_ = false;
    int to_ = -1;
    int from_ = -1;
    // Bytes read but not yet returned as lines.
    std::string buffer_;
};

// Wrapping at 300 pixels turns blanks into line breaks; compare with single blanks.
std::string unwrapped(std::string text)
{
    // Every line break becomes one blank, so the comparison is fair only for messages without line
    // breaks of their own.
    for (char &c : text)
        if (c == '\n') c = ' ';
    return text;
}

const char *const title = "Check for Quorvane Plug-Ins Updates";
const char *const progress = "Checking for new versions of Quorvane Plug-Ins...";
const char *const failed = "Could not connect to web server.";
// The body has no newline at its end, so the Message value runs to the end and equals
// offer_message.
const std::string offer_body = "Version: 2.10\nURL: https://www.brelmok.com/download?v=2.10\n"
                               "Button: Get Version 2.10\nMessage: A new version of the plug-ins "
                               "is ready for you, with faster blurs and a new glow.";
const std::string offer_message = "A new version of the plug-ins is ready for you, with faster "
                                  "blurs and a new glow.";

class KestrelWindows : public ::testing::Test {
protected:
    // A missing display fails the test rather than skipping it. Each test starts with an empty
    // hive, the bin folder in place (mkdir failing because it already exists is harmless), and
    // neither an opener log nor a fake opener, so PATH finds no opener unless a test installs one.
    void SetUp() override
    {
        if (display.name.empty()) FAIL() << "Xvfb could not be started";
        clear_user_hive();
        mkdir((test_home() + "/bin").c_str(), 0700);
        unlink(opener_log().c_str());
        unlink((test_home() + "/bin/xdg-open").c_str());
    }

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {})
    {
        // emplace does not replace, so a caller's own update address wins over the local server's.
        extra.emplace("QUORVANE_UPDATE_URL", server.url());
        return extra;
    }

    static std::string opener_log() { return test_home() + "/opened.txt"; }

    // A stand-in for the desktop's opener that writes down what it was asked to open.
    void install_fake_opener()
    {
        // Writes a shell script that appends "<argument count>|<first argument>" to the log; %%
        // prints a literal % through fprintf. A log line of "1|" and the address shows the address
        // came as one argument. The script is then made executable for its owner.
        std::string path = test_home() + "/bin/xdg-open";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "#!/bin/sh\nprintf '%%s|%%s\\n' \"$#\" \"$1\" >> '%s'\n", opener_log().c_str());
        fclose(f);
        chmod(path.c_str(), 0700);
    }

    // Runs a check with a progress window and returns its result frame.
    shown_frame result_after_progress(kestrel_run &run)
    {
        // Uses expectations rather than assertions, so a missing frame fails the test yet still
        // yields an empty frame, whose checks then fail too instead of crashing.
        auto first = run.next_frame();
        EXPECT_TRUE(first.has_value());
        if (first) {
            EXPECT_EQ(first->text, progress);
        }
        auto second = run.next_frame();
        EXPECT_TRUE(second.has_value());
        return second.value_or(shown_frame{});
    }

    local_server server;
};

}  // namespace

TEST_F(KestrelWindows, ProgressThenOfferWithDownloadAndExit)
{
    server.set_reply(local_server::ok_reply(offer_body));
    kestrel_run run({"-update"}, env());

    // The progress window comes first, at 252,184 on the 1024×768 screen, without close box or
    // resizing, with a single non-default Cancel button of id 16.
    auto progress_frame = run.next_frame();
    ASSERT_TRUE(progress_frame);
    EXPECT_EQ(progress_frame->title, title);
    EXPECT_EQ(progress_frame->text, progress);
    EXPECT_EQ(progress_frame->x, 252);
    EXPECT_EQ(progress_frame->y, 184);
    EXPECT_FALSE(progress_frame->close_box);
    EXPECT_FALSE(progress_frame->resize);
    ASSERT_EQ(progress_frame->buttons.size(), 1u);
    EXPECT_EQ(progress_frame->buttons[0].id, 16);
    EXPECT_EQ(progress_frame->buttons[0].label, "Cancel");
    EXPECT_FALSE(progress_frame->buttons[0].is_default);

    // The offer replaces it: the message is wrapped to at most 300 pixels, the server's button
    // text is on id 17, and Exit is on id 16, with neither button the default.
    auto result = run.next_frame();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, title);
    EXPECT_EQ(unwrapped(result->text), offer_message);
    EXPECT_NE(result->text.find('\n'), std::string::npos) << "the message is wrapped";
    EXPECT_LE(result->text_width, 300);
    EXPECT_EQ(result->x, 252);
    ASSERT_EQ(result->buttons.size(), 2u);
    EXPECT_EQ(result->buttons[0].id, 17);
    EXPECT_EQ(result->buttons[0].label, "Get Version 2.10");
    EXPECT_FALSE(result->buttons[0].is_default);
    EXPECT_EQ(result->buttons[1].id, 16);
    EXPECT_EQ(result->buttons[1].label, "Exit");
    EXPECT_FALSE(result->buttons[1].is_default);

    // The window manager cannot close it: only its buttons do.
    run.send("close");
    // "close refused" is not a frame line, so it is read directly instead of through next_frame.
    auto answer = run.next_line();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "close refused");

    // Exit ends the program with status 0, after exactly one request.
    run.press(16);
    EXPECT_EQ(run.wait_exit(), 0);
    ASSERT_EQ(server.requests().size(), 1u);
    std::string head, body;
    split_request(server.requests()[0], &head, &body);
    std::string expected_body = expected_update_form();
    EXPECT_EQ(body, expected_body);
    std::string expected_head = "POST /version-update.php HTTP/1.0\r\n";
    std::vector<std::string> lines;
    // Collects each CRLF-ended line after the request line; text after the last CRLF is not
    // collected.
    for (size_t at = expected_head.size(); at < head.size();) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    EXPECT_EQ(head.rfind(expected_head, 0), 0u) << head;
    // Sorting leaves header order free, but the set and its values must match exactly.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected_lines = {
        "Accept: */*",
        "Content-Length: " + std::to_string(expected_body.size()),
        "Content-Type: application/x-www-form-urlencoded",
        "Host: 127.0.0.1:" + std::to_string(server.port()),
        "Referer: www.brelmok.com",
        "User-Agent: Brelmok_Auto1",
    };
    EXPECT_EQ(lines, expected_lines);
}

TEST_F(KestrelWindows, NoUpdateShowsTheMessageWithOk)
{
    // With version 0, the result has a single default OK button with id 16.
    server.set_reply(local_server::ok_reply("Version: 0\nMessage: You have the newest version."));
    kestrel_run run({"-update"}, env());
    shown_frame result = result_after_progress(run);
    EXPECT_EQ(unwrapped(result.text), "You have the newest version.");
    ASSERT_EQ(result.buttons.size(), 1u);
    EXPECT_EQ(result.buttons[0].id, 16);
    EXPECT_EQ(result.buttons[0].label, "OK");
    EXPECT_TRUE(result.buttons[0].is_default);
    run.press(16);
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST_F(KestrelWindows, FailedChecksSayCouldNotConnect)
{
    struct row {
        const char *name;
        bool serve;
        std::string reply;
    } rows[] = {
        {"no server at all", false, ""},
        {"malformed reply", true, local_server::ok_reply("this is not a reply")},
        {"truncated reply", true, local_server::ok_reply("Version: 2.10\nURL: https://x")},
        {"server error", true, "HTTP/1.0 503 Busy\r\n\r\nVersion: 2.10\nMessage: m"},
    };
    // Every kind of failure, from a missing server to an error status, ends in the same "Could not
    // connect" text with one default OK button. These runs set only the update address, without
    // env().
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        server.set_reply(r.reply);
        // For the first row nothing listens on the port, so the reply set above is never used.
        std::string url = r.serve ? server.url()
                                  : "http://127.0.0.1:" + std::to_string(unused_local_port()) +
                                        "/version-update.php";
        kestrel_run run({"-update"}, {{"QUORVANE_UPDATE_URL", url}});
        shown_frame result = result_after_progress(run);
        EXPECT_EQ(unwrapped(result.text), failed);
        ASSERT_EQ(result.buttons.size(), 1u);
        EXPECT_EQ(result.buttons[0].label, "OK");
        EXPECT_TRUE(result.buttons[0].is_default);
        run.press(16);
        EXPECT_EQ(run.wait_exit(), 0);
    }
}

TEST_F(KestrelWindows, CancelDuringASlowReply)
{
    // The reply is held back well past the 20 seconds the test allows.
    server.set_reply(local_server::ok_reply(offer_body), 30000);
    auto started = std::chrono::steady_clock::now();
    kestrel_run run({"-update"}, env());
    auto progress_frame = run.next_frame();
    ASSERT_TRUE(progress_frame);
    // Waiting until the request arrives makes the Cancel press land during the exchange, not
    // before it.
    ASSERT_TRUE(server.wait_for_requests(1, 20000));
    run.press(16);
    // A cancelled check shows the failure text, not an offer.
    auto result = run.next_frame();
    ASSERT_TRUE(result);
    EXPECT_EQ(unwrapped(result->text), failed);
    ASSERT_EQ(result->buttons.size(), 1u);
    EXPECT_EQ(result->buttons[0].label, "OK");
    // The check ended long before the server would have answered.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    run.press(16);
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST_F(KestrelWindows, SilentOfferThenDontRemindMe)
{
    server.set_reply(local_server::ok_reply(offer_body));
    {
        // A silent run skips the progress window and shows the offer with three buttons. The
        // download button (17) is the default here, followed by Remind Me Later (16) and Don't
        // Remind Me (18).
        kestrel_run run({"-update", "-silent"}, env());
        auto offer = run.next_frame();
        ASSERT_TRUE(offer);
        EXPECT_EQ(unwrapped(offer->text), offer_message);
        ASSERT_EQ(offer->buttons.size(), 3u);
        EXPECT_EQ(offer->buttons[0].id, 17);
        EXPECT_EQ(offer->buttons[0].label, "Get Version 2.10");
        EXPECT_TRUE(offer->buttons[0].is_default);
        EXPECT_EQ(offer->buttons[1].id, 16);
        EXPECT_EQ(offer->buttons[1].label, "Remind Me Later");
        EXPECT_FALSE(offer->buttons[1].is_default);
        EXPECT_EQ(offer->buttons[2].id, 18);
        EXPECT_EQ(offer->buttons[2].label, "Don't Remind Me");
        EXPECT_FALSE(offer->buttons[2].is_default);
        // Don't Remind Me stores the offered version, "2.10", under update-ignore in the user
        // hive.
        run.press(18);
        EXPECT_EQ(run.wait_exit(), 0);
    }
    EXPECT_NE(read_file(user_hive_file()).find("update-ignore=sz:2.10"), std::string::npos);

    {
        // The declined version is not offered again by a silent check...
        kestrel_run run({"-update", "-silent"}, env());
        // The silent run still asks the server, hence the second request, but shows no frame.
        EXPECT_FALSE(run.next_frame());
        EXPECT_EQ(run.wait_exit(), 0);
        EXPECT_EQ(server.requests().size(), 2u);
    }
    {
        // ...but a check the user asked for still offers it.
        kestrel_run run({"-update"}, env());
        // A shown check does not consult the declined version, so the offer with its download
        // button appears.
        shown_frame result = result_after_progress(run);
        ASSERT_NE(result.button(17), nullptr);
        run.press(16);
        EXPECT_EQ(run.wait_exit(), 0);
    }
    {
        // A newer version is offered again.
        server.set_reply(local_server::ok_reply(
            "Version: 2.11\nURL: https://x\nButton: Save & Go\nMessage: Tom & Jerry \xc3\xa9t\xc3\xa9"));
        // A version other than the declined one is offered in a silent run, and the server's
        // texts, "&" included, are shown without change.
        kestrel_run run({"-update", "-silent"}, env());
        auto offer = run.next_frame();
        ASSERT_TRUE(offer);
        // Texts from the server are shown as sent: no mnemonics, UTF-8 kept.
        ASSERT_NE(offer->button(17), nullptr);
        EXPECT_EQ(offer->button(17)->label, "Save & Go");
        EXPECT_EQ(offer->text, "Tom & Jerry \xc3\xa9t\xc3\xa9");
        // Remind Me Later leaves the stored version as it was.
        run.press(16);
        EXPECT_EQ(run.wait_exit(), 0);
    }
    EXPECT_NE(read_file(user_hive_file()).find("update-ignore=sz:2.10"), std::string::npos)
        << "Remind Me Later stores nothing";
}

TEST_F(KestrelWindows, SilentChecksWithNothingToOfferShowNothing)
{
    struct row {
        const char *name;
        std::string url;
        std::string reply;
    } rows[] = {
        {"no update", server.url(), local_server::ok_reply("Version: 0\nMessage: m")},
        {"failed exchange",
         "http://127.0.0.1:" + std::to_string(unused_local_port()) + "/version-update.php", ""},
        {"bad reply", server.url(), local_server::ok_reply("garbage")},
    };
    // A silent run with no update, a failed exchange or an unreadable reply shows no frame and
    // still exits with 0.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        server.set_reply(r.reply);
        kestrel_run run({"-update", "-silent"}, {{"QUORVANE_UPDATE_URL", r.url}});
        EXPECT_FALSE(run.next_frame());
        EXPECT_EQ(run.wait_exit(), 0);
    }
}

// progress_window means a progress frame, then an offer with two buttons. silent_offer means the
// offer comes first, with three buttons. nothing means no frame, no request and no output.
enum argument_outcome { progress_window, silent_offer, nothing };
struct argument_row {
    std::vector<std::string> args;
    const char *silent_variable;  // QUORVANE_UPDATE_SILENT, or null for unset
    argument_outcome expected;
};
// GoogleTest prints each parameter beside its test's name; without this it prints the struct's
// bytes, padding included.
void PrintTo(const argument_row &r, std::ostream *os)
{
    *os << "kestrel";
    // Prints the command line and then the silent variable's value, or "unset".
    for (const std::string &a : r.args)
        *os << ' ' << a;
    *os << " with QUORVANE_UPDATE_SILENT " << (r.silent_variable ? r.silent_variable : "unset");
}

// Each row a test of its own: a run of kestrel with its window takes seconds.
class KestrelArguments : public KestrelWindows, public ::testing::WithParamInterface<argument_row> {};

TEST_P(KestrelArguments, ArgumentRules)
{
    server.set_reply(local_server::ok_reply(offer_body));
    const argument_row &r = GetParam();
    auto e = env();
    if (r.silent_variable) e["QUORVANE_UPDATE_SILENT"] = r.silent_variable;
    // Counted before the run so that only this run's requests matter.
    size_t requests_before = server.requests().size();
    kestrel_run run(r.args, e);
    auto first = run.next_frame();
    if (r.expected == nothing) {
        EXPECT_FALSE(first);
        EXPECT_EQ(run.wait_exit(), 0);
        EXPECT_EQ(server.requests().size(), requests_before);
        // The streamed message is built only when the expectation fails, so other_lines[0] is read
        // only when the list is not empty.
        EXPECT_TRUE(run.other_lines.empty()) << run.other_lines[0];
        return;
    }
    ASSERT_TRUE(first);
    if (r.expected == progress_window) {
        EXPECT_EQ(first->text, progress);
        auto offer = run.next_frame();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->buttons.size(), 2u);
    } else {
        EXPECT_EQ(first->buttons.size(), 3u);
    }
    run.press(16);
    EXPECT_EQ(run.wait_exit(), 0);
}

// The rows expect a silent run whenever the silent variable is set, even to "0" or "no". "-silent"
// counts only as the second argument, and more arguments after it are ignored. Case matters, so
// "-SILENT" and "-UPDATE" are not recognised, and a first argument other than "-update" ends the
// program at once.
INSTANTIATE_TEST_SUITE_P(
    KestrelWindows, KestrelArguments,
    ::testing::Values(argument_row{{"-update"}, nullptr, progress_window},
                      argument_row{{"-update"}, "0", silent_offer}, argument_row{{"-update"}, "no", silent_offer},
                      argument_row{{"-update", "-silent", "extra"}, nullptr, silent_offer},
                      argument_row{{"-update", "x", "-silent"}, nullptr, progress_window},
                      argument_row{{"-update", "-SILENT"}, nullptr, progress_window},
                      argument_row{{"-silent", "-update"}, nullptr, nothing}, argument_row{{"-UPDATE"}, nullptr, nothing},
                      argument_row{{"update"}, nullptr, nothing}, argument_row{{}, nullptr, nothing},
                      // Only -update starts anything: the usual help words end at once too.
                      argument_row{{"--help"}, nullptr, nothing}, argument_row{{"-h"}, nullptr, nothing}),
    [](const ::testing::TestParamInfo<argument_row> &info) {
        // Builds a valid, unique test name. Each argument gets a "_" in front, any character other
        // than a letter or digit becomes "_", and the row index leads. Row 3, {"-update",
        // "-silent", "extra"}, gives "3___update__silent_extra".
        std::string name;
        for (const std::string &a : info.param.args)
            for (char c : "_" + a)
                name += std::isalnum((unsigned char)c) ? c : '_';
        if (info.param.silent_variable)
            name += std::string("_silent_") + info.param.silent_variable;
        return std::to_string(info.index) + "_" + name;
    });

TEST_F(KestrelWindows, DownloadOpensOnlyWebAddressesAsOneArgument)
{
    // The fake opener logs each call, so an opened address shows in the log and a refused one
    // leaves the log empty.
    install_fake_opener();
    struct row {
        const char *url;
        bool opened;
        const char *box;  // the message box text, or null
    } rows[] = {
        {"https://www.brelmok.com/download?v=2.10&os=linux", true, nullptr},
        {"http://www.brelmok.com/get", true, nullptr},
        {"file:///etc/passwd", false,
         "The download address file:///etc/passwd is not an http or https address."},
        {"https://x/;touch /tmp/pwned", false,
         "The download address https://x/;touch /tmp/pwned is not an http or https address."},
        {"--help", false, "The download address --help is not an http or https address."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.url);
        // Each row starts with no log, so only its own opener call counts.
        unlink(opener_log().c_str());
        server.set_reply(local_server::ok_reply(std::string("Version: 2.10\nURL: ") + r.url +
                                                "\nButton: Get\nMessage: m"));
        kestrel_run run({"-update", "-silent"}, env());
        auto offer = run.next_frame();
        ASSERT_TRUE(offer);
        // 17 is the download button.
        run.press(17);
        EXPECT_EQ(run.wait_exit(), 0);
        bool saw_box = false;
        // A refused address shows an error box with a fixed caption, one OK button and no icon,
        // naming the address it refused.
        for (auto &line : run.other_lines)
            if (line.rfind("messagebox ", 0) == 0) {
                saw_box = true;
                EXPECT_EQ(field(line, "caption"), "Error Loading File");
                EXPECT_EQ(field(line, "buttons"), "ok");
                EXPECT_EQ(field(line, "icon"), "none");
                if (r.box) {
                    EXPECT_EQ(field(line, "text"), r.box);
                }
            }
        EXPECT_EQ(saw_box, r.box != nullptr);
        if (r.opened) {
            // The opener runs on its own; give it a moment to write down its arguments.
            std::string log;
            // Waits up to 500 × 20 ms = 10 seconds for the opener's line.
            for (int i = 0; i < 500 && log.empty(); i++) {
                log = read_file(opener_log());
                if (log.empty()) usleep(20000);
            }
            EXPECT_EQ(log, std::string("1|") + r.url + "\n");
        } else {
            EXPECT_EQ(read_file(opener_log()), "");
        }
    }
}

TEST_F(KestrelWindows, MissingOpenerIsReported)
{
    server.set_reply(local_server::ok_reply(offer_body));
    // Without a fake opener, PATH holds no opener at all, and pressing download reports the
    // address as a file that was not found.
    kestrel_run run({"-update", "-silent"}, env());
    ASSERT_TRUE(run.next_frame());
    run.press(17);
    EXPECT_EQ(run.wait_exit(), 0);
    std::string box;
    for (auto &line : run.other_lines)
        if (line.rfind("messagebox ", 0) == 0) box = field(line, "text");
    EXPECT_EQ(box, "The file https://www.brelmok.com/download?v=2.10 was not found.");
}

TEST_F(KestrelWindows, OnANarrowScreenFramesStartAtTheEdge)
{
    display_state narrow;
    // A second, smaller server used only by this test. kestrel gets its name through DISPLAY,
    // overriding the shared one.
    start_xvfb("480x360x24", narrow);
    ASSERT_FALSE(narrow.name.empty());
    server.set_reply(local_server::ok_reply("Version: 0\nMessage: m"));
    {
        kestrel_run run({"-update"}, env({{"DISPLAY", narrow.name}}));
        auto first = run.next_frame();
        ASSERT_TRUE(first);
        // On a 480×360 screen, both frames start at 0,0.
        EXPECT_EQ(first->x, 0);
        EXPECT_EQ(first->y, 0);
        auto result = run.next_frame();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->x, 0);
        run.press(16);
        EXPECT_EQ(run.wait_exit(), 0);
    }
    stop_xvfb(narrow);
}

// --- without a display ------------------------------------------------------------------------

namespace {

// An X display number nothing serves: no socket of that number in the X socket folder.
std::string unserved_x_display()
{
    // Counts up from 900 to the first display number with no socket file under /tmp/.X11-unix; the
    // loop has no upper bound.
    for (int n = 900;; n++) {
        struct stat st;
        if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0) return ":" + std::to_string(n);
    }
}

// Returns the whole file, read in binary chunks, or "" when it cannot be opened, such as before
// any run has written it.
std::string file_text(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        fclose(f);
    }
    return text;
}

}  // namespace

// Started where no display can be opened (neither variable set, or each naming one that does not
// answer), kestrel never starts the toolkit. A silent check still asks the server and ends
// quietly with nothing on standard error, an offer included; a check that needs its progress
// window says so in one line of its own and fails.
class KestrelWithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with an empty hive and a plain file named wayland-0 in the test home,
        // which the XDG_RUNTIME_DIR rows point at.
        clear_user_hive();
        write_text(test_home() + "/wayland-0", "not a socket");
    }

    // On failure, ASSERT in a void function ends only this function.
    static void write_text(const std::string &path, const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }

    // Environments without a usable display: nothing named, an X display nothing serves, and
    // Wayland names that lead to no compositor (the toolkit's backend left to choose).
    std::vector<std::map<std::string, std::string>> headless_environments()
    {
        // Five environments in all. unset removes DISPLAY and GDK_BACKEND from the base
        // environment, so only these values apply.
        return {
            {},
            {{"DISPLAY", unserved_x_display()}},
            {{"WAYLAND_DISPLAY", test_home() + "/no-compositor"}},
            {{"XDG_RUNTIME_DIR", test_home()}},  // wayland-0 there is a plain file
            {{"DISPLAY", unserved_x_display()}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", test_home()}},
        };
    }

    // Without GDK_BACKEND the toolkit picks its backend itself, and without DISPLAY only the row's
    // own value, if any, names a display.
    const std::vector<std::string> unset = {"DISPLAY", "GDK_BACKEND"};
    const std::string errors = test_home() + "/errors.txt";
    local_server server;
};

TEST_F(KestrelWithoutDisplay, ASilentCheckAsksTheServerAndEndsQuietly)
{
    server.set_reply(local_server::ok_reply(offer_body));
    // Every environment is tried twice: silent by "-silent", and silent by the silent variable set
    // to "1".
    for (auto extra : headless_environments()) {
        std::string trace;
        for (auto &[k, v] : extra) trace += k + "=" + v + " ";
        SCOPED_TRACE(trace);
        extra["QUORVANE_UPDATE_URL"] = server.url();
        for (const bool by_variable : {false, true}) {
            auto e = extra;
            if (by_variable) e["QUORVANE_UPDATE_SILENT"] = "1";
            const size_t before = server.requests().size();
            {
                kestrel_run run(by_variable ? std::vector<std::string>{"-update"}
                                            : std::vector<std::string>{"-update", "-silent"},
                                e, unset, errors);
                EXPECT_EQ(run.wait_exit(), 0);
                EXPECT_TRUE(run.other_lines.empty());
            }
            EXPECT_EQ(file_text(errors), "");
            // Exactly one request per run, even with no display.
            EXPECT_EQ(server.requests().size(), before + 1);
        }
    }
    // Nothing was declined: the offer is still made once a display is there.
    EXPECT_EQ(file_text(user_hive_file()).find("update-ignore"), std::string::npos);
}

TEST_F(KestrelWithoutDisplay, ACheckWithAWindowSaysItNeedsADisplay)
{
    server.set_reply(local_server::ok_reply(offer_body));
    for (auto extra : headless_environments()) {
        extra["QUORVANE_UPDATE_URL"] = server.url();
        {
            // A shown check exits with 1 and writes one line to standard error. The line starts
            // with "kestrel: ", says it needs a display and does not name GTK.
            kestrel_run run({"-update"}, extra, unset, errors);
            EXPECT_EQ(run.wait_exit(), 1);
        }
        const std::string said = file_text(errors);
        EXPECT_EQ(said.rfind("kestrel: ", 0), 0u) << said;
        EXPECT_NE(said.find("needs a display"), std::string::npos) << said;
        // The only newline must be the last character, so the message is a single line.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_EQ(said.find("GTK"), std::string::npos) << said;

        // Past the file-size limit the line is lost, and kestrel ends as it would, not killed by
        // the limit's signal. The limit is the test's own for the moment of the start, which the
        // child inherits.
        {
            // The soft file-size limit is 0 during the spawn, so the child inherits it and cannot
            // write its error line. The test's own limit is restored right after the spawn.
            rlimit was{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
            rlimit none = was;
            none.rlim_cur = 0;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
            kestrel_run run({"-update"}, extra, unset, errors);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
            // The status is still 1, not the 128-plus-signal value that wait_exit would give for a
            // process killed by the limit's signal.
            EXPECT_EQ(run.wait_exit(), 1);
        }
        // The run emptied the file when it opened it, and the file stays empty.
        EXPECT_EQ(file_text(errors), "");

        // Anything else ends at once, as it does with a display.
        {
            kestrel_run run({"-UPDATE"}, extra, unset, errors);
            EXPECT_EQ(run.wait_exit(), 0);
        }
        EXPECT_EQ(file_text(errors), "");
    }
    // The test expects no run here to have reached the server.
    EXPECT_TRUE(server.requests().empty());
}
