#pragma once

// Shared fixtures of the conversion tests: a temporary configuration directory for the whole
// program and the current instance record (messages, files and the pool: support/).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Globals;

#include "support/engine_setup.h"
#include "support/files.h"
#include "support/host_buffer.h"
#include "support/message_recorder.h"

const std::string &convert_test_dir();

// A zeroed Globals record installed as the current instance for its lifetime.
class current_instance {
public:
    current_instance();
    ~current_instance();
    Globals *operator->() { return g; }
    Globals *get() { return g; }

private:
    Globals *g;
    Globals *previous;
};

// A fresh conversion state with the block path switched as asked and identity-free tables.
void reset_for_test(bool block_path);

// The runtime's permutation table (built once for the program).
const int32_t *test_noise_perm();

// A writer (element count or plane count, destination type) that refuses alpha modes, with its
// refusal as shown for mode 4.
struct writer_refusal {
    int count;
    int ptype;
    const char *text;
};

// Runs write(buffer, count, mode, lut, unpremultiply) for every destination type with writers,
// counts 1 to 4, modes 0 to 4, lut 0 and 1 and, when asked, unpremultiply 0 and 1, with values
// of 2048 (alpha 4095) and identity output tables. A writer listed in refusals takes mode 1,
// and for counts other than 4 also modes 2 and 3 (two-element values carry their own alpha);
// any other mode gets exactly its refusal, once, and leaves the buffer alone. Writers not
// listed take every mode. An accepted mode writes pixel 1's red as 2048 encoded, silently.
void check_alpha_mode_acceptance(
    const writer_refusal *refusals, size_t refusal_count, bool unpremultiply_variants,
    const std::function<void(host_buffer &, int count, int mode, int lut, int unpremultiply)> &write);
