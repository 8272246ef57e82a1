#pragma once

// The worker pool: one slot per processor (at most 64); a job runs on every slot at once and
// takes its band of the work through work_share.

enum { MAX_WORKER_SLOTS = 64 };

typedef void (*fork_job)();

void ensure_engine_threads();
// Runs the job on all slots; re-raises a worker's abort code + 10000 after every slot finished.
void Q_fork(fork_job job);
void get_processor_info(int *index, int *count);
int get_worker_index();
void work_share(int total, int *start, int *count);
int count_processors();
// True while a fork is running.
int fork_in_progress();
// Marks that no fork is running; the render drivers call it after node preparation and after
// a render so a flag left by an interrupted job never makes the next one band its items.
void clear_fork_in_progress();
