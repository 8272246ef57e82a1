// The web form client and the exchange, against a local server.
#include "frontend/web.h"
#include "kestrel/local_server.h"
#include "kestrel/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

// Wraps encode_form_part with a 1024-byte buffer. The longest output the tests below expect is
// 1023 characters, which fits with its terminator.
std::string encoded(const std::string &text)
{
    char out[1024];
    encode_form_part(text.c_str(), out);
    return out;
}

// Splits a request head on newlines, drops the carriage return at the end of each line and skips
// empty lines, so the blank line that ends the head does not appear.
std::vector<std::string> header_lines(const std::string &head)
{
    std::vector<std::string> lines;
    std::istringstream in(head);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// One exchange's outputs, freed at the end of the test.
struct reply_texts {
    char *headers = nullptr;
    char *body = nullptr;
    // free on null does nothing, so an exchange that failed and left both pointers null is fine.
    ~reply_texts()
    {
        free(headers);
        free(body);
    }
};

class WebExchange : public ::testing::Test {
protected:
    // Each test starts with no recorded error and no cancel pending, since the cancel tests set
    // the shared flag.
    void SetUp() override
    {
        test_home();
        clear_web_error();
        web.web_cancel_flag = 0;
    }
    // An empty vector passes a count of 0, and its data() may be null.
    int post(const std::string &url, const std::vector<form_field> &fields, reply_texts &out)
    {
        return web_post_form(url.c_str(), "POST", (int)fields.size(), fields.data(), &out.headers,
                             &out.body);
    }
    std::string last_error() const { return web.last_web_error ? web.last_web_error : "(none)"; }
    local_server server;
};

}  // namespace

TEST(FormEncoding, BodyAndHeaderOfAForm)
{
    std::string header, body;
    form_field fields[] = {{"a", "b"}, {"c d", "e&f"}};
    // Fields are joined with "&", and each name and value is escaped. "a=b&c%20d=e%26f" is
    // 3+1+5+1+5 = 15 characters, the Content-Length.
    encode_form(2, fields, header, body);
    EXPECT_EQ(body, "a=b&c%20d=e%26f");
    EXPECT_EQ(header, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 15");

    // Empty names and values still produce "=" and their separators.
    form_field empties[] = {{"a", "b"}, {"", ""}, {"", ""}};
    encode_form(3, empties, header, body);
    EXPECT_EQ(body, "a=b&=&=");

    // No fields give an empty body and a length of 0, with no field array needed.
    encode_form(0, nullptr, header, body);
    EXPECT_EQ(body, "");
    EXPECT_EQ(header, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0");
}

TEST(FormEncoding, OnlyAsciiLettersAndDigitsPassUnescaped)
{
    // Everything other than ASCII letters and digits is escaped as "%" and two lowercase hex
    // digits, including "-", ".", "_" and "~". A byte above 0x7f is escaped by its value.
    EXPECT_EQ(encoded("A-Z.txt"), "A%2dZ%2etxt");
    EXPECT_EQ(encoded("\xe9"), "%e9");
    EXPECT_EQ(encoded("_~*+/ "), "%5f%7e%2a%2b%2f%20");
    EXPECT_EQ(encoded("Az09"), "Az09");
}

TEST(FormEncoding, LongPartsAreCutWithoutSplittingAnEscape)
{
    // 1100 letters stop at 1023, leaving room for the terminator in the 1024-byte buffer.
    EXPECT_EQ(encoded(std::string(1100, 'x')), std::string(1023, 'x'));
    // After 1021 letters, the escape for the blank would need three more characters (1024 in all).
    // Encoding stops there, and "yz" is dropped too, rather than the escape being split.
    EXPECT_EQ(encoded(std::string(1021, 'x') + " yz"), std::string(1021, 'x'));
    std::string spaces;
    for (int i = 0; i < 341; i++) spaces += "%20";
    // 400 blanks give 341 whole escapes: 341 × 3 = 1023.
    EXPECT_EQ(encoded(std::string(400, ' ')), spaces);
    // 1020 letters leave room for one escape: 1023 characters in all.
    EXPECT_EQ(encoded(std::string(1020, 'x') + "&&"), std::string(1020, 'x') + "%26");
}

TEST(WebAddress, SplitsSchemeHostPortAndPath)
{
    struct row {
        const char *url;
        bool ok;
        bool secure;
        const char *host;
        int port;
        const char *path;
    } rows[] = {
        {"http://Update.Example.com/Version-Update.php", true, false, "UPDATE.EXAMPLE.COM", 80,
         "/Version-Update.php"},
        {"http://host:8080/x?a=B", true, false, "HOST", 8080, "/x?a=B"},
        {"http://host:/x", true, false, "HOST", 0, "/x"},
        {"http:/x/y", true, false, "", 80, "/x/y"},
        {"http://my_host/x", true, false, "MY", 80, "_host/x"},
        {"http://host", true, false, "HOST", 80, ""},
        {"https://secure.example.com/v", true, true, "SECURE.EXAMPLE.COM", 443, "/v"},
        {"HTTPS://h:8443/v", true, true, "H", 8443, "/v"},
        {"http://h:99999999999/v", true, false, "H", INT_MAX, "/v"},
    };
    // Hosts are upper-cased while paths keep their case. The port defaults to 80 or 443 by scheme;
    // an empty port gives 0, and one too large for an int gives INT_MAX. The host ends at a
    // character such as "_", which then starts the path, and an address with no path gives an
    // empty path.
    for (const row &r : rows) {
        SCOPED_TRACE(r.url);
        web_address a;
        ASSERT_EQ(split_web_address(r.url, &a), r.ok);
        EXPECT_EQ(a.secure, r.secure);
        EXPECT_STREQ(a.host, r.host);
        EXPECT_EQ(a.port, r.port);
        EXPECT_STREQ(a.path, r.path);
    }
}

TEST(WebAddress, OverlongHostOrPathIsRefused)
{
    web_address a;
    // Hosts of up to 63 characters and paths of up to 254 are accepted; one character more is
    // refused.
    EXPECT_TRUE(split_web_address(("http://" + std::string(63, 'h') + "/x").c_str(), &a));
    EXPECT_FALSE(split_web_address(("http://" + std::string(64, 'h') + "/x").c_str(), &a));
    EXPECT_TRUE(split_web_address(("http://h/" + std::string(254, 'p')).c_str(), &a));
    EXPECT_FALSE(split_web_address(("http://h/" + std::string(255, 'p')).c_str(), &a));

    clear_web_error();
    char *headers = nullptr, *body = nullptr;
    // An overlong host stops the exchange before anything is sent. The output pointers are left as
    // they were, and "address too long" is recorded.
    EXPECT_EQ(web_post_form(("http://" + std::string(80, 'h') + "/x").c_str(), "POST", 0, nullptr,
                            &headers, &body),
              -1);
    EXPECT_EQ(headers, nullptr);
    ASSERT_NE(web.last_web_error, nullptr);
    EXPECT_EQ(std::string(web.last_web_error).rfind("web error: address too long", 0), 0u);
}

// Only http and https are spoken: a misspelt or other scheme, or none at all, is refused with a
// clear error and nothing is sent (it would otherwise go out as plain http, or with the port
// taken for the host).
TEST_F(WebExchange, OnlyHttpAndHttpsSchemes)
{
    // This reply is only for the final, accepted request.
    server.set_reply(local_server::ok_reply("Version: 9.99\n"));
    const std::string where = "127.0.0.1:" + std::to_string(server.port()) + "/version-update.php";
    // Misspelt and other schemes, no scheme at all, a leading "//" and an empty address each fail
    // the same way.
    for (const std::string &url : {"htps://" + where, "ftp://" + where, "file://" + where,
                                   "httpx://" + where, where, "//" + where, std::string("")}) {
        SCOPED_TRACE(url);
        web_address a;
        const char *problem = nullptr;
        // The three-argument form also hands back the reason text, which the exchange puts into
        // its error.
        EXPECT_FALSE(split_web_address(url.c_str(), &a, &problem));
        EXPECT_STREQ(problem, "address must begin with http:// or https://");
        reply_texts out;
        EXPECT_EQ(post(url, {{"a", "b"}}, out), -1);
        EXPECT_EQ(last_error(), "web error: address must begin with http:// or https://: " + url);
    }
    // None of the refused addresses reached the server.
    EXPECT_TRUE(server.requests().empty());
    // Either scheme in any case still passes.
    reply_texts out;
    EXPECT_EQ(post("HTTP://" + where, {{"a", "b"}}, out), 0) << last_error();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WebExchange, SendsTheExactRequestAndHandsBackHeadersAndBody)
{
    server.set_reply("HTTP/1.0 200 OK\r\nX-Test: yes\r\n\r\nhello\nworld");
    reply_texts out;
    ASSERT_EQ(post(server.url(), {{"a", "b"}, {"c d", "e&f"}}, out), 0) << last_error();

    ASSERT_EQ(server.requests().size(), 1u);
    std::string head, body;
    split_request(server.requests()[0], &head, &body);
    EXPECT_EQ(body, "a=b&c%20d=e%26f");
    // The test leaves header order open: the lines after the request line are sorted and compared
    // as a set.
    std::vector<std::string> lines = header_lines(head);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "POST /version-update.php HTTP/1.0");
    std::vector<std::string> fields(lines.begin() + 1, lines.end());
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> expected = {
        "Accept: */*",
        "Content-Length: 15",
        "Content-Type: application/x-www-form-urlencoded",
        "Host: 127.0.0.1:" + std::to_string(server.port()),
        "Referer: www.brelmok.com",
        "User-Agent: Brelmok_Auto1",
    };
    EXPECT_EQ(fields, expected);

    // The head is handed back with its closing blank line, and the body comes separately without
    // it.
    EXPECT_STREQ(out.headers, "HTTP/1.0 200 OK\r\nX-Test: yes\r\n\r\n");
    EXPECT_STREQ(out.body, "hello\nworld");
    EXPECT_EQ(web.last_web_error, nullptr);
}

TEST_F(WebExchange, PathKeepsItsCaseAndQuery)
{
    reply_texts out;
    // The path and query go out exactly as given, although the host is upper-cased.
    ASSERT_EQ(post(server.url("/Version-Update.php?x=Y"), {}, out), 0) << last_error();
    std::vector<std::string> lines = header_lines(server.requests()[0]);
    EXPECT_EQ(lines[0], "POST /Version-Update.php?x=Y HTTP/1.0");
}

TEST_F(WebExchange, BodiesOfAnySizeAndZeroBytes)
{
    std::string long_body;
    // 1300 characters take more than two 512-byte reads.
    for (int i = 0; i < 1300; i++) long_body += (char)('a' + i % 26);
    // A zero byte ends what its 512-byte read adds; later reads still add theirs.
    std::string with_zero = std::string(10, 'a') + '\0' + std::string(501, 'b') + std::string(88, 'c');
    // Ten letters, the zero byte and 501 more make exactly 512 bytes, filling the first read. The
    // zero cuts that read's share to the 10 letters, and the 88 that follow arrive in the next
    // read.
    struct row {
        std::string sent;
        std::string received;
    } rows[] = {
        {"", ""},
        {long_body, long_body},
        {with_zero, std::string(10, 'a') + std::string(88, 'c')},
    };
    for (const row &r : rows) {
        server.set_reply(local_server::ok_reply(r.sent));
        reply_texts out;
        ASSERT_EQ(post(server.url(), {}, out), 0) << last_error();
        ASSERT_NE(out.body, nullptr);
        EXPECT_EQ(std::string(out.body), r.received);
    }
}

TEST_F(WebExchange, NoServerIsARecordedSendFailureAndASuccessClearsIt)
{
    reply_texts out;
    // A port with nothing listening makes the send fail with code 7, and no output is handed back.
    std::string nowhere = "http://127.0.0.1:" + std::to_string(unused_local_port()) + "/version-update.php";
    EXPECT_EQ(post(nowhere, {{"a", "b"}}, out), -1);
    EXPECT_EQ(out.headers, nullptr);
    EXPECT_EQ(out.body, nullptr);
    EXPECT_EQ(last_error().rfind("web error: HttpSendRequest failed: code 7: ", 0), 0u) << last_error();

    reply_texts again;
    // The next successful exchange clears the recorded error.
    EXPECT_EQ(post(server.url(), {}, again), 0);
    EXPECT_EQ(web.last_web_error, nullptr);
}

TEST_F(WebExchange, RepliesThatAreNotWholeHttpResponsesFail)
{
    // Each kind of malformed reply has its own expected code: 52 for nothing at all, 1 for no
    // status line, 18 for a body shorter than its Content-Length.
    struct row {
        const char *name;
        std::string reply;
        int code;
    } rows[] = {
        {"nothing at all", "", 52},
        {"no status line", "Version: 2.10\nMessage: m\n", 1},
        {"shorter than announced", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nVersion: 2", 18},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        server.set_reply(r.reply);
        reply_texts out;
        clear_web_error();
        EXPECT_EQ(post(server.url(), {}, out), -1);
        EXPECT_EQ(out.headers, nullptr);
        EXPECT_EQ(out.body, nullptr);
        EXPECT_EQ(last_error().rfind("web error: HttpSendRequest failed: code " + std::to_string(r.code) + ": ", 0),
                  0u)
            << last_error();
    }
}

TEST_F(WebExchange, CancelDuringASlowReplyStopsTheExchange)
{
    // The reply is held back long enough that only the cancel can end the exchange within the ten
    // seconds the test allows.
    server.set_reply(local_server::ok_reply("Version: 0\nMessage: late\n"), 30000);
    auto started = std::chrono::steady_clock::now();
    // The thread waits until the request has arrived, then 100 ms more, so the cancel lands while
    // the exchange waits for the reply.
    std::thread canceller([this] {
        server.wait_for_requests(1, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        web.web_cancel_flag = 1;
    });
    reply_texts out;
    int result = post(server.url(), {{"a", "b"}}, out);
    // Joining before the checks makes sure the flag was set before its reset is tested.
    canceller.join();
    // A cancelled exchange returns 2, records its own text, clears the flag and hands back no
    // output.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(last_error(), "User canceled web transaction");
    EXPECT_EQ(web.web_cancel_flag.load(), 0);
    EXPECT_EQ(out.headers, nullptr);
    EXPECT_EQ(out.body, nullptr);
    // Stopped long before the server would have answered.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(WebExchange, ACancelRequestedBeforeTheExchangeStopsItAtOnce)
{
    // A cancel already pending returns 2 before anything is sent, and the flag is cleared here
    // too.
    web.web_cancel_flag = 1;
    reply_texts out;
    EXPECT_EQ(post(server.url(), {}, out), 2);
    EXPECT_EQ(web.web_cancel_flag.load(), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebExchange, AStalledServerRunsIntoTheTimeout)
{
    // 300 ms against a held-back reply ends in code 28. The limit is restored before the
    // expectations so later tests get it back whatever the result.
    long saved = web.total_timeout_ms;
    web.total_timeout_ms = 300;
    server.set_reply(local_server::ok_reply("Message: late"), 30000);
    reply_texts out;
    int result = post(server.url(), {}, out);
    web.total_timeout_ms = saved;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(last_error().rfind("web error: HttpSendRequest failed: code 28: ", 0), 0u) << last_error();
}

TEST_F(WebExchange, AnOversizedReplyIsRefused)
{
    size_t saved = web.max_reply_bytes;
    // A 10000-byte reply against a 4096-byte limit is refused, and the limit is restored before
    // the checks.
    web.max_reply_bytes = 4096;
    server.set_reply(local_server::ok_reply(std::string(10000, 'x')));
    reply_texts out;
    int result = post(server.url(), {}, out);
    web.max_reply_bytes = saved;
    EXPECT_EQ(result, -1);
    EXPECT_NE(last_error().find("reply too large"), std::string::npos) << last_error();
}

TEST(WebErrorRecord, ALaterRecordReplacesTheEarlierOne)
{
    // Clearing twice is harmless, and each report replaces the text before it.
    clear_web_error();
    clear_web_error();
    EXPECT_EQ(web.last_web_error, nullptr);
    report_web_error("first %d", 1);
    report_web_error("second %s", "text");
    ASSERT_NE(web.last_web_error, nullptr);
    EXPECT_STREQ(web.last_web_error, "second text");
    // A format that produces nothing still gives a text: one zero byte.
    report_web_error("%s", "");
    ASSERT_NE(web.last_web_error, nullptr);
    EXPECT_STREQ(web.last_web_error, "");
    clear_web_error();
    EXPECT_EQ(web.last_web_error, nullptr);
}

TEST(WebErrorRecord, ErrorTextStaysInItsBuffer)
{
    std::string detail(3000, 'd');
    // The text is cut to the size of web.error_text less its terminator. With no detail, code 28
    // gets the fixed text shown.
    const char *text = web_error_text(7, detail.c_str());
    EXPECT_EQ(strlen(text), sizeof web.error_text - 1);
    EXPECT_EQ(std::string(text).rfind("code 7: ddd", 0), 0u);
    EXPECT_STREQ(web_error_text(28, nullptr), "code 28: Timeout was reached");
}
