// The update check: form fields, the reply's status line and key-value body, update-ignore.
#include "frontend/update_check.h"

#include "frontend/web.h"
#include "platform/registry.h"
#include "runtime/config_dir.h"
#include "runtime/messages.h"

#include <sys/utsname.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sent as the "version" field through "%.3f", so the server sees "2.090"; the name goes as
// version_name.
const float program_version = 2.09f;
const char *const program_version_name = "2.09";
const char *const maker_update_url = "https://update.brelmok.com/version-update.php";

// Removes every '~' in place, shifting the rest left; applied to key paths before they reach the
// store.
void drop_tildes(char *text)
{
    char *out = text;
    for (const char *in = text; *in; ++in)
        if (*in != '~') *out++ = *in;
    *out = 0;
}

// Copies at most 511 characters of a reply value and terminates it.
void copy_reply_value(char *dst, const char *value)
{
    if (!dst) return;
    // strncpy pads with zeros up to 512 bytes, so dst must hold 512 bytes even for a short value.
    strncpy(dst, value, UPDATE_TEXT_SIZE);
    dst[UPDATE_TEXT_SIZE - 1] = 0;
}

}  // namespace

const char *default_update_server_url()
{
    return maker_update_url;
}

const char *update_server_url()
{
    // An empty variable counts as unset.
    const char *setting = getenv("QUORVANE_UPDATE_URL");
    return (setting && *setting) ? setting : maker_update_url;
}

// Takes the first line of the first file that opens and yields a non-empty line; when neither
// does, out stays empty.
void compute_machine_id(char out[32])
{
    out[0] = 0;
    const char *files[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    char id[128] = {};
    for (const char *name : files) {
        FILE *f = fopen(name, "r");
        if (!f) continue;
        bool got = fgets(id, sizeof id, f) != nullptr;
        fclose(f);
        if (got && id[0]) break;
        id[0] = 0;
    }
    if (!id[0]) return;
    // The id ends at its first CR or LF.
    id[strcspn(id, "\r\n")] = 0;
    // A keyed hash, so the server sees a stable number that is not the system's own id.
    uint64_t h = 14695981039346656037ull;
    // The fixed text is mixed in before the id, so the result differs from a plain hash of the id;
    // each byte is XORed into the 64-bit value, which is then multiplied, wrapping modulo 2^64.
    for (const char *p = "Brelmok update check\n"; *p; ++p) h = (h ^ (unsigned char)*p) * 1099511628211ull;
    for (const char *p = id; *p; ++p) h = (h ^ (unsigned char)*p) * 1099511628211ull;
    // Always 16 zero-padded hex digits, well inside the 32 bytes.
    snprintf(out, 32, "%016llx", (unsigned long long)h);
}

void get_os_version_text(char out[128])
{
    int major = 0, minor = 0;
    struct utsname names;
    // uname's release "6.8.0-generic" gives "6.8"; a release that does not begin with two numbers
    // resets both to 0, and a failed uname leaves them at 0.
    if (uname(&names) == 0 && sscanf(names.release, "%d.%d", &major, &minor) != 2) major = minor = 0;
    snprintf(out, 128, "%d.%d", major, minor);
    out[127] = 0;
}

char *strncpy_terminated(char *dst, const char *src, size_t dst_size)
{
    // A zero size or null dst leaves everything alone; a null src gives an empty text. strncpy may
    // leave no terminator, so the last byte is forced to 0: "abcdef" into 4 bytes gives "abc".
    if (dst_size == 0 || !dst) return dst;
    if (!src) {
        dst[0] = 0;
        return dst;
    }
    strncpy(dst, src, dst_size);
    dst[dst_size - 1] = 0;
    return dst;
}

char *get_registry_string(const char *value_name, char *buffer, int buffer_size,
                          const char *default_text)
{
    if (!buffer) {
        report_message(MSG_ERROR, "get_registry_string: no buffer!");
        return nullptr;
    }
    // A non-positive size hands the buffer back untouched.
    if (buffer_size <= 0) return buffer;
    buffer[0] = 0;
    char key[REGISTRY_KEY_PATH_SIZE];
    // The key path is built with both parts null, then stripped of tildes to match the keys that
    // set_registry_string writes.
    format_registry_key_path(nullptr, nullptr, key);
    drop_tildes(key);
    // A null name and a failed read both count as no value; the default then applies, as it also
    // does for a stored empty text.
    if (!value_name ||
        registry_get_string(REGISTRY_USER, key, value_name, buffer, (size_t)buffer_size) != 0)
        buffer[0] = 0;
    if (!buffer[0]) strncpy_terminated(buffer, default_text ? default_text : "", (size_t)buffer_size);
    return buffer;
}

void set_registry_string(const char *key_path, const char *value_name, const char *text)
{
    // Without a value name nothing is written.
    if (!value_name || !*value_name) {
        report_message(MSG_ERROR, "set_registry_string: no product/version!");
        return;
    }
    char key[512];
    strncpy_terminated(key, key_path ? key_path : "", sizeof key);
    drop_tildes(key);
    // The store keeps the user hive owner-only; a failed write is not reported.
    registry_set_string(REGISTRY_USER, key, value_name, text ? text : "");
}

void set_product_registry_string(const char *value_name, const char *text)
{
    char key[128];
    // The key joins fixed parts with the program's version name, so each version keeps its own
    // values; a path longer than 127 characters would be cut by snprintf.
    snprintf(key, sizeof key, "Software\\%sBrelmok\\%s\\%s", "", "Quorvane AE", program_version_name);
    set_registry_string(key, value_name, text);
}

int read_update_reply(const char *headers, char *body, char *message_text, char *latest_version,
                      char *download_url, char *button_label, char *reason_text)
{
    // Text may come before the status line; parsing starts at the first "HTTP/".
    const char *http = headers ? strstr(headers, "HTTP/") : nullptr;
    if (!http) {
        report_web_error("Invalid non-HTTP header string returned from web site");
        return -1;
    }
    int major = 0, minor = 0, status = 0;
    char reason[REASON_TEXT_SIZE] = {};
    // All four fields are required, including a non-empty reason, so a bare "HTTP/1.1 200" fails;
    // "HTTP/1.1 200 OK" gives status 200 and reason "OK", with the reason held to 79 characters.
    if (sscanf(http + 5, "%d.%d %d %79[^\r\n]", &major, &minor, &status, reason) < 4) {
        report_web_error("Invalid HTTP return status (can't parse header HTTP/%s)", http + 5);
        return -1;
    }
    // The reason is handed back even when the status is then refused.
    if (reason_text) strncpy_terminated(reason_text, reason, REASON_TEXT_SIZE);
    // Every 2xx status is accepted, for example 204 / 100 = 2.
    if (status / 100 != 2) {
        report_web_error("Bad HTTP status %d from web site: %s", status, reason);
        return -1;
    }

    if (!body) return -1;
    char *end = body + strlen(body);
    char *p = body;
    // The body is read as "Key: value" lines, with NUL written over each colon and newline so keys
    // and values become strings inside the body. Only a Message line ends the parse with 0 and
    // takes the whole rest of the body as its value; running out of colons, newlines or text first
    // returns -1, even after Version was read.
    for (;;) {
        char *colon = strchr(p, ':');
        if (!colon) return -1;
        *colon = 0;
        const char *key = p;
        // One separating character follows the colon; a colon at the very end has no value.
        char *value = colon + 2 <= end ? colon + 2 : end;
        if (strcmp(key, "Message") == 0) {
            strncpy_terminated(message_text, value, UPDATE_TEXT_SIZE);
            return 0;
        }
        char *line_end = strchr(value, '\n');
        if (!line_end) return -1;
        *line_end = 0;
        // Unknown keys are skipped, and a repeated key keeps its last value.
        if (strcmp(key, "Version") == 0)
            copy_reply_value(latest_version, value);
        else if (strcmp(key, "URL") == 0)
            copy_reply_value(download_url, value);
        else if (strcmp(key, "Button") == 0)
            copy_reply_value(button_label, value);
        p = line_end + 1;
        // Nothing after the last newline means no Message line came, which is a failure.
        if (!*p) return -1;
    }
}

int post_version_update(const char *product, const char *version_name, const char *os,
                        const char *os_version, const char *machine_id, const char *processor_arch,
                        char *message_text, char *latest_version, char *download_url,
                        char *button_label, char *reason_text)
{
    char version[32];
    snprintf(version, sizeof version, "%.3f", program_version);
    const form_field fields[7] = {
        {"product", product},       {"version", version},       {"version_name", version_name},
        {"os", os},                 {"os_version", os_version}, {"machine_id", machine_id},
        {"processor_arch", processor_arch},
    };
    char *headers = nullptr;
    char *body = nullptr;
    // A non-zero result from the web client is returned as is, before any reply is read; after a
    // reply is read, headers and body are freed whatever the reading gave.
    int result = web_post_form(update_server_url(), "POST", 7, fields, &headers, &body);
    if (result != 0) return result;
    result = read_update_reply(headers, body, message_text, latest_version, download_url,
                               button_label, reason_text);
    free(headers);
    free(body);
    return result;
}

int check_for_update(bool silent, int *update_available, char *message_text, char *latest_version,
                     char *download_url, char *button_label)
{
    char machine_id[32];
    compute_machine_id(machine_id);
    char reason_text[REASON_TEXT_SIZE];
    reason_text[0] = 0;
    char os_version[128];
    get_os_version_text(os_version);

    // The update protocol names the product family with the fixed texts "Windows" and "x86";
    // only the version field describes the running system.
    int result = post_version_update("a", program_version_name, "Windows", os_version, machine_id,
                                     "x86", message_text, latest_version, download_url,
                                     button_label, reason_text);
    // On failure no update is claimed; the texts may still hold whatever was read before the
    // failure.
    if (result != 0) {
        *update_available = 0;
        return result;
    }
    *update_available = strcmp(latest_version, "0") != 0 ? 1 : 0;
    // Only a silent check honours update-ignore: a version the user declined is hidden, but a
    // check asked for by the user still shows it.
    if (*update_available && silent) {
        char ignored[IGNORE_TEXT_SIZE];
        get_registry_string("update-ignore", ignored, IGNORE_TEXT_SIZE, "");
        if (strcmp(ignored, latest_version) == 0) *update_available = 0;
    }
    return 0;
}
