#pragma once

// Every engine-wide variable of the runtime services, in one record. Values that worker threads
// touch are atomics; the error log is written under its mutex.

#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/tables_record.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct runtime_globals {
    // Messages.
    std::atomic<message_handler> handler{console_message_handler};
    std::atomic<int> plugin_handler_install_pending{1};
    // Messages of level 8 and 9 reported since the engine was loaded, shown or not; never reset,
    // so a host compares two readings.
    std::atomic<uint64_t> error_message_count{};
    // Messages the plug-in handler held back (too many, or from a worker during a fork); never
    // reset, read the same way.
    std::atomic<uint64_t> unshown_message_count{};
    // Messages of any level reported since the engine was loaded; read the same way.
    std::atomic<uint64_t> message_count{};
    // Of those held back, the ones the error log did not take either; read the same way.
    std::atomic<uint64_t> lost_message_count{};

    // Error log: the burst counter is read without the lock by the plug-in handler.
    std::mutex error_log_mutex;
    std::atomic<int> burst_count{};
    double previous_message_time{};  // seconds; under error_log_mutex
    // Holds open on the log (its lines are written together when the last ends); under
    // error_log_mutex.
    int error_log_hold_depth{};
    // Lines appended since the engine was loaded, and the numbers of the latest ones the log did
    // not take before their handler had said whether it held their message back (0 free); under
    // error_log_mutex.
    uint64_t appended_line_count{};
    uint64_t lost_lines[256]{};
    unsigned lost_line_next{};
    // The files that took this engine's lines, oldest first, each known wherever another program
    // moves it by its device and inode and by the last bytes this engine wrote into it, at the
    // place they went (a file made anew at a freed inode does not hold them there): the numbers of
    // the first and last line it took, and how many of those were of held-back messages. A file
    // found at neither the log's nor the backup's name is dropped when room is needed; under
    // error_log_mutex.
    struct error_log_file {
        uint64_t device{}, inode{};
        uint64_t end{};        // where the last bytes written end
        uint64_t tail_hash{};  // of those bytes, up to ERROR_LOG_TAIL_BYTES
        unsigned tail_length{};
        uint64_t first_line{}, last_line{};
        uint64_t unshown{};
    };
    error_log_file log_files[4]{};
    unsigned log_file_count{};

    // Abort polling.
    std::atomic<int> sticky_abort{};
    std::atomic<int> host_abort_code{};
    double poll_time_base{};   // seconds less 920000000, 0 until the first render
    double last_poll_time{};   // seconds since the time base

    // Worker pool.
    std::atomic<unsigned long> slot_thread_id[MAX_WORKER_SLOTS]{};  // pthread ids, 0 none
    // The hand-off: a fork raises the generation once for every worker (one broadcast), and
    // each worker counts itself off the slots still running.
    // Each on a cache line of its own: workers watch the one while they count off the other.
    alignas(64) std::atomic<uint32_t> fork_generation{};
    alignas(64) std::atomic<int> slots_running{};
    // Time each slot's thread has spent spinning for hand-offs, a cache line per slot.
    struct alignas(64) spin_counter {
        std::atomic<uint64_t> value{};
    };
    spin_counter spin_ns[MAX_WORKER_SLOTS];
    std::atomic<int> slot_count{};          // slots that take part in a fork (1 + started workers)
    std::atomic<fork_job> current_job{};
    std::atomic<int> stored_abort_code{};
    std::atomic<int> forked{};
    std::atomic<int> parallel_run{};
    std::atomic<int> engine_threads_started{};
    std::atomic<unsigned long> engine_threads_starter{};  // thread starting the pool, 0 none
    std::atomic<int> multiprocessing_ok{1};
    std::atomic<int> processor_count{};     // 0 until first counted
    int processor_count_override{};         // tests: slots to use instead of the counted ones
    int fail_thread_start_at{};             // tests: the worker slot whose start fails (0 none)
    std::mutex pool_mutex;

    // Start-up.
    engine_tables tables{};
    std::atomic<int> tables_done{};
    int random_table_done{};
    int luts_loaded{};
    int event_seen{};
    int cpu_features_done{};
    uint32_t cpu_edx{};
    int lightning_point_budget{};
    int lightning_point_count{};
    const void *source_images[4]{};  // source images 1 to 4 of the current render
    int source_image_kinds[4]{};

    // Diagnostic report.
    unsigned char* report_buffer{};
    size_t report_capacity{};
    size_t report_length{};
    int report_key{};
    int report_pending = 1;  // cleared once the report of the process has been written
    int open_file_count{};
};

extern constinit runtime_globals runtime_state;
