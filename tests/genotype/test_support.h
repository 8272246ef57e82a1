#pragma once

// A message handler that records every message for the genotype tests.

#include "runtime/messages.h"

#include <string>
#include <vector>

struct recorded_message {
    int level;
    std::string text;
};

struct message_recorder {
    std::vector<recorded_message> messages;
    message_handler previous;

    message_recorder();
    ~message_recorder();
    std::string last() const { return messages.empty() ? std::string() : messages.back().text; }
    // Every text joined, one per line (for failure output).
    std::string all() const;
    bool contains(const std::string &text) const;
    void clear() { messages.clear(); }
};
