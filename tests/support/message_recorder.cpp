/*
 * Routes engine messages into the most recently constructed message_recorder. Each recorder makes
 * itself the active one and installs record_into_active as the handler, saving the previous
 * recorder and handler; its destructor restores both, so recorders must be destroyed in reverse
 * order of creation. One mutex guards the active pointer and all stored messages, so messages may
 * arrive from other threads.
 */
#include "support/message_recorder.h"

#include <mutex>

namespace {

std::mutex record_mutex;
message_recorder *active_recorder;

int drop_message(int, const char *) { return 0; }

}  // namespace

int record_into_active(int level, const char *text)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    // Messages arriving with no active recorder are dropped; a null text is stored as empty.
    if (active_recorder)
        active_recorder->messages_.push_back({level, text ? text : ""});
    return 0;
}

message_recorder::message_recorder()
{
    {
        std::lock_guard<std::mutex> lock(record_mutex);
        previous_recorder_ = active_recorder;
        active_recorder = this;
    }
    // The handler is swapped outside the lock because record_into_active takes the same lock.
    previous_handler_ = set_message_handler(record_into_active);
}

message_recorder::~message_recorder()
{
    set_message_handler(previous_handler_);
    std::lock_guard<std::mutex> lock(record_mutex);
    active_recorder = previous_recorder_;
}

std::vector<recorded_message> message_recorder::messages() const
{
    std::lock_guard<std::mutex> lock(record_mutex);
    // Returns a copy taken under the lock; the search helpers below scan that copy without holding
    // the lock.
    return messages_;
}

std::vector<std::string> message_recorder::texts() const
{
    std::vector<std::string> t;
    for (const recorded_message &m : messages())
        t.push_back(m.text);
    return t;
}

size_t message_recorder::size() const
{
    std::lock_guard<std::mutex> lock(record_mutex);
    return messages_.size();
}

bool message_recorder::saw(int level, const std::string &part) const
{
    for (const recorded_message &m : messages())
        if (m.level == level && m.text.find(part) != std::string::npos)
            return true;
    return false;
}

bool message_recorder::contains(const std::string &part) const
{
    return count_containing(part) > 0;
}

bool message_recorder::has(const std::string &text) const
{
    for (const recorded_message &m : messages())
        if (m.text == text)
            return true;
    return false;
}

int message_recorder::count_containing(const std::string &part) const
{
    int n = 0;
    for (const recorded_message &m : messages())
        if (m.text.find(part) != std::string::npos)
            ++n;
    return n;
}

std::string message_recorder::last() const
{
    std::lock_guard<std::mutex> lock(record_mutex);
    return messages_.empty() ? std::string() : messages_.back().text;
}

std::string message_recorder::all() const
{
    std::string s;
    for (const recorded_message &m : messages())
        s += std::to_string(m.level) + ": " + m.text + "\n";
    return s;
}

void message_recorder::clear()
{
    std::lock_guard<std::mutex> lock(record_mutex);
    messages_.clear();
}

// Installs a handler that discards everything; a live recorder's destructor later restores the
// handler it saved.
void silence_messages() { set_message_handler(drop_message); }
