#pragma once

// Pool controls beyond the fork contract: the banding rule as a pure function, byte-sized
// shares, and the switches tests use to run the pool with a chosen number of slots.

#include <cstddef>
#include <cstdint>

// The share of slot index of n for total items (the rule work_share applies during a fork).
void work_share_rule(int total, int index, int n, int *start, int *count);

int parallel_run_in_progress();
// Nonzero when the settings allow forks and the pool could be started.
int multiprocessing_enabled();

// Time the pool's threads have spent spinning for hand-offs (waiting for a fork or for its
// workers) since the process started, summed over the threads; benchmarks leave it out of the
// work they time (a spinning thread keeps its processor unless another thread wants it).
uint64_t pool_spin_nanoseconds();

// Tests: use n slots instead of the counted processors; only before the pool starts (else 0).
int override_processor_count(int n);
// Tests: the start of worker slot `slot` fails (0 for none); takes effect at the next start.
void fail_worker_start_at(int slot);
// Tests: ends the worker threads so that the pool can be started again.
void stop_worker_pool();
