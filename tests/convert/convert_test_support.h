#pragma once

// Shared fixtures of the conversion tests: a temporary configuration directory for the whole
// program, a recording message handler, the current instance record and the pool size.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Globals;

const std::string &convert_test_dir();
void write_text_file(const std::string &path, const std::string &text);

// Records every message for its lifetime.
class message_log {
public:
    message_log();
    ~message_log();
    std::vector<std::string> texts() const;
    int count_containing(const std::string &part) const;
    void clear();
};

// A zeroed Globals record installed as the current instance for its lifetime.
class current_instance {
public:
    current_instance();
    ~current_instance();
    Globals *operator->() { return g; }
    Globals *get() { return g; }

private:
    Globals *g;
    Globals *previous;
};

// Restarts the worker pool with n slots.
void use_worker_count(int n);

// A fresh conversion state with the block path switched as asked and identity-free tables.
void reset_for_test(bool block_path);

// The runtime's permutation table (built once for the program).
const int32_t *test_noise_perm();
