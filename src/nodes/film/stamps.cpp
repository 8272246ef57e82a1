// Stamp collections: the folder listing, the pyramid of reduced copies and the transposed twins,
// made level by level as draws first need them.

#include "nodes/film/stamps.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nodes/film/film_state.h"
#include "runtime/config_dir.h"
#include "runtime/messages.h"
#include "platform/printable.h"

namespace {

bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The suffix test is byte-wise, so only lower-case ".jpg" and ".jpeg" count.
bool is_jpeg_name(const std::string &s) { return ends_with(s, ".jpg") || ends_with(s, ".jpeg"); }

// The pyramid's side lengths along one axis: w0, (w0 + 1) >> 1, ... while at least 2, at most 10.
uint32_t level_count(uint32_t side)
{
    uint32_t n = 0;
    for (uint32_t w = side; w >= 2 && n < STAMP_MAX_LEVELS; w = (w + 1) >> 1)
        n++;
    return n;
}

// Halves a w x h level along x into out ((w + 1) >> 1 wide).
void halve_x(const int16_t *in, uint32_t w, uint32_t h, int16_t *out)
{
    const uint32_t ow = (w + 1) >> 1;
    for (uint32_t y = 0; y < h; y++) {
        const int16_t *r = in + (size_t)y * w;
        int16_t *o = out + (size_t)y * ow;
        for (uint32_t k = 0; k < ow; k++)
            o[k] = (int16_t)(2 * k + 1 < w ? (r[2 * k] + r[2 * k + 1]) >> 1 : r[2 * k] >> 1);
    }
}

// Halves a w x h level along y into out ((h + 1) >> 1 rows).
void halve_y(const int16_t *in, uint32_t w, uint32_t h, int16_t *out)
{
    const uint32_t oh = (h + 1) >> 1;
    for (uint32_t k = 0; k < oh; k++) {
        const int16_t *a = in + (size_t)(2 * k) * w;
        int16_t *o = out + (size_t)k * w;
        if (2 * k + 1 < h) {
            const int16_t *b = a + w;
            for (uint32_t x = 0; x < w; x++)
                o[x] = (int16_t)((a[x] + b[x]) >> 1);
        } else {
            for (uint32_t x = 0; x < w; x++)
                o[x] = (int16_t)(a[x] >> 1);
        }
    }
}

// The names the folder holds that may be stamps, sorted byte-wise. Every name is listed before
// the cut at MAX_STAMPS so the kept set does not depend on the listing's order.
std::vector<std::string> list_stamp_files(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (!d) {
        report_message(MSG_WARNING, "Can't open directory %s: error %d\n", printable(folder).c_str(), errno);
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first to tell
        // them apart.
        errno = 0;
        const dirent *e = readdir(d);
        if (!e) {
            if (errno != 0)
                report_message(MSG_WARNING, "Error reading directory %s: error %d\n", printable(folder).c_str(), errno);
            break;
        }
        // The suffix is tested on the full path, and every entry shares the folder prefix, so
        // sorting full paths orders them by name.
        std::string full = folder + "/" + e->d_name;
        if (is_jpeg_name(full) || ends_with(full, ".gmi"))
            names.push_back(std::move(full));
    }
    closedir(d);
    // std::string compares as unsigned bytes.
    std::sort(names.begin(), names.end());
    if (names.size() > MAX_STAMPS) {
        // One warning is reported for each name past the cut.
        for (size_t i = MAX_STAMPS; i < names.size(); i++)
            report_message(MSG_WARNING, "Too many stamps in list_stamp_file(%s=%d) -- ignoring extras\n",
                           printable(names[i]).c_str(), (int)MAX_STAMPS);
        names.resize(MAX_STAMPS);
    }
    return names;
}

// Sets the size and the pyramid's level sizes; no samples.
bool size_stamp_pyramid(stamp &s, uint32_t width, uint32_t height)
{
    // A refused size leaves the stamp's fields unchanged.
    if (!stamp_size_allowed(width, height))
        return false;
    s.width = width;
    s.height = height;
    // Clearing all slots stops sizes left from an earlier, larger pyramid from lingering past
    // x_levels and y_levels.
    std::memset(s.levels, 0, sizeof s.levels);
    // A side below 2 keeps both axes at one level. Otherwise, for example, 5 x 3 gives x_levels 3
    // (5, 3, 2) and y_levels 2 (3, 2), and levels[i][j] pairs the i-th width with the j-th height.
    if (width < 2 || height < 2) {
        s.x_levels = s.y_levels = 1;
    } else {
        s.x_levels = level_count(width);
        s.y_levels = level_count(height);
    }
    uint32_t h = height;
    for (uint32_t j = 0; j < s.y_levels; j++, h = (h + 1) >> 1) {
        uint32_t w = width;
        for (uint32_t i = 0; i < s.x_levels; i++, w = (w + 1) >> 1)
            s.levels[i][j] = {w, h};
    }
    // Samples are dropped so that a resized stamp never keeps pixels of another size.
    s.pixels.clear();
    s.reduced.clear();
    s.transpose_of = nullptr;
    return true;
}

}  // namespace

bool charge_stamp_bytes(stamp_collection &c, size_t bytes)
{
    // The test subtracts from the budget rather than adding to sample_bytes, so it cannot overflow
    // while sample_bytes stays within the budget, which only a successful charge raises.
    if (bytes > STAMP_COLLECTION_BUDGET - c.sample_bytes)
        return false;
    c.sample_bytes += bytes;
    return true;
}

bool allocate_stamp_pyramid(stamp &s, uint32_t width, uint32_t height)
{
    if (!size_stamp_pyramid(s, width, height))
        return false;
    s.pixels.assign((size_t)width * height, 0);
    return true;
}

bool prepare_stamp_level(stamp_collection *c, stamp &s, uint32_t i, uint32_t j)
{
    if (i >= s.x_levels || j >= s.y_levels)
        return false;
    // Returns at once for a level that already has samples, so repeated calls charge and build
    // nothing twice.
    if (s.level_samples(i, j))
        return true;
    const stamp_level &out = s.levels[i][j];
    const size_t n = (size_t)out.width * out.height;
    if (i == 0 && j == 0) {
        // Only a twin makes its level (0, 0) late: the transpose of its stamp's.
        const stamp *src = s.transpose_of;
        // Twin pixel (x, y) is source pixel (y, x); the source's width equals the twin's height.
        if (!src || src->pixels.size() != n || (c && !charge_stamp_bytes(*c, n * sizeof(int16_t))))
            return false;
        s.pixels.resize(n);
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++)
                s.pixels[(size_t)y * s.width + x] = src->pixels[(size_t)x * src->width + y];
        // Cleared so the transpose is made only once.
        s.transpose_of = nullptr;
        return true;
    }
    // Levels along x come from the one before on the same row; the first column halves along y.
    const uint32_t pi = i > 0 ? i - 1 : 0, pj = i > 0 ? j : j - 1;
    if (!prepare_stamp_level(c, s, pi, pj))
        return false;
    // A null collection means no budget is kept, as in build_stamp_levels.
    if (c && !charge_stamp_bytes(*c, n * sizeof(int16_t)))
        return false;
    // The 10 x 10 table of reduced levels is made on the first need and indexed i *
    // STAMP_MAX_LEVELS + j.
    if (s.reduced.empty())
        s.reduced.resize((size_t)STAMP_MAX_LEVELS * STAMP_MAX_LEVELS);
    std::vector<int16_t> &level = s.reduced[(size_t)i * STAMP_MAX_LEVELS + j];
    level.resize(n);
    const stamp_level &in = s.levels[pi][pj];
    if (i > 0)
        halve_x(s.level_samples(pi, pj), in.width, in.height, level.data());
    else
        halve_y(s.level_samples(pi, pj), in.width, in.height, level.data());
    return true;
}

void build_stamp_levels(stamp &s)
{
    // Results are ignored: with no budget, a level fails only when the stamp has no source
    // samples.
    for (uint32_t j = 0; j < s.y_levels; j++)
        for (uint32_t i = 0; i < s.x_levels; i++)
            prepare_stamp_level(nullptr, s, i, j);
}

void make_transposed_stamp(stamp &s, stamp &twin)
{
    twin.path.clear();
    // The twin's scales are swapped and its size_factor is shared, so draw_stamp can read its size
    // fields before any pixels are loaded.
    twin.x_scale = s.y_scale;
    twin.y_scale = s.x_scale;
    twin.size_factor = s.size_factor;
    twin.unusable = s.unusable;
    twin.transposed = nullptr;
    s.transposed = &twin;
    twin.pixels.clear();
    twin.reduced.clear();
    twin.transpose_of = nullptr;
    // A stamp without pixels, listed from its header only, gives its twin just the swapped size.
    if (!s.has_pixels) {
        twin.width = s.height;
        twin.height = s.width;
        return;
    }
    size_stamp_pyramid(twin, s.height, s.width);
    // The twin gets its level sizes now but no samples; prepare_stamp_level copies level (0, 0)
    // when it is first needed.
    twin.transpose_of = &s;
}

stamp_collection *load_stamp_collection_from(const char *name, const std::string &folder)
{
    // A collection found by name is returned whatever folder is passed.
    for (auto &c : film_state.collections)
        if (c->name == name)
            return c.get();
    auto owned = std::make_unique<stamp_collection>();
    stamp_collection &c = *owned;
    c.name = name;
    // The first count slots hold the stamps, and the twins follow at count + i.
    c.stamps.resize(2 * MAX_STAMPS);
    // The collection is registered before loading, so an empty or unreadable folder still yields a
    // collection that later calls find.
    film_state.collections.insert(film_state.collections.begin(), std::move(owned));

    for (const std::string &file : list_stamp_files(folder)) {
        if (c.count >= MAX_STAMPS)
            break;
        if (is_jpeg_name(file)) {
            stamp &s = c.stamps[c.count];
            if (load_stamp_jpeg(file.c_str(), s, true))
                c.count++;
            else
                s = stamp{};
        } else {
            c.count += load_stamps_from_gmi(file.c_str(), c);
        }
    }
    if (c.count > MAX_STAMPS) {
        report_message(MSG_ERROR, "load_stamp_collection(%s): too many stamps %d, max=%d (ignoring extras)\n",
                       printable(name).c_str(), (int)c.count, (int)MAX_STAMPS);
        c.count = MAX_STAMPS;
    }
    if (c.count > 0) {
        // Example: stamps of 100 x 50 and 300 x 150 give sums 150 and 450 and a mean_size of 300,
        // so their size_factors are 2 and about 0.667.
        double sum = 0;
        for (uint32_t i = 0; i < c.count; i++)
            sum += (double)c.stamps[i].width + c.stamps[i].height;
        c.mean_size = (float)(sum / c.count);
        for (uint32_t i = 0; i < c.count; i++)
            c.stamps[i].size_factor = c.mean_size / (float)(c.stamps[i].width + c.stamps[i].height);
    }
    // Twins are placed only after count is final, since their slots start at count.
    for (uint32_t i = 0; i < c.count; i++)
        make_transposed_stamp(c.stamps[i], c.stamps[c.count + i]);
    return &c;
}

stamp_collection *load_stamp_collection(const char *name)
{
    for (auto &c : film_state.collections)
        if (c->name == name)
            return c.get();
    const std::string stamps = config_dir_file("stamps");
    // With no configuration directory the folder is the empty string, which opendir reports as
    // unopenable.
    return load_stamp_collection_from(name, stamps.empty() ? "" : stamps + "/" + name);
}

// film_state owns the collections through unique_ptr, so clearing destroys them and every pointer
// returned earlier stops being valid.
void free_stamp_collections() { film_state.collections.clear(); }
