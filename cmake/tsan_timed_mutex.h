// Forced into every C++ file of the ThreadSanitizer build (CORVID_TSAN). libstdc++ waits on a
// timed mutex with pthread_mutex_clocklock when the C library has it, and the sanitizer of the
// clang in use does not intercept that call: it misses the lock, then reports the unlock as one
// of an unlocked mutex and every access under the engine mutex as a race. Without this macro the
// library waits with pthread_mutex_timedlock against the system clock, which it does intercept.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
