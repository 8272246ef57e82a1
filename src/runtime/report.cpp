/*
 * Gathers the diagnostic report into a growable buffer in runtime_state, then writes it
 * base64-encoded in lines. Each byte is scrambled as it is appended: it is XORed with the low byte
 * of a key that starts at REPORT_KEY_START and rises by REPORT_KEY_STEP per byte.
 * write_diagnostic_report does its work only while report_pending is set. It resets the buffer,
 * appends build, host, machine and render sections and the tails of both error logs through
 * report_printf and report_append_file, and passes the result to write_report_file, which encodes
 * it, replaces the file under a folder lock and resets the buffer. decode_report_text replays the
 * same key and base64_decode to recover the text, and unscramble_string undoes a fixed-key string.
 */
#include "runtime/report.h"
#include "runtime/engine_steps.h"

#include "engine_build.h"
#include "platform/printable.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/config_dir.h"
#include "runtime/error_log.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/registry_values.h"
#include "runtime/runtime_state.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The index of a character in this string is its 6-bit value; encoding and decoding share it.
const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c)
{
    // The NUL check is needed because strchr finds the terminator when asked for '\0', which would
    // give 64 instead of -1.
    const char *p = c ? std::strchr(base64_alphabet, c) : nullptr;
    return p ? (int)(p - base64_alphabet) : -1;
}

void ensure_report_capacity(size_t extra)
{
    runtime_globals &rt = runtime_state;
    // One byte beyond the data always stays free for the NUL that report_append_bytes writes after
    // it.
    if (rt.report_length + extra + 1 <= rt.report_capacity)
        return;
    // Grows with 1024 bytes of slack so short appends don't reallocate each time; a length of 100
    // and 10 extra give 1134.
    size_t wanted = rt.report_length + extra + 1024;
    void *grown = std::realloc(rt.report_buffer, wanted);
    // When realloc fails, the old buffer is left in place and still belongs to runtime_state.
    if (!grown) {
        raise_out_of_memory(wanted);
    }
    rt.report_buffer = (unsigned char *)grown;
    rt.report_capacity = wanted;
}

// The process's command line, arguments separated by blanks.
std::string process_command_line()
{
    // A command line set by the host takes the place of the one in /proc.
    if (host_context.command_line_override)
        return host_context.command_line_override;
    std::string cmd;
    FILE *f = std::fopen("/proc/self/cmdline", "rb");
    if (!f)
        return cmd;
    int c;
    // Each argument in /proc/self/cmdline ends with a NUL; these become blanks, and reading stops
    // at 4000 characters.
    while ((c = std::fgetc(f)) != EOF && cmd.size() < 4000)
        cmd += c == 0 ? ' ' : (char)c;
    std::fclose(f);
    // The last argument's NUL became a trailing blank, which is removed here.
    while (!cmd.empty() && cmd.back() == ' ')
        cmd.pop_back();
    return cmd;
}

// A value of /etc/os-release ("NAME", "VERSION_ID"), unquoted; empty when absent.
std::string os_release_value(const char *name)
{
    FILE *f = std::fopen("/etc/os-release", "r");
    if (!f)
        return "";
    char line[512];
    std::string value;
    size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        // The '=' check keeps a longer key that begins with the name, such as VERSION_ID when
        // VERSION is asked for, from matching.
        if (std::strncmp(line, name, n) == 0 && line[n] == '=') {
            value = line + n + 1;
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
                value.pop_back();
            // Only double quotes around the whole value are stripped; single quotes stay.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            break;
        }
    }
    std::fclose(f);
    return value;
}

const char *architecture_name(const char *machine)
{
    // Maps the uname machine string to the report's architecture name; any other machine gives
    // "Unknown".
    if (std::strcmp(machine, "x86_64") == 0)
        return "AMD64";
    if (std::strcmp(machine, "i386") == 0 || std::strcmp(machine, "i686") == 0)
        return "IA32";
    if (std::strcmp(machine, "ia64") == 0)
        return "Itanium";
    if (std::strcmp(machine, "aarch64") == 0)
        return "ARM64";
    return "Unknown";
}

const char *compiler_identification()
{
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown compiler";
#endif
}

// "12-dec-2026" and its numbers from the compile date ("Dec 12 2026 18:00:00").
void build_date_parts(char *text, size_t size, int *month, int *day, int *year)
{
    // Each month takes three characters, so the match offset divided by 3, plus 1, is its number:
    // "Dec" sits at offset 33, giving 12.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = corvid_build_date();
    char mon[4] = "";
    *month = *day = *year = 0;
    // Fields that sscanf does not read keep the zeros set above.
    std::sscanf(date, "%3s %d %d", mon, day, year);
    const char *found = mon[0] ? std::strstr(months, mon) : nullptr;
    *month = found ? (int)((found - months) / 3) + 1 : 0;
    char lower[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3 && mon[i]; ++i)
        lower[i] = (char)(mon[i] | 0x20);
    std::snprintf(text, size, "%d-%s-%d", *day, lower, *year);
}

bool file_exists(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0;
}

// Writes the report through replace_file, holding a lock on its folder across the temporary
// file's life, as every report writer does: a temporary file of the report seen under the lock is
// one a killed writer left, and goes first. The folder itself is locked, so no file is made for
// it. 0 or the errno.
int replace_report(const char *path, const std::string &bytes)
{
    const char *slash = std::strrchr(path, '/');
    // The folder of the path is "." without a slash, "/" for a file at the root, and otherwise the
    // text before the last slash: /a/b/q_log.text gives /a/b.
    const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int locked = -1;
    if (folder_fd >= 0)
        while ((locked = ::flock(folder_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    // Unlocked (a file system without such locks), another writer's temporary file may be in use.
    if (locked == 0)
        remove_replace_file_temporaries(path);
    const int e = replace_file(path, bytes);
    if (locked == 0)
        ::flock(folder_fd, LOCK_UN);
    if (folder_fd >= 0)
        ::close(folder_fd);
    return e;
}

} // namespace

// Every report starts from REPORT_KEY_START, which is what lets decode_report_text replay the key.
void reset_report_buffer()
{
    runtime_globals &rt = runtime_state;
    std::free(rt.report_buffer);
    rt.report_buffer = nullptr;
    rt.report_capacity = 0;
    rt.report_length = 0;
    rt.report_key = REPORT_KEY_START;
}

void report_append_bytes(const char *bytes, size_t count)
{
    runtime_globals &rt = runtime_state;
    ensure_report_capacity(count);
    for (size_t i = 0; i < count; ++i) {
        // The first byte is XORed with 23, the second with 30 and the tenth with 86, since the key
        // rises by REPORT_KEY_STEP after each byte.
        rt.report_buffer[rt.report_length++] = (unsigned char)(bytes[i] ^ (rt.report_key & 0xFF));
        rt.report_key += REPORT_KEY_STEP;
    }
    // Keeps the buffer NUL-terminated in the byte that ensure_report_capacity reserved.
    rt.report_buffer[rt.report_length] = 0;
}

void report_printf(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text past 1023 characters is cut; strlen below takes the length actually stored, not n.
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    report_append_bytes(text, std::strlen(text));
}

void report_append_file(const char *path)
{
    // Only a regular file, and only its last REPORT_FILE_MAX_BYTES: the logs are kept far
    // smaller, and a FIFO, a device or a huge file in their place must not stall the render or
    // swell the report.
    std::FILE *f = fopen_regular_file(path, "rb");
    if (!f)
        return;
    runtime_state.open_file_count++;
    grant_world_access(path);
    report_printf("=== Contents of %s:\n", path);
    struct stat st {};
    long long left_out = 0;
    // A file larger than REPORT_FILE_MAX_BYTES is read from that many bytes before its end: a
    // 100000-byte file leaves out 34464. If fstat or the seek fails, the file is read from its
    // start, still capped.
    if (::fstat(fileno(f), &st) == 0 && st.st_size > REPORT_FILE_MAX_BYTES &&
        ::fseeko(f, (off_t)(st.st_size - REPORT_FILE_MAX_BYTES), SEEK_SET) == 0)
        left_out = (long long)st.st_size - REPORT_FILE_MAX_BYTES;
    if (left_out > 0)
        report_printf("=== (its first %lld bytes left out)\n", left_out);
    char chunk[4096];
    const size_t cap = REPORT_FILE_MAX_BYTES;   // also when the file grows while it is read
    size_t got, total = 0;
    while (total < cap && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (got > cap - total)
            got = cap - total;
        total += got;
        size_t upto = 0;
        // Only the bytes before the first NUL of each chunk go in; the rest of that chunk is
        // dropped, and the next chunk is read afresh.
        while (upto < got && chunk[upto] != 0)
            ++upto;
        report_append_bytes(chunk, upto);
    }
    report_printf("=== End of %s.\n", path);
    // Balances the rise after the open before the file is closed.
    runtime_state.open_file_count--;
    if (std::fclose(f) != 0) {
        report_message(MSG_ERROR, "Close file failed.");
        std::perror("Reason");
    }
}

std::string base64_encode_lines(const unsigned char *bytes, size_t count)
{
    std::string encoded;
    // Four characters for each started group of three bytes: 10 bytes need 16.
    encoded.reserve(4 * ((count + 2) / 3));
    for (size_t i = 0; i < count; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (i + 1 < count)
            v |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < count)
            v |= bytes[i + 2];
        encoded += base64_alphabet[(v >> 18) & 63];
        encoded += base64_alphabet[(v >> 12) & 63];
        // A short final group is padded with '=': one leftover byte gives two characters and "==",
        // two give three characters and "=".
        encoded += i + 1 < count ? base64_alphabet[(v >> 6) & 63] : '=';
        encoded += i + 2 < count ? base64_alphabet[v & 63] : '=';
    }
    std::string lines;
    for (size_t i = 0; i < encoded.size(); i += REPORT_LINE_CHARS) {
        // append takes only what is left past the end, so the last line may be shorter than
        // REPORT_LINE_CHARS.
        lines.append(encoded, i, REPORT_LINE_CHARS);
        lines += '\n';
    }
    return lines;
}

bool report_failure_is_said(int error)
{
    // A folder that is missing or no folder was said as the settings could not be read there. A
    // folder, or a report, this user may not write is an install shared by its users (made by
    // root) or a read-only one, where every render would warn of what no user can change.
    return error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM && error != EROFS;
}

void write_report_file(const char *path)
{
    runtime_globals &rt = runtime_state;
    size_t length = rt.report_length;
    // The encoded size plus one, passed to raise_out_of_memory if encoding fails; 300 bytes give
    // 401.
    size_t needed = 4 * ((length + 2) / 3) + 1;
    std::string lines;
    try {
        lines = base64_encode_lines(rt.report_buffer, length);
    } catch (const std::bad_alloc &) {
        // The gathered text is freed before the out-of-memory error is raised.
        reset_report_buffer();
        raise_out_of_memory(needed);
    }
    // The report holds the command line and logs: readable by its owner only. It replaces the
    // old report by rename, so a link at its path is replaced, not followed.
    rt.open_file_count++;
    grant_world_access(path);
    const int e = replace_report(path, lines);
    rt.open_file_count--;
    // The buffer is reset whether or not the write succeeded.
    reset_report_buffer();
    if (e && report_failure_is_said(e))
        report_message(MSG_WARNING, "The report %s cannot be written: %s", printable(path).c_str(), std::strerror(e));
}

size_t unscrambled_length(const char *in)
{
    if (!in || !*in)
        return 0;
    const char *eq = std::strchr(in, '=');
    size_t n = eq ? (size_t)(eq - in) : std::strlen(in);
    // For n characters before any '=', gives 3*(n/4) plus one or two; callers treat it as the most
    // base64_decode stores. For example, n = 8 gives 7 and n = 6 gives 4.
    return 3 * (n / 4) + (n % 4 == 0 || n % 4 == 2 ? 1 : 2);
}

size_t base64_decode(const char *in, char *out)
{
    size_t capacity = unscrambled_length(in);
    // Zeroes capacity+1 bytes, so the output is terminated whatever gets decoded.
    std::memset(out, 0, capacity + 1);
    if (!in)
        return 0;
    uint32_t bits = 0;
    int nbits = 0;
    size_t n = 0;
    // Stops at the first '=' or at the end; skipped characters, such as line ends, do not break
    // the bit stream.
    for (const char *p = in; *p && *p != '='; ++p) {
        int v = base64_value(*p);
        if (v < 0)
            continue;
        bits = (bits << 6) | (uint32_t)v;
        nbits += 6;
        // Each 8 gathered bits give one byte; 2 or 4 bits left at the end are dropped.
        if (nbits >= 8) {
            nbits -= 8;
            if (n < capacity)
                out[n++] = (char)((bits >> nbits) & 0xFF);
        }
    }
    return n;
}

char *unscramble_string(char *out, const char *in)
{
    size_t n = base64_decode(in, out);
    out[n] = '\0';
    // The XOR stops at the first decoded zero byte and leaves any bytes after it as decoded.
    for (size_t i = 0; i < n && out[i]; ++i)
        out[i] = (char)(out[i] ^ UNSCRAMBLE_KEY);
    return out;
}

std::string decode_report_text(const std::string &file_text)
{
    std::string encoded;
    // Line ends are removed first so the length estimate counts only base64 characters.
    for (char c : file_text)
        if (c != '\n' && c != '\r')
            encoded += c;
    std::string decoded(unscrambled_length(encoded.c_str()) + 1, '\0');
    size_t n = base64_decode(encoded.c_str(), decoded.data());
    decoded.resize(n);
    // Replays the key of report_append_bytes from REPORT_KEY_START; XOR with the same byte undoes
    // itself.
    int key = REPORT_KEY_START;
    for (char &c : decoded) {
        c = (char)(c ^ (key & 0xFF));
        key += REPORT_KEY_STEP;
    }
    return decoded;
}

void rearm_diagnostic_report()
{
    runtime_state.report_pending = 1;
}

void write_diagnostic_report(in_data *in, int dest_width, int dest_height)
{
    runtime_globals &rt = runtime_state;
    // The flag is cleared before any work is done, so a report that fails is not tried again in
    // this process unless rearm_diagnostic_report is called.
    if (!rt.report_pending)
        return;
    rt.report_pending = 0;

    char path[1200];
    const char *dir = lookup_config_dir();
    // Without a configuration directory there is no report, as with one that is missing.
    if (!*dir)
        return;
    std::snprintf(path, sizeof path, "%s%c%s", dir, '/', "q_log.text");
    // Starts from an empty buffer and the first key, dropping anything an earlier attempt left.
    reset_report_buffer();

    try {
        time_t now = time(nullptr);
        struct tm local{};
        localtime_r(&now, &local);
        char when[64] = "";
        // asctime_r's text ends with a newline of its own.
        asctime_r(&local, when);
        report_printf("%s Log: %s\n", "Quorvane AE", when);
        report_printf("========= Build information =========\n");
        char platform[32];
        // The pointer width in bits: 8-byte pointers give 64.
        std::snprintf(platform, sizeof platform, "Linux (%d-bit)", (int)(sizeof(void *) * 8));
        report_printf("Quorvane version %s (%g)%s for %s (%s)\n", "2.09", 2.09, "", platform,
                      compiler_identification());
        char built[32];
        int month, day, year;
        build_date_parts(built, sizeof built, &month, &day, &year);
        report_printf("Quorvane built on %s (%d/%d/%d)\n", built, month, day, year);

        Globals *g = current_globals();
        report_printf("\n========= Host information =========\n");
        uint32_t app = in ? in->appl_id : 0;
        // The host's four-byte id is printed as four characters, high byte first.
        report_printf("host info: %c%c%c%c\n", (char)(app >> 24), (char)(app >> 16), (char)(app >> 8), (char)app);
        report_printf(g && g->host_offers_smart_render ? "Host has SmartFX\n" : "Host does not have SmartFX\n");
        report_printf("cmd: '%s'\n", process_command_line().c_str());

        struct utsname u{};
        uname(&u);
        report_printf("\n========= Machine Information =========\n");
        report_printf("OS version: %s %s\n", u.sysname, u.release);
        report_printf("Processor Architecture: %s\n", architecture_name(u.machine));
        report_printf("Product name/version: %s %s, %s\n", os_release_value("NAME").c_str(),
                      os_release_value("VERSION_ID").c_str(), u.version);
        report_printf("System Root: %s\n", "/");
        // Reports 1 when multiprocessing is off.
        report_printf("ncpus: %d\n", multiprocessing_enabled() ? count_processors() : 1);

        report_printf("\n========= Environment/Registry Settings =========\n");
        report_printf("config dir: %s\n", dir);

        report_printf("\n========= Render Information =========\n");
        report_printf("Plugin: %s\n", g && g->plugin_name ? g->plugin_name : "");
        if (render_env.render_info_ptr && dest_width > 0 && dest_height > 0)
            report_printf("dest size %d x %d, res %d, pixscale %g, asp %g\n", dest_width, dest_height,
                          render_env.info.res, render_env.info.pixscale, render_env.pixel_aspect_ratio);

        char backup[1200], log[1200];
        std::snprintf(backup, sizeof backup, "%s/q_error_log.txt.bak", dir);
        std::snprintf(log, sizeof log, "%s/q_error_log.txt", dir);
        // Flushed first, so the log file holds every line written so far.
        flush_error_log();
        bool have_backup = file_exists(backup), have_log = file_exists(log);
        if (have_backup || have_log)
            report_printf("\n========= Additional Files =========\n");
        if (have_backup) {
            report_append_file(backup);
            report_printf("\n");
        }
        if (have_log) {
            report_append_file(log);
            report_printf("\n");
        }
        report_printf("### end of log file ###\n");
        write_report_file(path);
    } catch (const QuorvaneAbortException &) {
        // An abort is passed on after the partial report is dropped; any other exception only
        // drops it.
        reset_report_buffer();
        throw;
    } catch (...) {
        // A report that cannot be completed is dropped; the render it follows stands.
        reset_report_buffer();
    }
}

namespace {

// A report left half-written by a failed render goes at teardown.
const engine_step_registration teardown_step(PHASE_TEARDOWN, TEARDOWN_REPORT_BUFFER, reset_report_buffer, "report buffer");

}  // namespace
