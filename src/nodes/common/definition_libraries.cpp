// Readers of the lens-flare, glare and film-type libraries (the light and film families'), and
// the entry-name lists of the parameter pop-ups.

#include "nodes/common/definition_libraries.h"

#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nodes/common/library_state.h"
#include "platform/regular_file.h"
#include "runtime/abort.h"
#include "runtime/config_dir.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/reader.h"

namespace {

// Degrees-to-radians factor for the DEG keys of read_polar, so that 180 degrees becomes about
// 3.14159 radians.
const float PI_F = 3.14159265358979f;

// snprintf with a nonzero size always ends dst with a terminator and cuts a longer src to size - 1
// characters; a null src is written as an empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Joins the configuration directory and a file name with one slash between them. For example,
// "/cfg" and "/cfg/" both give "/cfg/q_glares.text". An empty result makes the later open fail,
// and that failure is reported like a missing file.
std::string config_path(const char *file)
{
    std::string p = get_config_dir();
    // Without a configuration directory the name alone would be read from the working folder.
    if (p.empty())
        return "";
    if (p.back() != '/')
        p += '/';
    return p + file;
}

// Opens a library file; a missing file is reported (level 8, the system's reason in the error
// log) and gives null. Only a regular file of at most LIBRARY_MAX_BYTES is read: a FIFO would
// block the render for ever and a device such as /dev/zero never ends.
FILE *open_library(const char *path, const char *fmt, const char *system_prefix)
{
    regular_open_failure why = regular_open_failure::none;
    int err = 0;
    FILE *f = fopen_regular_file(path, "r", &why, &err, LIBRARY_MAX_BYTES);
    if (f)
        return f;
    // An oversized file gets its own message and no system-error log line, since errno carries no
    // reason for it.
    if (why == regular_open_failure::too_large) {
        report_message(MSG_ERROR, "%s is larger than %d bytes; it is not read.", printable(path).c_str(),
                       (int)LIBRARY_MAX_BYTES);
        return nullptr;
    }
    // A FIFO, a device or a directory is reported as not regular; any other failure uses the
    // caller's format with the path.
    if (why == regular_open_failure::not_regular)
        report_message(MSG_ERROR, "%s is not a regular file; it is not read.", printable(path).c_str());
    else
        report_message(MSG_ERROR, fmt, printable(path).c_str());
    errno = err;   // the message above may have changed it
    // The logged reason is built from the failure kind together with the saved errno.
    log_system_error("%s %s", system_prefix, regular_open_reason(why, err).c_str());
    return nullptr;
}

// Closes a library file; errno is saved before the message so that the logged reason is the one
// fclose left.
void close_library(FILE *f)
{
    if (std::fclose(f) != 0) {
        const int err = errno;
        report_message(MSG_ERROR, "Close file failed.");
        log_system_error("Reason %s", std::strerror(err));
    }
}

}  // namespace

// ---- numbers and keywords ---------------------------------------------------------------------

bool parse_number_token(const char *t, float *out)
{
    // Accepts an optional sign, then digits with at most one point, and needs at least one digit.
    // For example, "." fails and ".5" gives 0.5. Text after the number is ignored, so "1.2.3"
    // reads as 1.2 and "7px" reads as 7.
    if (!t)
        return false;
    const char *p = t;
    std::string text;
    if (*p == '-' || *p == '+')
        text += *p++;
    int digits = 0;
    bool point = false;
    for (;; p++) {
        if (*p >= '0' && *p <= '9') {
            text += *p;
            digits++;
        } else if (*p == '.' && !point) {
            text += *p;
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    // An exponent counts only when at least one digit follows it, so "1e" and "1e+" read as 1.
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        std::string ex = "e";
        if (*q == '-' || *q == '+')
            ex += *q++;
        int ed = 0;
        // At most six exponent digits are kept, so "2e1234567" is parsed as "2e123456".
        while (*q >= '0' && *q <= '9' && ed < 6) {
            ex += *q++;
            ed++;
        }
        if (ed > 0)
            text += ex;
    }
    *out = (float)std::strtod(text.c_str(), nullptr);
    return true;
}

// Gives the text of the last token read_number refused, or an empty string after read_number met
// end of input.
const char *last_non_number_token() { return library_state.last_non_number_token; }

// Returns 0 with *out set, -1 at end of input, or -666 when the token is not a number. The refused
// token is consumed and saved for last_non_number_token. A null context keeps this silent, which
// lets read_radii use a non-number token to end a list.
int read_number(float *out, const char *context)
{
    char token[READER_TOKEN_SIZE];
    if (get_next_char(token, sizeof token) < 0) {
        if (context)
            report_message(MSG_ERROR, "%s expected a number, but got eof", printable(context).c_str());
        library_state.last_non_number_token[0] = 0;
        return -1;
    }
    if (!parse_number_token(token, out)) {
        if (context)
            report_message(MSG_ERROR, "%s expected a number, but got '%s'", printable(context).c_str(),
                           printable(token).c_str());
        copy_text(library_state.last_non_number_token, sizeof library_state.last_non_number_token, token);
        return -666;
    }
    return 0;
}

// Returns -1 at end of input even when the keyword is optional. A mismatching token is pushed back
// only when the keyword is optional, and then the default is stored. When the keyword matches,
// read_number's result is passed on, -666 included.
int read_keyword_number(const char *keyword, const char *context, float *out, float default_value, int optional)
{
    char token[READER_TOKEN_SIZE];
    if (get_next_char(token, sizeof token) < 0) {
        if (context)
            report_message(MSG_ERROR, "%s expected %s, but got eof", printable(context).c_str(), keyword);
        return -1;
    }
    if (std::strcmp(token, keyword) == 0) {
        // Room for the keyword plus the "after ''" text; snprintf cuts anything longer.
        char after[READER_TOKEN_SIZE + 16];
        std::snprintf(after, sizeof after, "after '%s'", keyword);
        return read_number(out, context ? after : nullptr);
    }
    if (!optional) {
        if (context)
            report_message(MSG_ERROR, "%s expected '%s', but got '%s'", printable(context).c_str(), keyword,
                           printable(token).c_str());
        return -1;
    }
    unread_token(token);
    *out = default_value;
    return 0;
}

// Consumes tokens up to and including `word`; returns -1 once the input ends without it. The
// loaders use it to move from one "begin" to the next, skipping any text in between.
int skip_to_token(const char *word)
{
    char token[READER_TOKEN_SIZE];
    while (get_next_char(token, sizeof token) >= 0)
        if (std::strcmp(token, word) == 0)
            return 0;
    return -1;
}

// ---- lens-flare and glare definitions ---------------------------------------------------------

namespace {

// A required keyword followed by `count` numbers into out.
bool keyword_numbers(const lens_flare_def *d, const char *keyword, float *out, int count)
{
    if (read_keyword_number(keyword, d->name, &out[0], 0.0f, 0) != 0)
        return false;
    char after[READER_TOKEN_SIZE + 16];
    std::snprintf(after, sizeof after, "after '%s'", keyword);
    for (int i = 1; i < count; i++)
        if (read_number(&out[i], after) != 0)
            return false;
    return true;
}

// The radii list: numbers until a token that is not one (consumed, kept as the last non-number
// token). False at end of input or past 11 radii.
bool read_radii(lens_flare_def *d, float *radii, int32_t *count)
{
    // The token that ends the list is consumed whatever it is, so the caller reads its colours
    // straight after it. read_polar also looks at that token to find "scale_colors".
    for (;;) {
        float v;
        const int r = read_number(&v, nullptr);
        if (r == -1)
            return false;
        if (r != 0)
            return true;
        // The check runs before storing, so a list holds at most SPOT_MAX_COLORS - 1 radii.
        if (*count >= SPOT_MAX_COLORS - 1) {
            report_message(MSG_ERROR, "For %s, number of radii or colors exceeded SPOT_MAX_COLORS.",
                           printable(d->name).c_str());
            return false;
        }
        radii[(*count)++] = v;
    }
}

// Requires non-decreasing radii. For example, {1, 2, 2} passes and {1, 3, 2} fails at i = 2. The
// negated comparison also fails a NaN, and fewer than two radii always pass.
bool radii_in_order(const float *radii, int n)
{
    for (int i = 1; i < n; i++)
        if (!(radii[i] >= radii[i - 1]))
            return false;
    return true;
}

// A new element appended to one of the definition's lists, its centre 1 or read when asked;
// null after the message when the list is full (what "<word> number exceeded <limit>." names)
// or the centre cannot be read. The list owns the element from here on.
template <class T>
T *new_element(lens_flare_def *d, T **list, int32_t &count, int limit, const char *word, const char *limit_name,
               int read_center)
{
    // The check uses limit - 1, so a list takes at most limit - 1 elements.
    if (count >= limit - 1) {
        report_message(MSG_ERROR, "For %s, %s number exceeded %s.", printable(d->name).c_str(), word, limit_name);
        return nullptr;
    }
    // T{} zeroes every field. count grows before the centre is read, so free_lens_flare also
    // releases an element whose reading failed.
    T *e = new T{};
    list[count++] = e;
    // Glares do not read a centre (read_center 0), so their elements keep 1.
    e->center = 1.0f;
    if (read_center && !keyword_numbers(d, "center", &e->center, 1))
        return nullptr;
    return e;
}

bool read_spot(lens_flare_def *d, const char *kind, int read_center)
{
    flare_spot *s = new_element(d, d->spots, d->spot_count, LENS_FLARE_MAX_SPOTS, "spot", "LENS_FLARE_MAX_SPOTS",
                                read_center);
    if (!s)
        return false;
    // Only "hexagon" sets the flag; spot, blob and ring all give the round kind.
    s->hexagon = std::strcmp(kind, "hexagon") == 0;
    char token[READER_TOKEN_SIZE];
    if (get_next_char(token, sizeof token) < 0) {
        report_message(MSG_ERROR, "%s expected %s, but got eof", printable(d->name).c_str(), "radii");
        return false;
    }
    if (std::strcmp(token, "radii") != 0) {
        report_message(MSG_ERROR, "%s expected '%s', but got '%s'", printable(d->name).c_str(), "radii",
                       printable(token).c_str());
        return false;
    }
    // A spot with no radii fails its definition.
    if (!read_radii(d, s->radii, &s->radius_count) || s->radius_count == 0)
        return false;
    // Three colour values per radius. For example, 2 radii read 6 numbers in r, g, b order per
    // radius.
    for (int i = 0; i < 3 * s->radius_count; i++)
        if (read_number(&s->colors[i], "reading colors") != 0)
            return false;
    // Radii out of order stay: the renderer refuses them with its own message, and dropping the
    // definition here would renumber every later type that saved effects choose by number.
    return true;
}

bool read_rays(lens_flare_def *d, int read_center)
{
    flare_rays *r = new_element(d, d->rays, d->rays_count, LENS_FLARE_MAX_RAYS, "rays", "LENS_FLARE_MAX_RAYS",
                                read_center);
    if (!r)
        return false;
    // The count and the seed are read as floats into locals and converted only after clamping.
    float number = 0, seed = 0;
    if (!keyword_numbers(d, "color", r->color, 3) || !keyword_numbers(d, "ray_number", &number, 1) ||
        !keyword_numbers(d, "jitter_angles", &r->jitter_angles, 1) ||
        !keyword_numbers(d, "start_angle", &r->start_angle, 1) ||
        !keyword_numbers(d, "radius_range", r->radius_range, 2) ||
        !keyword_numbers(d, "ray_width", &r->ray_width, 1) || !keyword_numbers(d, "rand_seed", &seed, 1))
        return false;
    // Definition values bound the work a render does: keep the counts sane.
    const float max_rays = 100000.0f;
    // fmin returns its other operand for a NaN, so a NaN count becomes 100000 instead of reaching
    // an undefined cast.
    r->ray_number = (int32_t)std::fmax(-max_rays, std::fmin(max_rays, number));
    // 2147483520 is the largest float below 2^31, so the clamped value always fits int32_t when
    // cast.
    r->rand_seed = (int32_t)std::fmax(-2147483520.0f, std::fmin(2147483520.0f, seed));
    return true;
}

// One optional polar_flare keyword: its default, and the member it fills through a pointer to
// member. `whole` is used for I, and `real` for F and DEG (DEG values are stored in radians). This
// lets read_polar fill every field with one loop.
struct polar_key {
    const char *keyword;
    float default_value;
    enum { F, I, DEG } kind;
    float polar_flare::*real;      // F and DEG
    int32_t polar_flare::*whole;   // I
};

// #name makes each keyword's text equal to its member's name.
#define PK(name, def, kind) {#name, def, polar_key::kind, &polar_flare::name, nullptr}
#define PKI(name, def) {#name, def, polar_key::I, nullptr, &polar_flare::name}
// Keys are read in this order. A key written out of order never matches again after its turn has
// passed: every later key takes its default, and the element then fails at the "radii" check.
const polar_key polar_keys[] = {
    PKI(repeats, 1),
    PK(start_angle, 0, DEG),
    PK(angle_width, 360, DEG),
    PK(rel_height, 1, F),
    PK(offset_bright, 0, F),
    PK(arc_edge_softness, 0, F),
    PK(wave_brightness, 0, F),
    PK(wave_freq, 1, F),
    PK(wave_phase, 0, F),
    PK(wave_width, 1, F),
    PK(wave_softness, 1, F),
    PK(noise_brightness, 0, F),
    PK(noise_freq, 1, F),
    PK(noise_width, 1, F),
    PK(noise_softness, 1, F),
    PKI(noise_octaves, 1),
    PK(r_wave_freq, 1, F),
    PK(r_wave_min, 1, F),
    PK(r_wave_max, 1, F),
    PK(r_noise_freq, 1, F),
    PK(r_noise_min, 1, F),
    PK(r_noise_max, 1, F),
    PKI(r_noise_octaves, 3),
    PK(r_spikyness, 1, F),
    PK(shift_edge, 0, F),
    PKI(rotate_to_pivot, 0),
    PK(scale_brightness_by_dist, 0, F),
    PK(scale_width_by_dist, 0, F),
    PKI(rays_p, 1),
    PKI(rand_seed, 0),
};
#undef PK
#undef PKI

// A NaN gives 0; other values are clamped into int32_t range and then truncated toward zero. For
// example, 3.9 gives 3 and -1e12 gives -2147483520.
int32_t to_int(float v)
{
    if (!(v == v))
        return 0;
    return (int32_t)std::fmax(-2147483520.0f, std::fmin(2147483520.0f, v));
}

// Values a polar element cannot be drawn with; null when every value is usable.
const char *polar_fault(const polar_flare *p)
{
    if (p->repeats < 1)
        return "repeats below 1";
    if (p->repeats > 4096)
        return "repeats above 4096";
    if (p->noise_octaves < 0 || p->noise_octaves > POLAR_MAX_OCTAVES)
        return "noise_octaves outside 0 to 16";
    if (p->r_noise_octaves < 0 || p->r_noise_octaves > POLAR_MAX_OCTAVES)
        return "r_noise_octaves outside 0 to 16";
    // 1.0 exactly is the edge on the circle itself, drawn (doubled) toward the pivot.
    if (!(p->shift_edge <= 1.0f))
        return "shift_edge above 1";
    // Only an exact zero width, of either sign, is refused here.
    if (!(p->angle_width != 0.0f))
        return "angle_width 0";
    if (!radii_in_order(p->radii, p->radius_count))
        return "radii not in order";
    return nullptr;
}

bool read_polar(lens_flare_def *d, int read_center)
{
    polar_flare *p = new_element(d, d->polars, d->polar_count, LENS_FLARE_MAX_POLARS, "polar",
                                 "LENS_FLARE_MAX_POLARS", read_center);
    if (!p)
        return false;
    // Each key is tried once in table order; an absent key takes its default without consuming the
    // token.
    for (const polar_key &k : polar_keys) {
        float v = 0;
        if (read_keyword_number(k.keyword, d->name, &v, k.default_value, 1) != 0)
            return false;
        if (k.kind == polar_key::I)
            p->*k.whole = to_int(v);
        else if (k.kind == polar_key::DEG)
            p->*k.real = v * PI_F / 180.0f;
        else
            p->*k.real = v;
        // All three brightness keys come earlier in the table, so by noise_octaves each has its
        // final value. An element given none of them gets offset_bright 1.
        if (std::strcmp(k.keyword, "noise_octaves") == 0 && p->offset_bright == 0 && p->wave_brightness == 0 &&
            p->noise_brightness == 0)
            p->offset_bright = 1.0f;
    }
    char token[READER_TOKEN_SIZE];
    if (get_next_char(token, sizeof token) < 0) {
        report_message(MSG_ERROR, "%s expected %s, but got eof", printable(d->name).c_str(), "radii");
        return false;
    }
    if (std::strcmp(token, "radii") != 0) {
        report_message(MSG_ERROR, "%s expected '%s', but got '%s'", printable(d->name).c_str(), "radii",
                       printable(token).c_str());
        return false;
    }
    if (!read_radii(d, p->radii, &p->radius_count))
        return false;
    // Scales default to 1, so colours stay as written unless scale_colors is given.
    float scale[SPOT_MAX_COLORS];
    for (float &s : scale)
        s = 1.0f;
    // The word that ended the radii list picks the form. "scale_colors" is followed by one scale
    // per radius and then the word "colors"; any other word leads straight to the colours.
    if (std::strcmp(library_state.last_non_number_token, "scale_colors") == 0) {
        for (int i = 0; i < p->radius_count; i++)
            if (read_number(&scale[i], "reading scale_colors") != 0)
                return false;
        if (get_next_char(token, sizeof token) < 0) {
            report_message(MSG_ERROR, "%s expected %s, but got eof", printable(d->name).c_str(), "colors");
            return false;
        }
        if (std::strcmp(token, "colors") != 0) {
            report_message(MSG_ERROR, "%s expected '%s', but got '%s'", printable(d->name).c_str(), "colors",
                           printable(token).c_str());
            return false;
        }
    }
    // Checked after the optional scales, so an empty radii list still fails the element.
    if (p->radius_count == 0)
        return false;
    for (int i = 0; i < p->radius_count; i++)
        for (int j = 0; j < 3; j++) {
            float c;
            if (read_number(&c, "reading colors") != 0)
                return false;
            // For example, scale 2 with a colour value of 0.5 stores 1.0.
            p->colors[3 * i + j] = c * scale[i];
        }
    // Validation runs only after every value, radii and colours included, has been read.
    if (const char *why = polar_fault(p)) {
        report_message(MSG_ERROR, "Lens flare %s: polar_flare with %s.", printable(d->name).c_str(), why);
        return false;
    }
    return true;
}

// Reads one definition's elements up to `end`; false when the definition fails.
bool read_definition(lens_flare_def *d, int read_center)
{
    char token[READER_TOKEN_SIZE];
    for (;;) {
        if (get_next_char(token, sizeof token) < 0)
            return false;
        if (std::strcmp(token, "end") == 0)
            return true;
        bool ok;
        if (!std::strcmp(token, "spot") || !std::strcmp(token, "blob") || !std::strcmp(token, "ring") ||
            !std::strcmp(token, "hexagon"))
            ok = read_spot(d, token, read_center);
        else if (!std::strcmp(token, "rays"))
            ok = read_rays(d, read_center);
        else if (!std::strcmp(token, "polar_flare"))
            ok = read_polar(d, read_center);
        else {
            report_message(MSG_ERROR,
                           "Lens flare %s: got '%s' expected: spot, ring, rays, hexagon, blob, polar_flare, or end",
                           printable(d->name).c_str(), printable(token).c_str());
            ok = false;
        }
        if (!ok)
            return false;
    }
}

}  // namespace

// Returns how many definitions were kept. defs[0..count-1] hold them with no gaps, because only a
// success advances count. read_center 1 makes every element read a "center" keyword first. A
// missing or refused file gives 0.
int load_lens_flares_from_file(const char *path, lens_flare_def **defs, int read_center)
{
    FILE *f = open_library(path, "load_lens_flares_from_file: Can't open file %s\n", "Error opening lens flare file:");
    if (!f)
        return 0;
    int count = 0;
    {
        reader_source_guard guard;
        close_reading_source();
        open_reading_from_file(f);
        try {
            while (skip_to_token("begin") == 0) {
                // begin blocks past LENS_FLARE_MAX_DEFS are left unread after one message.
                if (count >= LENS_FLARE_MAX_DEFS) {
                    report_message(MSG_ERROR, "While loading %s, exceeded max_number %d.\n", printable(path).c_str(),
                                   LENS_FLARE_MAX_DEFS);
                    break;
                }
                auto *d = new lens_flare_def{};
                // The definition is stored before it is read so that the catch below can free it
                // if reading throws.
                defs[count] = d;
                char token[READER_TOKEN_SIZE];
                // The name is the token after "begin"; at end of input it stays empty.
                if (get_next_char(token, sizeof token) >= 0)
                    copy_text(d->name, sizeof d->name, token);
                if (read_definition(d, read_center)) {
                    count++;
                } else {
                    report_message(MSG_ERROR, "In %s failed reading %s.", printable(path).c_str(),
                                   printable(d->name).c_str());
                    // A failed definition is freed and its slot cleared, so the next definition
                    // reuses the same index.
                    free_lens_flare(d);
                    defs[count] = nullptr;
                }
            }
        } catch (...) {
            // Frees the definition that was being read when the exception came, then closes the
            // file before passing the exception on.
            if (count < LENS_FLARE_MAX_DEFS && defs[count]) {
                free_lens_flare(defs[count]);
                defs[count] = nullptr;
            }
            close_library(f);
            throw;
        }
    }
    close_library(f);
    return count;
}

// Deletes each element up to the three counts, including elements appended before a read failed. A
// null argument is reported and ignored.
void free_lens_flare(lens_flare_def *def)
{
    if (!def) {
        report_message(MSG_ERROR, "free_lens_flare: given NULL.");
        return;
    }
    for (int i = 0; i < def->spot_count; i++)
        delete def->spots[i];
    for (int i = 0; i < def->rays_count; i++)
        delete def->rays[i];
    for (int i = 0; i < def->polar_count; i++)
        delete def->polars[i];
    delete def;
}

lens_flare_def *const *lens_flare_library(int *count)
{
    // The loaded flag is set even when nothing was read, so a missing file is not tried again on
    // later calls.
    if (!library_state.lens_flares_loaded) {
        // A missing file reads as an empty library, reported once (until the next teardown).
        library_state.lens_flare_count =
            load_lens_flares_from_file(config_path("q_lensflares.text").c_str(), library_state.lens_flare_defs, 1);
        library_state.lens_flares_loaded = 1;
    }
    if (count)
        *count = library_state.lens_flare_count;
    return library_state.lens_flare_defs;
}

void load_glares()
{
    if (library_state.glares_loaded)
        return;
    // read_center 0: glare elements take no "center" keyword and keep centre 1.
    library_state.glare_count = load_lens_flares_from_file(config_path("q_glares.text").c_str(), library_state.glare_defs, 0);
    library_state.glares_loaded = 1;
}

lens_flare_def *const *glare_library(int *count)
{
    load_glares();
    if (count)
        *count = library_state.glare_count;
    return library_state.glare_defs;
}

// ---- film types -------------------------------------------------------------------------------

film_type *new_film_type()
{
    // Each exposure compensation factor starts at 1, which is 10^0: the factor that a keyword
    // value of 0 would give.
    auto *t = static_cast<film_type *>(zalloc_or_abort(1, sizeof(film_type)));
    for (float &e : t->exposure_compensation)
        e = 1.0f;
    return t;
}

namespace {

// log10/log give 0, stops/log2 give 1, and lin/linear give 2. An unknown word is reported and
// leaves *out unchanged. Only end of input returns -1.
int read_curve_type(int32_t *out, const char *path)
{
    char token[READER_TOKEN_SIZE];
    if (get_next_char(token, sizeof token) < 0) {
        report_message(MSG_ERROR, "EOF while reading curve type in %s", printable(path).c_str());
        return -1;
    }
    if (!std::strcmp(token, "log10") || !std::strcmp(token, "log"))
        *out = 0;
    else if (!std::strcmp(token, "stops") || !std::strcmp(token, "log2"))
        *out = 1;
    else if (!std::strcmp(token, "lin") || !std::strcmp(token, "linear"))
        *out = 2;
    else
        report_message(MSG_ERROR, "Unknown curve type %s in %s \n", printable(token).c_str(), printable(path).c_str());
    return 0;
}

// The next token of a curve's point list into token (READER_TOKEN_SIZE), or false with the
// error when the file ends before the list's terminator.
bool next_curve_token(char *token, const char *terminator)
{
    if (get_next_char(token, READER_TOKEN_SIZE) >= 0)
        return true;
    report_message(MSG_ERROR, "eof before %s was found \n", terminator);
    return false;
}

// Reads x y pairs until `terminator` and returns the number of complete pairs. For example, "0 0 1
// 2 green" gives 2 points. Any stop keeps the points read so far. The "red" form chains three
// calls ending at "green", "blue" and "end_color_curves".
int read_curve_points(float *x, float *y, const char *terminator)
{
    char token[READER_TOKEN_SIZE];
    int n = 0;
    for (;;) {
        if (!next_curve_token(token, terminator))
            return n;
        if (!std::strcmp(token, terminator))
            return n;
        if (n >= MAX_CURVE_POINTS) {
            report_message(MSG_ERROR, "exceeded MAX_CURVE_POINTS");
            return n;
        }
        float vx, vy;
        if (!parse_number_token(token, &vx)) {
            report_message(MSG_ERROR, "expected a number or %s but got %s", terminator, printable(token).c_str());
            return n;
        }
        if (!next_curve_token(token, terminator))
            return n;
        if (!parse_number_token(token, &vy)) {
            report_message(MSG_ERROR, "expected a number or %s but got %s", terminator, printable(token).c_str());
            return n;
        }
        x[n] = vx;
        y[n] = vy;
        n++;
    }
}

// Each point is one x followed by red, green and blue y values. The x goes to all three channels,
// so "0.5 0.1 0.2 0.3" gives x 0.5 in each channel and y values 0.1, 0.2 and 0.3.
int read_rgb_curve_points(film_type *t, const char *terminator)
{
    char token[READER_TOKEN_SIZE];
    int n = 0;
    for (;;) {
        if (!next_curve_token(token, terminator))
            return n;
        if (!std::strcmp(token, terminator))
            return n;
        if (n >= MAX_CURVE_POINTS) {
            report_message(MSG_ERROR, "exceeded MAX_CURVE_POINTS");
            return n;
        }
        float vx;
        if (!parse_number_token(token, &vx)) {
            report_message(MSG_ERROR, "expected a number but got %s", printable(token).c_str());
            return n;
        }
        for (int c = 0; c < 3; c++)
            t->curve_x[c][n] = vx;
        // The point is counted as soon as its x is read, before its y values.
        const int index = n++;
        for (int c = 0; c < 3; c++) {
            if (!next_curve_token(token, terminator))
                return n;
            float vy;
            if (!parse_number_token(token, &vy)) {
                report_message(MSG_ERROR, "expected a number but got %s", printable(token).c_str());
                break;
            }
            t->curve_y[c][index] = vy;
        }
    }
}

void store_film_type(film_type *t, const char *name)
{
    // Reversal films also set is_print, so they join the print list.
    film_type **list = t->is_print ? library_state.print_film_types : library_state.negative_film_types;
    int32_t &count = t->is_print ? library_state.print_count : library_state.negative_count;
    // Slot 0 holds the "None" entry, so a list takes at most FILM_LIST_SLOTS - 1 types from the
    // file, as the message says.
    if (count >= FILM_LIST_SLOTS) {
        report_message(MSG_ERROR, "Too many %s film types: %s left out (at most %d).",
                       t->is_print ? "print" : "negative", printable(name).c_str(), FILM_LIST_SLOTS - 1);
        std::free(t);
        return;
    }
    // The stored name gets a "Print: " or "Neg: " prefix; snprintf cuts it to fit the name array.
    std::snprintf(t->name, sizeof t->name, t->is_print ? "Print: %s" : "Neg: %s", name);
    list[count++] = t;
}

// Reads one film type's keywords after its name; the type is stored whatever stopped it.
void read_film_type(film_type *t, const char *name, const char *path)
{
    char token[READER_TOKEN_SIZE];
    for (;;) {
        if (get_next_char(token, sizeof token) < 0)
            return;
        if (!std::strcmp(token, "end")) {
            // The word after "end" should repeat the begin name; a mismatch is only reported.
            if (get_next_char(token, sizeof token) < 0 || std::strcmp(token, name) != 0)
                report_message(MSG_ERROR, "end %s does not match begin %s \n", printable(token).c_str(),
                               printable(name).c_str());
            return;
        }
        if (!std::strcmp(token, "print_film")) {
            t->is_print = 1;
        } else if (!std::strcmp(token, "reversal_film")) {
            t->is_print = 1;
            t->is_reversal = 1;
        } else if (!std::strcmp(token, "color_curves")) {
            // Two curve types are read in a row: the x axis first, then the y axis.
            read_curve_type(&t->curve_x_type, path);
            read_curve_type(&t->curve_y_type, path);
            if (get_next_char(token, sizeof token) < 0)
                return;
            if (!std::strcmp(token, "rgb")) {
                const int n = read_rgb_curve_points(t, "end_color_curves");
                for (int c = 0; c < 3; c++)
                    t->curve_point_count[c] = n;
            } else if (!std::strcmp(token, "red")) {
                t->curve_point_count[0] = read_curve_points(t->curve_x[0], t->curve_y[0], "green");
                t->curve_point_count[1] = read_curve_points(t->curve_x[1], t->curve_y[1], "blue");
                t->curve_point_count[2] = read_curve_points(t->curve_x[2], t->curve_y[2], "end_color_curves");
            } else {
                report_message(MSG_ERROR, "in %s, first curve %s should be 'rgb' or 'red'", printable(path).c_str(),
                               printable(token).c_str());
            }
        } else if (!std::strcmp(token, "normal_gray_exposure")) {
            if (read_number(&t->normal_gray_exposure, "reading normal_gray_exposure") != 0)
                return;
        } else if (!std::strcmp(token, "grain")) {
            if (get_next_char(token, sizeof token) < 0)
                return;
            // Either "[ r g b ]" with one value per channel, or a single number used for all three
            // channels.
            if (!std::strcmp(token, "[")) {
                float v = 0;
                for (int c = 0; c < 3; c++) {
                    // A value that is not a number leaves the one read before it.
                    read_number(&v, "reading grain");
                    t->grain[c] = v;
                }
                if (get_next_char(token, sizeof token) < 0 || std::strcmp(token, "]") != 0) {
                    report_message(MSG_ERROR, "Missing ] after grain");
                    return;
                }
            } else {
                float v;
                if (!parse_number_token(token, &v)) {
                    report_message(MSG_ERROR, "Expected number after grain, got %s", printable(token).c_str());
                    return;
                }
                t->grain[0] = t->grain[1] = t->grain[2] = v;
            }
        } else if (!std::strcmp(token, "exposure_compensation")) {
            for (int c = 0; c < 3; c++) {
                float v;
                if (read_number(&v, "reading exposure_compensation") != 0)
                    break;
                // Values are base-10 logarithms of the factor. For example, 0.3 gives about 1.995.
                // A non-number ends the list, and later channels keep their earlier factors.
                t->exposure_compensation[c] = powf(10.0f, v);
            }
        } else {
            report_message(MSG_ERROR, "film type %s: got '%s' expected: gamma, grain_amp, or grain_blur",
                           printable(name).c_str(), printable(token).c_str());
            return;
        }
    }
}

}  // namespace

void load_film_types_from_path(const char *path)
{
    // negative_count doubles as the loaded flag. The "None" entries are added before the file is
    // opened, so a second call returns here even when the file was missing.
    if (library_state.negative_count > 0)
        return;
    film_type *neg = new_film_type();
    copy_text(neg->name, sizeof neg->name, "Neg Film: None");
    library_state.negative_film_types[library_state.negative_count++] = neg;
    film_type *print = new_film_type();
    copy_text(print->name, sizeof print->name, "Print Film: None");
    print->is_print = 1;
    library_state.print_film_types[library_state.print_count++] = print;

    // A missing file leaves the lists with their "None" entries only.
    FILE *f = open_library(path, "Can't open file %s\n", "Error opening filmtypes file:");
    if (!f)
        return;
    {
        reader_source_guard guard;
        close_reading_source();
        open_reading_from_file(f);
        try {
            while (skip_to_token("begin") == 0) {
                char name[READER_TOKEN_SIZE] = "";
                // The type's name is the token after "begin"; it is empty at end of input.
                get_next_char(name, sizeof name);
                film_type *t = new_film_type();
                // t is not in a list yet, so an exception while reading must free it here.
                try {
                    read_film_type(t, name, path);
                } catch (...) {
                    std::free(t);
                    throw;
                }
                store_film_type(t, name);
            }
        } catch (...) {
            close_library(f);
            throw;
        }
        // A count below 2 means the list holds only its "None" entry.
        if (library_state.negative_count < 2)
            report_message(MSG_ERROR, "No negative film types found in %s.\n", printable(path).c_str());
        if (library_state.print_count < 2)
            report_message(MSG_ERROR, "No print film types found in %s.\n", printable(path).c_str());
    }
    close_library(f);
}

void load_film_types_from_file()
{
    if (library_state.negative_count > 0)
        return;
    load_film_types_from_path(config_path("q_filmtypes.text").c_str());
}

film_type *const *negative_film_types(int *count)
{
    load_film_types_from_file();
    if (count)
        *count = library_state.negative_count;
    return library_state.negative_film_types;
}

film_type *const *print_film_types(int *count)
{
    load_film_types_from_file();
    if (count)
        *count = library_state.print_count;
    return library_state.print_film_types;
}

// ---- teardown and entry names -----------------------------------------------------------------

namespace {

// The four cached pop-up lists point into the records' name arrays, so they are dropped whenever
// either library's records are freed.
void free_name_lists()
{
    for (int k = 0; k < 4; k++) {
        std::free(library_state.library_entry_names[k]);
        library_state.library_entry_names[k] = nullptr;
        library_state.library_entry_counts[k] = 0;
    }
}

// Walks every slot, not just `count`. It clears the loaded flag so that the next lookup reads the
// file again.
void free_defs(lens_flare_def **defs, int32_t *count, int32_t *loaded)
{
    for (int i = 0; i < LENS_FLARE_MAX_DEFS; i++) {
        if (defs[i])
            free_lens_flare(defs[i]);
        defs[i] = nullptr;
    }
    *count = 0;
    *loaded = 0;
}

}  // namespace

void free_flare_libraries()
{
    free_defs(library_state.lens_flare_defs, &library_state.lens_flare_count, &library_state.lens_flares_loaded);
    free_defs(library_state.glare_defs, &library_state.glare_count, &library_state.glares_loaded);
    free_name_lists();
}

void free_film_types()
{
    for (int i = 0; i < FILM_LIST_SLOTS; i++) {
        std::free(library_state.negative_film_types[i]);
        std::free(library_state.print_film_types[i]);
        library_state.negative_film_types[i] = library_state.print_film_types[i] = nullptr;
    }
    // Zero counts make the next film-type lookup load the file again.
    library_state.negative_count = library_state.print_count = 0;
    free_name_lists();
}

void free_definition_libraries()
{
    free_flare_libraries();
    free_film_types();
}

// Returns the number of names for kinds 0 to 3; any other kind gives 0 and null names. Each kind's
// list is built once, on its first request, and loading its library if needed. The list stays
// cached until a teardown.
int get_library_entry_names(int kind, const char *const **names)
{
    if (kind < 0 || kind > 3) {
        if (names)
            *names = nullptr;
        return 0;
    }
    if (!library_state.library_entry_names[kind]) {
        int count = 0;
        const char **list = nullptr;
        // A generic lambda, so it takes both lens_flare_def and film_type records, reading only
        // each record's name.
        auto fill = [&](auto *const *records, int n) {
            // The allocation is never empty, even for an empty library, so a zero-entry list is
            // cached too and not rebuilt on every call.
            list = static_cast<const char **>(zalloc_or_abort((size_t)n + 1, sizeof(char *)));
            for (int i = 0; i < n; i++)
                list[i] = records[i]->name;
            count = n;
        };
        switch (kind) {
        case LIBRARY_LENS_FLARES: {
            int n;
            lens_flare_def *const *d = lens_flare_library(&n);
            fill(d, n);
            break;
        }
        case LIBRARY_GLARES: {
            int n;
            lens_flare_def *const *d = glare_library(&n);
            fill(d, n);
            break;
        }
        case LIBRARY_NEGATIVE_FILMS: {
            int n;
            film_type *const *t = negative_film_types(&n);
            fill(t, n);
            break;
        }
        // Every kind other than the three named above takes the print-film names.
        default: {
            int n;
            film_type *const *t = print_film_types(&n);
            fill(t, n);
            break;
        }
        }
        library_state.library_entry_names[kind] = list;
        library_state.library_entry_counts[kind] = count;
    }
    if (names)
        *names = library_state.library_entry_names[kind];
    return library_state.library_entry_counts[kind];
}
