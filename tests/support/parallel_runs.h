#pragma once

// Runs that are processes of their own (a qhost render each), a few at once to keep a test short.

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Calls run(i) for every i below count, on `threads` threads; returns when all are done.
template <class Run>
void run_on_threads(size_t count, Run run, int threads = 4)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                run(i);
        });
    for (std::thread &t : workers)
        t.join();
}
