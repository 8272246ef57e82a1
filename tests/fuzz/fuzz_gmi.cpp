// Fuzzes the GMI stamp reader with arbitrary bytes: every header, size and run-length stream must
// be read within its bounds, and a bad image skipped, whatever the file holds.

#include <cstdint>
#include <cstdio>
#include <string>

#include "nodes/film/stamps.h"
#include "runtime/messages.h"

namespace {

int silent_handler(int, const char *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    set_message_handler(silent_handler);
    std::string bytes((const char *)data, size);
    stamp_collection c;
    c.stamps.resize(2 * MAX_STAMPS);
    if (std::FILE *f = fmemopen(bytes.data(), bytes.size() ? bytes.size() : 1, "rb")) {
        if (bytes.empty())
            std::fgetc(f);   // an empty stream: fmemopen needs one byte of buffer
        const uint32_t added = load_stamps_from_gmi_stream(f, "fuzz.gmi", c);
        std::fclose(f);
        for (uint32_t i = 0; i < added; i++) {
            stamp &s = c.stamps[i];
            build_stamp_levels(s);
            make_transposed_stamp(s, c.stamps[MAX_STAMPS + i]);
            build_stamp_levels(c.stamps[MAX_STAMPS + i]);
        }
    }
    return 0;
}
