#pragma once

// Wall-clock time for the engine's timers (error-log bursts, abort polling). Tests install their
// own clock instead of sleeping.

typedef double (*platform_clock_fn)();

// Seconds since the epoch, with at least millisecond precision.
double platform_now_seconds();

// Installs a clock (null restores the system clock) and returns the previous one.
platform_clock_fn set_platform_clock(platform_clock_fn clock);
