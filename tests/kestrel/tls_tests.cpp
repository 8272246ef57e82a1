// https exchanges always check the server's certificate and name.
#include "frontend/web.h"
#include "kestrel/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Xvfb and the helper commands get the test's own environment through this, so PATH decides which
// openssl and python3 run.
extern char **environ;

namespace {

// Runs a command found on PATH with its standard output and error sent to /dev/null, and waits for
// it. Returns its exit status, or -1 when it cannot be started or ends by a signal. The strings
// are taken by value because argv needs writable char pointers into them, and those must stay
// valid until the spawn returns.
int run_quietly(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A self-signed certificate for 127.0.0.1 and the TLS server script serving it.
class TlsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        cert_ = test_home() + "/tls-cert.pem";
        std::string key = test_home() + "/tls-key.pem";
        if (run_quietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                         "-out", cert_, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1"}) != 0)
            GTEST_SKIP() << "openssl cannot make a test certificate here";

        // Both pipes are close-on-exec. The dup2 actions give the child plain copies as its
        // standard input and output, so the server sees end of input once to_ is closed.
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> args = {"python3", KESTREL_TLS_SERVER, cert_, key};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        int error = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends; otherwise reads on from_ would never see end of file
        // after the server exits.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // to_ and from_ are stored before the skip so TearDown still closes them, and pid_ is
        // zeroed so TearDown does not wait for a child that never started.
        if (error != 0) {
            pid_ = 0;
            GTEST_SKIP() << "python3 is not available";
        }
        // The server's first line is the port it listens on. An empty line means it wrote nothing
        // within the read timeout, or it closed its output.
        std::string port = next_line();
        ASSERT_FALSE(port.empty()) << "the TLS server did not start";
        port_ = port;
        clear_web_error();
    }

    // ca_file points into cert_, which ends with the fixture, so it is reset before a later test
    // can use it. Input is closed before waitpid because the server only ends then; in the other
    // order waitpid would block.
    void TearDown() override
    {
        web.ca_file = nullptr;
        if (to_ >= 0) close(to_);  // the server ends when its input closes
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (from_ >= 0) close(from_);
    }

    // Reads one byte at a time until a newline, end of file, an error, or 20 seconds without data.
    // The newline is dropped, so "4433\n" gives "4433" and a silent server gives "".
    std::string next_line()
    {
        std::string line;
        char c;
        pollfd p{from_, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(from_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // The host given here goes into the address, so it is the name the certificate is checked
    // against; the port is the one the server announced.
    int post(const std::string &host)
    {
        std::string url = "https://" + host + ":" + port_ + "/version-update.php";
        form_field fields[] = {{"a", "b"}};
        int result = web_post_form(url.c_str(), "POST", 1, fields, &headers_, &body_);
        return result;
    }

    // free on a null pointer does nothing, so a test whose exchange failed still cleans up.
    ~TlsServer() override
    {
        free(headers_);
        free(body_);
    }

    std::string error() const { return web.last_web_error ? web.last_web_error : ""; }

    std::string cert_;
    std::string port_;
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
    char *headers_ = nullptr;
    char *body_ = nullptr;
};

}  // namespace

TEST_F(TlsServer, ATrustedCertificateForTheHostIsAccepted)
{
    // Trusting the self-signed certificate as the authority lets the exchange succeed, and the
    // server then reports "request" on its output.
    web.ca_file = cert_.c_str();
    ASSERT_EQ(post("127.0.0.1"), 0) << error();
    EXPECT_STREQ(body_, "Version: 0\nMessage: secure");
    EXPECT_EQ(next_line(), "request");
}

TEST_F(TlsServer, AnUntrustedCertificateIsRefused)
{
    // With no authority file set, the self-signed certificate is not trusted. The exchange fails
    // with code 60, and the server never reports a handled request.
    EXPECT_EQ(post("127.0.0.1"), -1);
    EXPECT_EQ(error().rfind("web error: HttpSendRequest failed: code 60: ", 0), 0u) << error();
    EXPECT_NE(next_line(), "request");
}

TEST_F(TlsServer, ACertificateForAnotherNameIsRefused)
{
    // The certificate is trusted but names another host, and it is refused with the same code as
    // an untrusted one.
    web.ca_file = cert_.c_str();
    EXPECT_EQ(post("localhost"), -1);
    EXPECT_EQ(error().rfind("web error: HttpSendRequest failed: code 60: ", 0), 0u) << error();
    EXPECT_NE(next_line(), "request");
}
