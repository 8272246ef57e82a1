/*
 * Decides once per process, through the compiler's CPU builtins, whether the AVX2 and the AVX-512
 * VBMI loop variants can run. A relaxed atomic switch can turn both off at run time.
 */
#include "runtime/wide_vectors.h"

#include <atomic>

namespace {

bool processor_has_avx2()
{
#if defined(CORVID_WIDE_VECTORS)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processor_has_vbmi()
{
#if defined(CORVID_WIDE_VECTORS)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

std::atomic<bool> switched_off{false};

}  // namespace

bool wide_vectors()
{
    // Function-local static, so the processor is queried on the first call only.
    static const bool available = processor_has_avx2();
    return available && !switched_off.load(std::memory_order_relaxed);
}

bool byte_table_vectors()
{
    static const bool available = processor_has_vbmi();
    return available && wide_vectors();
}

void set_wide_vectors(bool on)
{
    switched_off.store(!on, std::memory_order_relaxed);
}
