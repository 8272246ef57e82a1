#include "runtime/mp_memory.h"

#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"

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

void forked_mp_memcpy()
{
    runtime_globals &rt = runtime_state;
    size_t start = 0, count = 0;
    work_share_size(rt.mp_bytes, &start, &count);
    if (count)
        std::memcpy(rt.mp_dest + start, rt.mp_src + start, count);
}

void forked_mp_memset()
{
    runtime_globals &rt = runtime_state;
    size_t start = 0, count = 0;
    work_share_size(rt.mp_bytes, &start, &count);
    if (count)
        std::memset(rt.mp_dest + start, rt.mp_value, count);
}

} // namespace

void mp_memcpy(void *dest, const void *src, size_t bytes)
{
    require_address(dest, "mp_memcpy: internal error, NULL dest!");
    require_address(src, "mp_memcpy: internal error, NULL source!");
    if (bytes < MP_MEMCPY_THRESHOLD) {
        std::memcpy(dest, src, bytes);
        return;
    }
    runtime_globals &rt = runtime_state;
    rt.mp_dest = (unsigned char *)dest;
    rt.mp_src = (const unsigned char *)src;
    rt.mp_bytes = bytes;
    Q_fork(forked_mp_memcpy);
}

void mp_memset(void *dest, int value, size_t bytes)
{
    if (bytes == 0)
        return;
    require_address(dest, "mp_memset: internal error, NULL dest!");
    if (bytes < MP_MEMSET_THRESHOLD) {
        std::memset(dest, value, bytes);
        return;
    }
    runtime_globals &rt = runtime_state;
    rt.mp_dest = (unsigned char *)dest;
    rt.mp_bytes = bytes;
    rt.mp_value = value;
    Q_fork(forked_mp_memset);
}

