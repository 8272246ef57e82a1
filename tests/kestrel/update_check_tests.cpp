// The update check: its request, the reply table, and the declined version in the user hive.
#include "frontend/update_check.h"
#include "frontend/web.h"
#include "kestrel/local_server.h"
#include "kestrel/test_env.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// Output buffers for one check_for_update call. update_available starts at -1 so a test can see
// whether the check wrote it. The 512-byte fields hold the 511-character values the tests expect
// at most, plus the terminator.
struct task_fields {
    int update_available = -1;
    char message_text[8000] = {};
    char latest_version[512] = {};
    char download_url[512] = {};
    char button_label[512] = {};
};

// Each test gets an empty user hive, no recorded web error, and the update-address variable
// pointing at its own local server. TearDown removes the variable so tests without this fixture
// see the default address.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_home();
        clear_user_hive();
        clear_web_error();
        setenv("QUORVANE_UPDATE_URL", server.url().c_str(), 1);
    }
    void TearDown() override { unsetenv("QUORVANE_UPDATE_URL"); }

    int check(bool silent, task_fields &f)
    {
        return check_for_update(silent, &f.update_available, f.message_text, f.latest_version,
                                f.download_url, f.button_label);
    }
    std::string last_error() const { return web.last_web_error ? web.last_web_error : ""; }

    local_server server;
};

// The Message value runs to the end of the body, so its second line "It is faster.\n" stays part
// of the message, as the first table row expects.
const char *const offer = "Version: 2.10\nURL: https://www.brelmok.com/get\nButton: Download Now\n"
                          "Message: Version 2.10 is out.\nIt is faster.\n";

}  // namespace

// The form body must match expected_update_form byte for byte, and the announced length must be
// that body's size.
TEST_F(UpdateCheck, PostsTheSevenFieldsInOrder)
{
    server.set_reply(local_server::ok_reply(offer));
    task_fields f;
    ASSERT_EQ(check(false, f), 0) << last_error();

    std::string expected = expected_update_form();
    std::string head, body;
    ASSERT_EQ(server.requests().size(), 1u);
    split_request(server.requests()[0], &head, &body);
    EXPECT_EQ(body, expected);
    // Searching with CRLF on both sides means a longer number, such as 150 where 15 is expected,
    // cannot match.
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"),
              std::string::npos);
    // rfind from position 0 tests only that the head starts with the request line.
    EXPECT_EQ(head.rfind("POST /version-update.php HTTP/1.0\r\n", 0), 0u);
}

TEST_F(UpdateCheck, MachineIdIsAFixedLengthHashNotTheSystemId)
{
    // compute_machine_id runs before the skip, so the call happens even on a system whose machine
    // id file is empty or absent.
    char machine_id[32];
    compute_machine_id(machine_id);
    std::string system_id = read_file("/etc/machine-id");
    if (system_id.empty()) GTEST_SKIP() << "no machine id on this system";
    // The id must be 16 characters long, must appear nowhere inside the system id, and must be the
    // same on a second call.
    EXPECT_EQ(strlen(machine_id), 16u);
    EXPECT_EQ(system_id.find(machine_id), std::string::npos);
    char again[32];
    compute_machine_id(again);
    EXPECT_STREQ(machine_id, again);
}

// Each row gives a server reply and what a shown (not silent) check should leave. The rows expect
// update_available 0 whenever the result is -1, 0 for version "0", and 1 for any other version,
// the empty one included. A value is taken only up to a newline: "Version: 2.1" with none after it
// leaves the version empty, while the Message value may run to the end of the body. Keys match
// exactly, so "version:" and "Version :" are ignored. Statuses up to 299 pass.
TEST_F(UpdateCheck, ReplyVariants)
{
    std::string long_message;
    for (int i = 0; i < 60; i++) long_message += "line " + std::to_string(i) + "\n";  // > 511
    struct row {
        const char *name;
        std::string reply;
        int result;
        int available;
        const char *version;
        const char *url;
        const char *button;
        std::string message;
        const char *error;  // prefix of the recorded error, or null
    } rows[] = {
        {"offer", local_server::ok_reply(offer), 0, 1, "2.10", "https://www.brelmok.com/get",
         "Download Now", "Version 2.10 is out.\nIt is faster.\n", nullptr},
        {"no update", local_server::ok_reply("Version: 0\nMessage: Up to date."), 0, 0, "0", "", "",
         "Up to date.", nullptr},
        {"no message entry", local_server::ok_reply("Version: 2.10\nURL: u\nButton: b\n"), -1, 0,
         "2.10", "u", "b", "", nullptr},
        {"line without colon joins the next key",
         local_server::ok_reply("Version: 2.10\nnothing here\nURL: u\nButton: b\nMessage: m"), 0, 1,
         "2.10", "", "b", "m", nullptr},
        {"keys match exactly",
         local_server::ok_reply("version: 9\nVersion : 8\nURL: u\nMessage: m"), 0, 1, "", "u", "",
         "m", nullptr},
        {"carriage return stays in the value",
         local_server::ok_reply("Version: 2.10\r\nMessage: m\r\n"), 0, 1, "2.10\r", "", "",
         "m\r\n", nullptr},
        {"message cut to 511", local_server::ok_reply("Version: 0\nMessage: " + long_message), 0, 0,
         "0", "", "", long_message.substr(0, 511), nullptr},
        {"status 299 passes", "HTTP/1.0 299 Fine\r\n\r\nVersion: 0\nMessage: m", 0, 0, "0", "", "",
         "m", nullptr},
        {"status 300 fails", "HTTP/1.0 300 Multiple Choices\r\n\r\nVersion: 2.10\nMessage: m", -1, 0,
         "", "", "", "", "Bad HTTP status 300 from web site: Multiple Choices"},
        {"status 500 fails", "HTTP/1.0 500 Oops\r\n\r\n", -1, 0, "", "", "", "",
         "Bad HTTP status 500 from web site: Oops"},
        {"status line without reason",
         "HTTP/1.0 200\r\n\r\nVersion: 0\nMessage: m", -1, 0, "", "", "", "",
         "Invalid HTTP return status (can't parse header HTTP/1.0 200\r\n\r\n)"},
        {"no reason but another header", "HTTP/1.0 200\r\nX: y\r\n\r\nVersion: 0\nMessage: m", 0, 0,
         "0", "", "", "m", nullptr},
        {"truncated value", local_server::ok_reply("Version: 2.1"), -1, 0, "", "", "", "", nullptr},
        {"nothing after the last line", local_server::ok_reply("Version: 2.10\n"), -1, 0, "2.10", "",
         "", "", nullptr},
        {"empty body", local_server::ok_reply(""), -1, 0, "", "", "", "", nullptr},
        {"colon as the last character", local_server::ok_reply("Version: 3\nMessage:"), 0, 1, "3", "",
         "", "", nullptr},
        {"colon then one blank", local_server::ok_reply("Version: 3\nMessage: "), 0, 1, "3", "", "",
         "", nullptr},
        {"value colon at the end", local_server::ok_reply("Version:"), -1, 0, "", "", "", "", nullptr},
        {"body of colons", local_server::ok_reply("::::"), -1, 0, "", "", "", "", nullptr},
    };
    // SCOPED_TRACE adds the row's name to any failure in this pass. The error is cleared first so
    // a row is not judged by the one before it. Rows with no error expect "", which last_error
    // gives for a null record.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        server.set_reply(r.reply);
        task_fields f;
        clear_web_error();
        EXPECT_EQ(check(false, f), r.result) << last_error();
        EXPECT_EQ(f.update_available, r.available);
        EXPECT_STREQ(f.latest_version, r.version);
        EXPECT_STREQ(f.download_url, r.url);
        EXPECT_STREQ(f.button_label, r.button);
        EXPECT_EQ(std::string(f.message_text), r.message);
        if (r.error)
            EXPECT_EQ(last_error(), r.error);
        else
            EXPECT_EQ(last_error(), "");
    }
}

TEST_F(UpdateCheck, LongValuesAndReasonsStayInTheirBuffers)
{
    // Values of 5000 characters in every key and a 300-character reason text all exceed their
    // buffers.
    std::string huge(5000, 'v');
    std::string reply = "HTTP/1.0 200 " + std::string(300, 'r') + "\r\n\r\nVersion: " + huge +
                        "\nURL: " + huge + "\nButton: " + huge + "\nMessage: " + huge;
    server.set_reply(reply);
    task_fields f;
    // The reason buffer is 8 bytes larger and filled with 'z', so any write at index
    // REASON_TEXT_SIZE or beyond shows as a changed byte.
    char reason[REASON_TEXT_SIZE + 8];
    memset(reason, 'z', sizeof reason);
    // post_version_update is called directly with fixed arguments so the reason text it fills in
    // can be inspected.
    ASSERT_EQ(post_version_update("a", "2.09", "Windows", "6.1", "id", "x86", f.message_text,
                                  f.latest_version, f.download_url, f.button_label, reason),
              0);
    // strlen relies on a terminator inside the buffer. The reason is expected to be cut to 79
    // characters and each value to 511.
    EXPECT_EQ(std::string(reason, strlen(reason)), std::string(79, 'r'));
    EXPECT_EQ(reason[REASON_TEXT_SIZE], 'z');
    EXPECT_EQ(strlen(f.latest_version), 511u);
    EXPECT_EQ(strlen(f.download_url), 511u);
    EXPECT_EQ(strlen(f.button_label), 511u);
    EXPECT_EQ(strlen(f.message_text), 511u);
}

TEST_F(UpdateCheck, HeadersWithoutAStatusLineAreRefused)
{
    // read_update_reply takes the body as writable text, hence the array rather than a literal;
    // null is passed for the other outputs.
    char body[] = "Version: 1\nMessage: m";
    char message[512] = {};
    EXPECT_EQ(read_update_reply("Server: x\r\n", body, message, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(last_error(), "Invalid non-HTTP header string returned from web site");
}

TEST_F(UpdateCheck, DeclinedVersionIsHonouredOnlyInASilentCheck)
{
    server.set_reply(local_server::ok_reply(offer));
    // A declined version stored under update-ignore suppresses the offer only in a silent check; a
    // shown check still offers it.
    set_product_registry_string("update-ignore", "2.10");

    task_fields silent, shown;
    EXPECT_EQ(check(true, silent), 0);
    EXPECT_EQ(silent.update_available, 0);
    EXPECT_EQ(check(false, shown), 0);
    EXPECT_EQ(shown.update_available, 1);

    // A different stored version, here 2.09 against the offered 2.10, does not suppress the offer.
    set_product_registry_string("update-ignore", "2.09");
    task_fields other;
    EXPECT_EQ(check(true, other), 0);
    EXPECT_EQ(other.update_available, 1);

    // A stored value too long for the 32-byte read counts as none.
    set_product_registry_string("update-ignore", (std::string(30, ' ') + "2.10").c_str());
    // Thirty blanks plus "2.10" make 34 characters, past the 31 that fit with the terminator, so
    // the offer is made.
    task_fields too_long;
    EXPECT_EQ(check(true, too_long), 0);
    EXPECT_EQ(too_long.update_available, 1);
}

TEST_F(UpdateCheck, AnEmptyVersionEqualsTheEmptyDefaultInASilentCheck)
{
    // An empty Version value equals the empty default that the ignore read gives, so a silent
    // check offers nothing, while a shown check still reports an update.
    server.set_reply(local_server::ok_reply("Version: \nMessage: m"));
    task_fields silent, shown;
    EXPECT_EQ(check(true, silent), 0);
    EXPECT_EQ(silent.update_available, 0);
    EXPECT_EQ(check(false, shown), 0);
    EXPECT_EQ(shown.update_available, 1);
}

TEST_F(UpdateCheck, FailedExchangeLeavesNoUpdate)
{
    // A port with nothing listening makes the exchange fail.
    setenv("QUORVANE_UPDATE_URL",
           ("http://127.0.0.1:" + std::to_string(unused_local_port()) + "/version-update.php").c_str(), 1);
    task_fields f;
    // Preset to 1 so the test shows that a failed check writes 0 rather than leaving the field
    // alone.
    f.update_available = 1;
    EXPECT_EQ(check(false, f), -1);
    EXPECT_EQ(f.update_available, 0);
}

TEST(UpdateServer, AddressIsASettingWithAnHttpsDefault)
{
    unsetenv("QUORVANE_UPDATE_URL");
    EXPECT_STREQ(update_server_url(), default_update_server_url());
    EXPECT_EQ(std::string(update_server_url()).rfind("https://", 0), 0u);
    setenv("QUORVANE_UPDATE_URL", "", 1);
    EXPECT_STREQ(update_server_url(), default_update_server_url());
    setenv("QUORVANE_UPDATE_URL", "http://127.0.0.1:1/x", 1);
    EXPECT_STREQ(update_server_url(), "http://127.0.0.1:1/x");
    unsetenv("QUORVANE_UPDATE_URL");
}

// A freshly written hive file must be readable and writable by its owner only (mode 0600), and
// must hold the section header for the product's version.
TEST(UpdateRegistry, WritesTheUserHiveOwnerOnly)
{
    test_home();
    clear_user_hive();
    set_product_registry_string("update-ignore", "2.10");
    struct stat st;
    ASSERT_EQ(stat(user_hive_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string hive = read_file(user_hive_file());
    EXPECT_NE(hive.find("[Software\\Brelmok\\Quorvane AE\\2.09]"), std::string::npos) << hive;
    char value[32];
    // get_registry_string returns the filled buffer on a hit and the given default on a miss.
    EXPECT_STREQ(get_registry_string("update-ignore", value, 32, "none"), "2.10");
    EXPECT_STREQ(get_registry_string("missing", value, 32, "none"), "none");
    // 31 characters and the terminating zero fill the 32-byte read; 32 characters do not fit
    // and read as missing, never cut.
    const std::string fits(31, 'f'), too_long(32, 't');
    set_product_registry_string("update-ignore", fits.c_str());
    EXPECT_EQ(std::string(get_registry_string("update-ignore", value, 32, "none")), fits);
    set_product_registry_string("update-ignore", too_long.c_str());
    EXPECT_STREQ(get_registry_string("update-ignore", value, 32, "none"), "none");

    // Tildes are dropped from the key path.
    set_registry_string("Software\\~Brelmok~\\Other", "name", "text");
    char other[32];
    // The key is found under the path with its tildes removed; 0 is the success result here.
    EXPECT_EQ(registry_get_string(REGISTRY_USER, "Software\\Brelmok\\Other", "name", other, sizeof other), 0);
    EXPECT_STREQ(other, "text");
}

// An empty or null value name writes nothing and prints an error once per call, and a null buffer
// makes the read return null. CaptureStderr collects all three lines so they can be compared
// whole, and the hive file stays empty.
TEST(UpdateRegistry, MissingNamesAndBuffersAreReported)
{
    test_home();
    clear_user_hive();
    testing::internal::CaptureStderr();
    set_registry_string("Software\\Brelmok\\Quorvane AE\\2.09", "", "x");
    set_registry_string("Software\\Brelmok\\Quorvane AE\\2.09", nullptr, "x");
    EXPECT_EQ(get_registry_string("update-ignore", nullptr, 32, ""), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Error: set_registry_string: no product/version!\n"
              "Error: set_registry_string: no product/version!\n"
              "Error: get_registry_string: no buffer!\n");
    EXPECT_EQ(read_file(user_hive_file()), "");
}

// strncpy_terminated writes nothing when the size is 0 and gives "" for a null source. A long
// source is cut to size-1 characters and terminated, so "abcdefghijk" into 8 bytes gives
// "abcdefg". A null destination returns null.
TEST(StrncpyTerminated, CutsAndTerminates)
{
    char dst[8];
    memset(dst, 'q', sizeof dst);
    strncpy_terminated(dst, "abc", 0);
    EXPECT_EQ(dst[0], 'q');
    EXPECT_STREQ(strncpy_terminated(dst, nullptr, sizeof dst), "");
    EXPECT_STREQ(strncpy_terminated(dst, "abcdefghijk", sizeof dst), "abcdefg");
    EXPECT_STREQ(strncpy_terminated(dst, "ab", sizeof dst), "ab");
    EXPECT_EQ(strncpy_terminated(nullptr, nullptr, 4), nullptr);
}
