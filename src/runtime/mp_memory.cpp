/*
 * Copies and fills memory. Small requests run directly on the calling thread; larger ones run
 * inside Q_fork_call, where each_share asks work_share_size for the calling slot's byte range and
 * works on just that part.
 */
#include "runtime/mp_memory.h"

#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"

#include <algorithm>
#include <cstring>

namespace {

// A null address is an internal error of the caller: reported at level 9, then code 1.
void require_address(const void *address, const char *message)
{
    if (!address) {
        report_message(MSG_FATAL, "%s", message);
        raise_abort(ABORT_USAGE);
    }
}

// The calling slot's share of `bytes` (everything outside a fork).
template <class F>
void each_share(size_t bytes, F &&fn)
{
    size_t start = 0, count = 0;
    work_share_size(bytes, &start, &count);
    // A slot given no bytes skips the call.
    if (count)
        fn(start, count);
}

} // namespace

void mp_memcpy(void *dest, const void *src, size_t bytes)
{
    require_address(dest, "mp_memcpy: internal error, NULL dest!");
    require_address(src, "mp_memcpy: internal error, NULL source!");
    // E.g. 40959 bytes is one memcpy here, while 40960 bytes goes through the fork.
    if (bytes < MP_MEMCPY_THRESHOLD) {
        std::memcpy(dest, src, bytes);
        return;
    }
    auto *to = static_cast<unsigned char *>(dest);
    const auto *from = static_cast<const unsigned char *>(src);
    Q_fork_call([=] {
        each_share(bytes, [=](size_t start, size_t count) { std::memcpy(to + start, from + start, count); });
    });
}

void mp_memset(void *dest, int value, size_t bytes)
{
    // Returning before the null check lets a null dest with zero bytes through; mp_memcpy checks
    // its pointers even for zero bytes.
    if (bytes == 0)
        return;
    require_address(dest, "mp_memset: internal error, NULL dest!");
    if (bytes < MP_MEMSET_THRESHOLD) {
        std::memset(dest, value, bytes);
        return;
    }
    auto *to = static_cast<unsigned char *>(dest);
    Q_fork_call([=] {
        each_share(bytes, [=](size_t start, size_t count) { std::memset(to + start, value, count); });
    });
}

