#pragma once

// Records every engine message while it lives: installs a recording handler and, at the end,
// gives back the handler (and the recorder) that was there before. Safe from worker threads.

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/messages.h"

struct recorded_message {
    int level;
    std::string text;
};

class message_recorder {
public:
    message_recorder();
    ~message_recorder();
    message_recorder(const message_recorder &) = delete;
    message_recorder &operator=(const message_recorder &) = delete;

    std::vector<recorded_message> messages() const;
    std::vector<std::string> texts() const;
    size_t size() const;
    // A message of this level whose text holds the part.
    bool saw(int level, const std::string &part) const;
    // A message of any level whose text holds the part.
    bool contains(const std::string &part) const;
    // A message of any level with exactly this text.
    bool has(const std::string &text) const;
    int count_containing(const std::string &part) const;
    // The last text, empty when none.
    std::string last() const;
    // Every message as "level: text", one a line (for failure output).
    std::string all() const;
    void clear();

private:
    friend int record_into_active(int level, const char *text);
    std::vector<recorded_message> messages_;
    message_handler previous_handler_;
    message_recorder *previous_recorder_;
};

// A handler that drops every message (benchmarks).
void silence_messages();
