#include "test_support.h"

namespace {
message_recorder *active_recorder;

int record_message(int level, const char *text)
{
    if (active_recorder)
        active_recorder->messages.push_back({level, text});
    return 0;
}
}  // namespace

message_recorder::message_recorder()
{
    active_recorder = this;
    previous = set_message_handler(record_message);
}

message_recorder::~message_recorder()
{
    set_message_handler(previous);
    active_recorder = nullptr;
}

std::string message_recorder::all() const
{
    std::string s;
    for (auto &m : messages)
        s += std::to_string(m.level) + ": " + m.text + "\n";
    return s;
}

bool message_recorder::contains(const std::string &text) const
{
    for (auto &m : messages)
        if (m.text == text)
            return true;
    return false;
}
