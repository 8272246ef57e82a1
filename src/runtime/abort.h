#pragma once

#include <cstddef>

// The engine's one exception type; the host-command dispatch maps its code to a host error.
struct QuorvaneAbortException {
    int code;
};

enum : int {
    ABORT_USAGE = 1,           // a usage or data error, reported just before
    ABORT_OUT_OF_MEMORY = -100,
    ABORT_CANCEL = 100,        // becomes the host's cancel error
    ABORT_WORKER_OFFSET = 10000,
};

[[noreturn]] void raise_abort(int code);
// Reports a non-empty text at level 8, then raises code 1.
[[noreturn]] void report_fatal(const char *text);

int check_abort();
int ae_check_abort();
void reset_abort_poll();

// Checked allocation: null only for a request of zero bytes; otherwise reports the out-of-memory
// message at level 8 and raises code -100.
void *alloc_or_abort(size_t size);

// Reports the out-of-memory message for a request of the given size at level 8, raises -100.
[[noreturn]] void raise_out_of_memory(size_t bytes);

// Zero-filled checked allocation of count elements; an overflowing product is out of memory.
void *zalloc_or_abort(size_t count, size_t size);

// Test hook: the nth checked allocation from now on (1 = the next one, on any thread) fails as
// if memory ran out; 0 disarms it. Off, it costs each allocation one relaxed atomic load.
void fail_nth_checked_allocation(long n);
// True while an armed failure has not happened yet.
bool checked_allocation_failure_pending();

// The host's answer to its last abort poll (cleared by the render driver).
int get_host_abort_code();
void set_host_abort_code(int code);
// The sticky abort flag, for loops that read it directly.
int abort_requested();
