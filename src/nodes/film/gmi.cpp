// The GMI stamp container: a 16-byte file header, then images of a 13-byte header and their data,
// raw or run-length coded, until the end of the file. Every size in it comes from a file, so each
// image is checked against the stamp limits before anything is allocated, and run-length data
// must decode to exactly width x height samples.

#include <cstring>
#include <vector>

#include "nodes/film/stamps.h"
#include "platform/regular_file.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/runtime_state.h"

namespace {

// The bytes are little-endian, so p[0] is the low byte: 0x34 then 0x12 gives 0x1234, and le32
// joins two such halves with the second one high.
uint32_t le16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

// Reads the 16-byte file header. Returns 0 when it starts with the GMIF magic and byte 4 is 0 or
// 1, -1 on a short read, -2 on a bad magic and -3 on a higher byte 4. The other header bytes are
// read but not checked.
int check_gmi_header(std::FILE *f)
{
    uint8_t h[16];
    if (std::fread(h, 1, sizeof h, f) != sizeof h)
        return -1;
    if (std::memcmp(h, "GMIF", 4) != 0)
        return -2;
    if (h[4] > 1)
        return -3;
    return 0;
}

// Fills out with exactly samples bytes or returns false. Coding 0 is raw, and its size must equal
// samples. Any other coding is run-length: the first byte is the escape, every other byte is a
// literal, and escape, count, value writes count copies of value. Example: data FF FF 05 07 09 has
// escape FF and decodes to five 7s and then one 9, six samples.
bool decode_gmi_data(int coding, const uint8_t *data, size_t size, uint8_t *out, size_t samples)
{
    if (coding == 0) {
        if (size != samples)
            return false;
        std::memcpy(out, data, samples);
        return true;
    }
    // Empty run-length data decodes only to an empty image.
    if (size == 0)
        return samples == 0;
    const uint8_t escape = data[0];
    size_t at = 1, done = 0;
    while (at < size) {
        if (data[at] != escape) {
            if (done >= samples)
                return false;
            out[done++] = data[at++];
            continue;
        }
        // A run needs escape, count and value, so an escape in the last one or two bytes fails.
        if (size - at < 3)
            return false;
        const size_t n = data[at + 1];
        const uint8_t v = data[at + 2];
        at += 3;
        // The bound is written as samples - done so it cannot wrap, because done never exceeds
        // samples here.
        if (n > samples - done)
            return false;
        std::memset(out + done, v, n);
        done += n;
    }
    // Data that ends before samples are filled also fails.
    return done == samples;
}

// Reads images until end of file and writes them into c.stamps from index c.count onward. Returns
// how many were added and leaves c.count itself alone. A header error returns 0 before any image
// is read.
uint32_t load_stamps_from_gmi_stream(std::FILE *f, const char *name, stamp_collection &c)
{
    switch (check_gmi_header(f)) {
    case -1:
        report_message(MSG_ERROR, "GMI file format error: EOF in header.");
        return 0;
    case -2:
        report_message(MSG_ERROR, "GMI file format error: bad magic number.");
        return 0;
    case -3:
        report_message(MSG_ERROR, "GMI file format error: future file format.");
        return 0;
    default:
        break;
    }
    uint32_t added = 0;
    std::vector<uint8_t> data, samples;
    for (;;) {
        // The limit counts the stamps already in the collection, and reaching it keeps the images
        // added so far.
        if (c.count + added >= MAX_STAMPS) {
            report_message(MSG_WARNING, "Too many stamps in load_stamps_from_gmi(%s=%d) -- ignoring extras\n",
                           printable(name).c_str(), (int)added);
            return added;
        }
        uint8_t h[13];
        const size_t got = std::fread(h, 1, sizeof h, f);
        // End of file exactly at an image boundary is the normal end of the loop.
        if (got == 0)
            break;
        if (got != sizeof h) {
            report_message(MSG_ERROR, "GMI file format error: EOF in image header.");
            // Images read before a partial header are not counted: clear what they filled.
            for (uint32_t i = 0; i < added; i++) {
                c.sample_bytes -= c.stamps[c.count + i].pixels.size() * sizeof(int16_t);
                c.stamps[c.count + i] = stamp{};
            }
            return 0;
        }
        const int coding = h[0];
        const uint32_t w = le16(h + 1), ht = le16(h + 3), xres = le16(h + 5), yres = le16(h + 7);
        const uint32_t size = le32(h + 9);
        // The size from the file is checked before data is resized, so no larger buffer is ever
        // allocated.
        if (size > GMI_MAX_DATA_BYTES) {
            report_message(MSG_ERROR,
                           "GMI file %s: image data of %u bytes is too large; the rest of the file is skipped.",
                           printable(name).c_str(), size);
            return added;
        }
        data.resize(size);
        if (size > 0 && std::fread(data.data(), 1, size, f) != size) {
            report_message(MSG_ERROR, "GMI file format error: EOF in image data");
            return added;
        }
        // Other codings are skipped only after their data has been read, which leaves the stream
        // at the next image header.
        if (coding != 0 && coding != 1)
            continue;
        stamp &s = c.stamps[c.count + added];
        s = stamp{};
        // When the size is outside the limits, the slot is reset and added does not advance, so
        // the next image reuses the same slot.
        if (!allocate_stamp_pyramid(s, w, ht)) {
            report_message(MSG_ERROR,
                           "GMI file %s: image %u of %u x %u is outside the stamp size limits and is skipped.",
                           printable(name).c_str(), added, w, ht);
            s = stamp{};
            continue;
        }
        const size_t n = (size_t)w * ht;
        // The bytes charged here are given back through c.sample_bytes when the decode below
        // fails.
        if (!charge_stamp_bytes(c, n * sizeof(int16_t))) {
            report_message(MSG_WARNING,
                           "GMI file %s: image %u of %u x %u is over the stamp memory budget of %s and is skipped.",
                           printable(name).c_str(), added, w, ht, printable(c.name).c_str());
            s = stamp{};
            continue;
        }
        samples.resize(n);
        if (!decode_gmi_data(coding, data.data(), data.size(), samples.data(), n)) {
            report_message(MSG_ERROR, "GMI file %s: image %u does not hold %u x %u samples and is skipped.",
                           printable(name).c_str(), added, w, ht);
            c.sample_bytes -= n * sizeof(int16_t);
            s = stamp{};
            continue;
        }
        for (size_t k = 0; k < n; k++)
            s.pixels[k] = stamp_sample(samples[k]);
        // A resolution of 0 gives no scale.
        s.x_scale = xres ? 100.0f / (float)xres : 1.0f;
        s.y_scale = yres ? 100.0f / (float)yres : 1.0f;
        // has_pixels is set only after the samples and scales are in place.
        s.has_pixels = 1;
        added++;
    }
    return added;
}

// Wraps the stream reader and keeps the open-file count raised for the whole read. A failed close
// is reported but does not change the returned count.
uint32_t load_stamps_from_gmi(const char *path, stamp_collection &c)
{
    // Only a regular file: a FIFO in a stamp folder would block the render for ever.
    regular_open_failure why = regular_open_failure::none;
    int err = 0;
    std::FILE *f = fopen_regular_file(path, "rb", &why, &err);
    if (!f) {
        report_message(MSG_ERROR, "Can't open stamp file %s: %s", printable(path).c_str(),
                       regular_open_reason(why, err).c_str());
        return 0;
    }
    runtime_state.open_file_count++;
    const uint32_t added = load_stamps_from_gmi_stream(f, path, c);
    runtime_state.open_file_count--;
    if (std::fclose(f) != 0) {
        report_message(MSG_ERROR, "Close file failed.");
        std::perror("Reason");
    }
    return added;
}
