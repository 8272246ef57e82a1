/*
 * Reads lookup-table text files and turns them into the input curve and output entries held in
 * conv.luts, then into the byte and 12-bit tables the converters index. set_lut_paths records the
 * paths and their given switches. setup_lut_tables runs at most once until free_lut_tables clears
 * everything: it loads the files through read_lut_file and read_lut_with_scale, copies each given
 * switch into its in-use switch and builds the tables of each table in use. The start-up step
 * registered at the end calls set_lut_paths with the settings and then setup_lut_tables. A file
 * that cannot be used clears its given switch, so its tables are not built.
 */
#include "convert/lut.h"
#include "runtime/engine_steps.h"
#include "runtime/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "convert/convert_state.h"
#include "convert/pixel_codec.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "platform/regular_file.h"

using namespace convert_detail;

namespace {

// A token read like "%d": optional sign, then at least one digit; what follows the digits is
// ignored. Values beyond 32 bits saturate.
bool token_integer(const char *tok, int32_t *value) {
    // The sign-and-digit check comes first so that tokens such as "-" or "x1" fail instead of
    // reading as 0; strtoll then stops at the first non-digit, so "12x" reads 12.
    const char *p = tok;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    long long v = strtoll(tok, nullptr, 10);
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
    return true;
}

struct file_closer {
    FILE *f;
    ~file_closer() {
        if (f) fclose(f);
    }
};

}  // namespace

// Tokens may span any number of lines and are parsed by a state machine. Tokens before "lut:" are
// skipped, one integer after it is read and not used, the next is the entry count, and the entries
// follow. For example "lut: 1 3 0 10 20" gives n 3, entries {0, 10, 20} and largest 20. Anything
// after the last entry is never read.
int read_lut_file(const char *path, std::vector<int32_t> *entries, int32_t *largest) {
    // Only a regular file of bounded size: a FIFO would block the render for ever and a device
    // such as /dev/zero never ends.
    regular_open_failure why = regular_open_failure::none;
    int err = 0;
    FILE *f = fopen_regular_file(path, "r", &why, &err, LUT_MAX_BYTES);
    if (!f) {
        // These two failures have their own reason text; the others report errno.
        if (why == regular_open_failure::not_regular || why == regular_open_failure::too_large)
            report_message(MSG_WARNING, "Can't open LUT file %s for reading: %s\n", printable(path).c_str(),
                           regular_open_reason(why, err).c_str());
        else
            report_message(MSG_WARNING, "Can't open LUT file %s for reading: %s (%d)\n", printable(path).c_str(),
                           strerror(err), err);
        return 0;
    }
    // Closes the file on every return below, including the syntax-error returns.
    file_closer closer{f};
    enum { BEFORE_KEYWORD, AFTER_KEYWORD, AFTER_HEADER, ENTRIES } state = BEFORE_KEYWORD;
    // top starts at 0, so largest stays 0 when no entry is positive.
    int32_t n = 0, next = 0, top = 0;
    std::vector<int32_t> e;
    char chunk[128];
    while (fgets(chunk, sizeof chunk, f)) {
        char *save = nullptr;
        for (char *tok = strtok_r(chunk, " \t\r\n", &save); tok; tok = strtok_r(nullptr, " \t\r\n", &save)) {
            // A '#' only starts a comment at the start of a token; it ends the rest of this chunk.
            if (tok[0] == '#') break;
            int32_t v = 0;
            switch (state) {
            case BEFORE_KEYWORD:
                if (strcasecmp(tok, "lut:") == 0) state = AFTER_KEYWORD;
                break;
            case AFTER_KEYWORD:
                if (!token_integer(tok, &v)) {
                    report_message(MSG_WARNING, "LUT file %s syntax err: non-integer %s after 'lut:' keyword\n",
                                   printable(path).c_str(), printable(tok).c_str());
                    return -1;
                }
                state = AFTER_HEADER;
                break;
            case AFTER_HEADER:
                if (!token_integer(tok, &v)) {
                    report_message(MSG_WARNING, "LUT file %s syntax err: non-integer %s after 'lut:' keyword\n",
                                   printable(path).c_str(), printable(tok).c_str());
                    return -1;
                }
                if (v <= 0 || v > LUT_MAX_ENTRIES) {
                    report_message(MSG_WARNING, "LUT file %s syntax err: entry count %d is not in 1..%d\n",
                                   printable(path).c_str(), v, (int)LUT_MAX_ENTRIES);
                    return -1;
                }
                n = v;
                e.assign((size_t)n, 0);
                state = ENTRIES;
                break;
            case ENTRIES:
                if (!token_integer(tok, &v)) {
                    report_message(MSG_WARNING, "LUT file %s syntax err: non-integer or EOF in lut\n",
                                   printable(path).c_str());
                    return -1;
                }
                // next is below n here, because the count is checked straight after each store.
                e[(size_t)next++] = v;
                if (v > top) top = v;
                if (next == n) {
                    *entries = std::move(e);
                    *largest = top;
                    return n;
                }
                break;
            }
        }
    }
    // Also reached when no "lut:" keyword appears at all.
    report_message(MSG_WARNING, "LUT file %s syntax err: EOF found while reading lut\n", printable(path).c_str());
    return -1;
}

// Doubles and adds one until the value reaches the largest entry: largest 200 steps 1, 3, 7, …,
// 127, 255 and gives 255, while 256 gives 511. The 64-bit counter cannot overflow before passing
// any int32 value.
int32_t lut_full_scale(int32_t largest) {
    if (largest <= 0) return 0;
    int64_t f = 1;
    while (f < largest) f = 2 * f + 1;
    return (int32_t)f;
}

void set_lut_paths(const char *input_path, const char *output_path) {
    lut_tables &t = conv.luts;
    // An empty path counts the same as no path.
    t.input_lut_given = input_path && *input_path;
    t.input_lut_path = t.input_lut_given ? input_path : "";
    t.output_lut_given = output_path && *output_path;
    t.output_lut_path = t.output_lut_given ? output_path : "";
}

namespace {

// Reads one LUT file and its full scale; false when the file cannot be used (reported).
bool read_lut_with_scale(const std::string &path, std::vector<int32_t> *entries, int32_t *full) {
    int32_t top = 0;
    // Both the open failure (0) and a syntax error (-1) reject the file.
    if (read_lut_file(path.c_str(), entries, &top) <= 0) return false;
    *full = lut_full_scale(top);
    if (*full > 0) return true;
    // The curve is the entries over the full scale: without a positive entry there is none.
    report_message(MSG_WARNING, "LUT file %s has no positive entry; it is not used\n", printable(path).c_str());
    return false;
}

}  // namespace

void load_lut_files() {
    lut_tables &t = conv.luts;
    std::vector<int32_t> e;
    int32_t f = 0;
    if (t.input_lut_given) {
        if (!read_lut_with_scale(t.input_lut_path, &e, &f)) {
            t.input_lut_given = 0;
        } else {
            // Samples 4096 curve points, expressed as a fraction of the full scale. With fewer
            // than 4096 entries a point is linearly interpolated at x = i * (n - 1) / 4095:
            // entries {0, 255} (full scale 255) give about 0.5 at i 2048. With one entry, k stays
            // at j. With 4096 or more entries a point takes the entry at the truncated position,
            // without interpolation.
            const int64_t n = (int64_t)e.size();
            t.input_lut_curve.assign(LUT_SIZE, 0.0f);
            for (int i = 0; i < LUT_SIZE; ++i) {
                double point;
                if (n < LUT_SIZE) {
                    double x = (double)i * (n - 1) / 4095.0;
                    int64_t j = (int64_t)x;
                    int64_t k = j + 1 < n ? j + 1 : j;
                    point = (e[j] + (x - j) * ((double)e[k] - e[j])) / f;
                } else {
                    point = (double)e[(size_t)(i * (n - 1) / 4095)] / f;
                }
                t.input_lut_curve[i] = (float)point;
            }
        }
    }
    if (t.output_lut_given) {
        if (!read_lut_with_scale(t.output_lut_path, &e, &f)) {
            t.output_lut_given = 0;
            t.output_lut_entries.clear();
            t.output_lut_full_scale = 0;
        } else {
            t.output_lut_entries = std::move(e);
            t.output_lut_full_scale = f;
        }
    }
}

void make_input_lut_tables(float factor) {
    lut_tables &t = conv.luts;
    t.input_lut_table8.assign(LUT8_SIZE, 0);
    t.input_lut_table12.assign(LUT_SIZE, 0);
    // A curve of any other size means no input file was loaded. The tables then equal the plain
    // 8-bit and 12-bit reading rules.
    if (t.input_lut_curve.size() != LUT_SIZE) {
        // Nothing loaded: the tables read like the plain rules.
        for (int b = 0; b < LUT8_SIZE; ++b) t.input_lut_table8[b] = (b << 4) | (b >> 4);
        for (int i = 0; i < LUT_SIZE; ++i) t.input_lut_table12[i] = i;
        return;
    }
    auto value = [&](int point) {
        double v = (double)t.input_lut_curve[point] * factor;
        // Negative curve values are scaled down sixteenfold before being scaled to 12 bits.
        if (v < 0.0) v /= 16.0;
        return sat_i32(v * 4095.0 + 0.5);
    };
    // Byte b reads the curve at b * 4095 / 255: b 1 reads point 16 and b 255 reads point 4095.
    for (int b = 0; b < LUT8_SIZE; ++b) t.input_lut_table8[b] = value(b * 4095 / 255);
    for (int i = 0; i < LUT_SIZE; ++i) t.input_lut_table12[i] = value(i);
}

void make_output_lut_tables(float factor) {
    lut_tables &t = conv.luts;
    t.output_lut_table8.assign(LUT_SIZE, 0);
    t.output_lut_table12.assign(LUT_SIZE, 0);
    const std::vector<int32_t> &e = t.output_lut_entries;
    int64_t n = (int64_t)e.size();
    double f = t.output_lut_full_scale;
    // Fallback without entries: (i * 255 + 2047) / 4095 rounds to the nearest byte, so 4095 gives
    // 255 and 2048 gives 128.
    if (n == 0 || f <= 0) {
        for (int i = 0; i < LUT_SIZE; ++i) {
            t.output_lut_table8[i] = (uint8_t)((i * 255 + 2047) / 4095);
            t.output_lut_table12[i] = i;
        }
        return;
    }
    // The encoders index with these codes, so they are kept inside 0..255 and 0..4095.
    for (int i = 0; i < LUT_SIZE; ++i) {
        int32_t b8, b12;
        if (n < LUT_SIZE) {
            double x = (i / 4095.0) * (double)(n - 1);
            int64_t j = (int64_t)x;
            int64_t k = j + 1 < n ? j + 1 : j;
            double v = (e[j] + (x - j) * ((double)e[k] - e[j])) * factor;
            b8 = sat_i32(v * 255.0 / f + 0.5);
            b12 = sat_i32(v * 4095.0 / f + 0.5);
        } else {
            // With 4096 or more entries, the entry at the truncated position is scaled and divided
            // in integer arithmetic, which truncates.
            int64_t j = (int64_t)i * (n - 1) / 4095;
            int64_t q8 = (int64_t)(255.0 * e[j] * factor) / (int64_t)f;
            int64_t q12 = (int64_t)(4095.0 * e[j] * factor) / (int64_t)f;
            b8 = sat_i32((double)q8 + 0.5);
            b12 = sat_i32((double)q12 + 0.5);
        }
        // Both tables are clamped to the ranges the encoders index with.
        t.output_lut_table8[i] = (uint8_t)clampi(b8, 0, 255);
        t.output_lut_table12[i] = clampi(b12, 0, 4095);
    }
}

void setup_lut_tables() {
    lut_tables &t = conv.luts;
    // The guard keeps repeated calls from reloading; only free_lut_tables clears it.
    if (t.luts_loaded) return;
    load_lut_files();
    t.luts_loaded = 1;
    t.input_lut_enabled = t.input_lut_given;
    t.output_lut_enabled = t.output_lut_given;
    // The vector allocations throw bad_alloc, which is turned into the engine's out-of-memory
    // abort with an estimate of the table bytes.
    try {
        if (t.input_lut_enabled) make_input_lut_tables(1.0f);
        if (t.output_lut_enabled) make_output_lut_tables(1.0f);
    } catch (const std::bad_alloc &) {
        raise_out_of_memory((LUT8_SIZE + 3 * LUT_SIZE) * sizeof(int32_t));
    }
}

void free_lut_tables() {
    lut_tables &t = conv.luts;
    t.input_lut_curve = {};
    t.input_lut_table8 = {};
    t.input_lut_table12 = {};
    t.output_lut_entries = {};
    t.output_lut_full_scale = 0;
    t.output_lut_table8 = {};
    t.output_lut_table12 = {};
    t.luts_loaded = 0;
    t.input_lut_enabled = 0;
    t.output_lut_enabled = 0;
}

namespace {

// Loads the lookup-table files named by the settings and builds the active tables.
void load_lookup_tables_from_settings()
{
    // A setting that is not given passes null, which set_lut_paths treats as no file.
    set_lut_paths(config_settings.input_lut_given ? config_settings.input_lut : nullptr,
                  config_settings.output_lut_given ? config_settings.output_lut : nullptr);
    setup_lut_tables();
}

// This static object registers the loader as the lookup-table step of the start-up phase.
const engine_step_registration lut_step(PHASE_LUT_SETUP, LUT_LOAD_TABLES, load_lookup_tables_from_settings,
                                        "lookup tables");

}  // namespace
