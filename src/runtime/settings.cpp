/*
 * Holds the configuration settings in config_settings and reads them from q_config.text in the
 * configuration directory. read_config_file runs once per process: it fixes the four data file
 * paths, opens the configuration file only if it is a regular file, and reads its tokens through
 * read_config_entries. That function matches each "name:" token against the key table and hands
 * the next token to parse_config_value. Each table entry says how its value is taken: as a decimal
 * flag, as a path copied into the record, or through a handler such as
 * parse_force_pixel_aspect_ratio. The table points into the record, so ensure_key_table or
 * reset_config_settings fills it in place.
 */
#include "runtime/settings.h"

#include "platform/regular_file.h"
#include "runtime/reader.h"
#include "runtime/config_dir.h"
#include "runtime/host_link.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/registry_values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void fill_key_table(config_settings_record &s)
{
    // Each entry gives its name, its type, whether it must appear, and where a flag, a path or a
    // handler's result goes; only multi_process_enable and force_pixel_aspect_ratio are required.
    s.keys[0] = {"multi_process_enable", CONFIG_FLAG, 1, &s.multi_process_enable, nullptr, nullptr, nullptr, 0};
    s.keys[1] = {"force_pixel_aspect_ratio", CONFIG_HANDLER, 1, nullptr, nullptr,
                 parse_force_pixel_aspect_ratio, nullptr, 0};
    s.keys[2] = {"allow_native_image_formats", CONFIG_FLAG, 0, &s.allow_native_image_formats, nullptr, nullptr,
                 nullptr, 0};
    s.keys[3] = {"use_dials_for_angles_ae", CONFIG_FLAG, 0, &s.use_dials_for_angles_ae, nullptr, nullptr, nullptr, 0};
    s.keys[4] = {"use_dials_for_angles_fcp", CONFIG_FLAG, 0, &s.use_dials_for_angles_fcp, nullptr, nullptr, nullptr,
                 0};
    s.keys[5] = {"use_dials_for_angles_df", CONFIG_FLAG, 0, &s.use_dials_for_angles_df, nullptr, nullptr, nullptr, 0};
    s.keys[6] = {"input_lut", CONFIG_PATH, 0, nullptr, s.input_lut, nullptr, &s.input_lut_given, 0};
    s.keys[7] = {"output_lut", CONFIG_PATH, 0, nullptr, s.output_lut, nullptr, &s.output_lut_given, 0};
    s.keys[8] = {"enable_update_checks", CONFIG_FLAG, 0, &s.enable_update_checks, nullptr, nullptr, nullptr, 0};
}

void ensure_key_table(config_settings_record &s)
{
    // An unset first name marks a table not yet filled, as in the constinit record.
    if (!s.keys[0].name)
        fill_key_table(s);
}

// Reads a decimal integer the way "%d" does (white space, sign, digits); saturates instead of
// overflowing. False when no digit was read.
bool read_decimal_int(const char *text, long *value)
{
    char *end = nullptr;
    // strtol gives LONG_MIN or LONG_MAX on overflow, and leaves end at text when no digit was
    // read.
    long v = std::strtol(text, &end, 10);
    if (end == text)
        return false;
    *value = v;
    return true;
}

// Skips white space and an optional sign, as the C number readers do; the sign as 1 or -1.
double read_space_and_sign(const char *&p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    if (*p == '+' || *p == '-')
        return *p++ == '-' ? -1.0 : 1.0;
    return 1.0;
}

} // namespace

// The key table points into the record itself, so it is filled in place on first use.
constinit config_settings_record config_settings;

void reset_config_settings()
{
    config_settings = config_settings_record{};
    fill_key_table(config_settings);
}

void set_data_file_paths(const char *directory)
{
    config_settings_record &s = config_settings;
    // The paths are set once; later calls with another directory change nothing.
    if (s.data_file_paths_done)
        return;
    if (!directory)
        directory = "";
    // Without a configuration directory the paths stay "", which opens nothing: "" + "/q_config.text"
    // would be a file at the root.
    const bool none = directory[0] == '\0';
    // Each path is the directory followed by the file's name.
    std::snprintf(s.config_file_path, sizeof s.config_file_path, "%s%s", directory, none ? "" : "/q_config.text");
    std::snprintf(s.lensflares_file_path, sizeof s.lensflares_file_path, "%s%s", directory,
                  none ? "" : "/q_lensflares.text");
    std::snprintf(s.glares_file_path, sizeof s.glares_file_path, "%s%s", directory, none ? "" : "/q_glares.text");
    std::snprintf(s.filmtypes_file_path, sizeof s.filmtypes_file_path, "%s%s", directory,
                  none ? "" : "/q_filmtypes.text");
    s.data_file_paths_done = 1;
}

const char *get_config_file_path()
{
    if (!config_settings.data_file_paths_done)
        set_data_file_paths(lookup_config_dir());
    return config_settings.config_file_path;
}

namespace {
const double max_forced_pixel_aspect_ratio = 10000;
}

int parse_force_pixel_aspect_ratio(const char *value)
{
    const char *p = value ? value : "";
    double sign = read_space_and_sign(p);
    double mantissa = 0;
    int fraction_digits = 0;
    int digits = 0;
    bool seen_point = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Digits go into one mantissa, and the point only starts the count of fraction digits:
            // "1.25" gives a mantissa of 125 with 2 fraction digits, so the ratio is 1.25.
            mantissa = mantissa * 10 + (*p - '0');
            if (seen_point)
                ++fraction_digits;
            ++digits;
        } else if (*p == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    // No digit at all, as in "" or ".", clears the forced ratio and fails.
    if (digits == 0) {
        config_settings.forced_pixel_aspect_ratio = 0;
        return -1;
    }
    long exponent = 0;
    if (*p == 'E' || *p == 'e') {
        // As atoi reads it, but saturated.
        const char *q = p + 1;
        long e_sign = (long)read_space_and_sign(q);
        long e = 0;
        for (; *q >= '0' && *q <= '9'; ++q)
            if (e < 100000)
                e = e * 10 + (*q - '0');
        exponent = e * e_sign;
    }
    double ratio = sign * mantissa;
    if (fraction_digits > 0)
        ratio /= std::pow(10.0, fraction_digits);
    if (exponent != 0)
        ratio *= std::pow(10.0, (double)exponent);
    // Held below the bound a host's own ratio is held to: far beyond it the ratio's fixed-point
    // forms no longer fit 32 bits.
    if (!std::isfinite(ratio) || ratio >= max_forced_pixel_aspect_ratio)
        return -1;
    // Ratios above 0.001 take effect, and exactly 0 clears the forced ratio. Negative or smaller
    // ratios, such as "1e-4", fail and leave the previous value.
    if (ratio > 0.001) {
        config_settings.forced_pixel_aspect_ratio = ratio;
        apply_forced_pixel_aspect_ratio(ratio);
        return 0;
    }
    if (ratio == 0) {
        config_settings.forced_pixel_aspect_ratio = 0;
        return 0;
    }
    return -1;
}

void parse_config_value(config_key_entry *key, const char *value)
{
    if (!key)
        return;
    if (!value)
        value = "";
    bool ok = false;
    switch (key->type) {
    case CONFIG_FLAG: {
        long v = 0;
        if (read_decimal_int(value, &v)) {
            *key->flag = v != 0 ? 1 : 0;
            ok = true;
        }
        break;
    }
    case CONFIG_PATH:
        // A path that does not fit is refused rather than cut.
        if (std::strlen(value) < CONFIG_PATH_VALUE_SIZE) {
            std::snprintf(key->path, CONFIG_PATH_VALUE_SIZE, "%s", value);
            ok = true;
        }
        break;
    case CONFIG_HANDLER:
        ok = key->handler(value) == 0;
        break;
    }
    if (!ok) {
        // The value shown is cut to 300 characters and made printable.
        report_message(MSG_ERROR, "Illegal value in config file for %s: %s", key->name,
                       printable(std::string_view(value).substr(0, 300)).c_str());
        return;
    }
    // seen is set only for a value that was accepted, so a required key with a bad value still
    // draws the "Expected to find" warning.
    key->seen = 1;
    if (key->given)
        *key->given = 1;
}

void read_config_entries()
{
    config_settings_record &s = config_settings;
    ensure_key_table(s);
    char token[CONFIG_VALUE_TOKEN_SIZE];
    char value[CONFIG_VALUE_TOKEN_SIZE];
    while (get_next_char(token, sizeof token) == 0) {
        size_t length = std::strlen(token);
        // Tokens that do not end in ':' are skipped, as are unknown names below, so stray words
        // don't stop the read.
        if (length == 0 || token[length - 1] != ':')
            continue;
        token[length - 1] = '\0';
        config_key_entry *key = nullptr;
        for (config_key_entry &k : s.keys)
            if (std::strcmp(k.name, token) == 0)
                key = &k;
        if (!key)
            continue;
        // A repeated key is warned of but parsed again, and its later value replaces the earlier
        // one.
        if (key->seen)
            report_message(MSG_WARNING, "Already saw %s in config file", key->name);
        if (get_next_char(value, sizeof value) != 0) {
            report_message(MSG_ERROR, "EOF while reading value for %s", key->name);
            break;
        }
        parse_config_value(key, value);
    }
}

int read_config_file()
{
    config_settings_record &s = config_settings;
    if (s.config_file_done)
        return 0;
    // Set before reading, so a read that fails is not tried again.
    s.config_file_done = 1;
    set_data_file_paths(lookup_config_dir());
    // Without a configuration directory there are no settings to read; the lookup has said why.
    if (!s.config_file_path[0])
        return 0;
    // Only a regular file: a FIFO in its place would block the host's thread for ever.
    regular_open_failure why = regular_open_failure::none;
    int error = 0;
    FILE *f = fopen_regular_file(s.config_file_path, "r", &why, &error);
    if (!f) {
        report_message(MSG_ERROR, "Failed opening config file: %s: %s", printable(s.config_file_path).c_str(),
                       regular_open_reason(why, error).c_str());
        return 0;
    }
    grant_world_access(s.config_file_path);
    ensure_key_table(s);
    // On any exception the file is closed before the exception is passed on; the guard lasts only
    // for the read.
    try {
        reader_source_guard guard;
        open_reading_from_file(f);
        read_config_entries();
    } catch (...) {
        std::fclose(f);
        throw;
    }
    if (std::fclose(f) != 0) {
        report_message(MSG_ERROR, "Close file failed.");
        std::perror("Reason");
    }
    for (const config_key_entry &k : s.keys)
        if (k.required && !k.seen)
            report_message(MSG_WARNING, "Expected to find %s in config file, but didn't.", k.name);
    return 0;
}
