#pragma once

// The 256-bit variants of the hot per-pixel loops. Each such loop is compiled twice, for the
// baseline instruction set and under CORVID_WIDE (AVX2), from the same source or to the same
// results; the caller picks one per call with wide_vectors(), an ordinary test of a value set
// once (no ifunc: a sanitizer instruments its resolver before the library is relocated).

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define CORVID_WIDE_VECTORS 1
#define CORVID_WIDE __attribute__((target("avx2")))
// A loop body that must be compiled into its wide caller, not called at the baseline.
#define CORVID_INLINE_BODY inline __attribute__((always_inline))
#else
#define CORVID_INLINE_BODY inline
#endif

// True when the processor runs AVX2 and the wide loops are not switched off.
bool wide_vectors();
// True when wide_vectors() is and the processor also looks up bytes in 256-entry tables in
// 512-bit vectors (AVX-512 VBMI): rows of 8-bit samples mapped through per-slot tables.
bool byte_table_vectors();
// Switches the wide loops off (or back on where the processor has them), so that tests can
// compare both variants; host thread, outside a fork.
void set_wide_vectors(bool on);
