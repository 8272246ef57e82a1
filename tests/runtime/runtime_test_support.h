#pragma once

// Shared fixtures of the runtime tests: a temporary configuration directory and registry for the
// whole test program, a recording message handler, a recording UI sink and a settable clock.

#include <string>
#include <vector>

struct recorded_message {
    int level;
    std::string text;
};

// The test program's temporary folder and the configuration directory inside it.
const std::string &test_root_dir();
const std::string &test_config_dir();

std::string read_whole_file(const std::string &path);
void write_whole_file(const std::string &path, const std::string &text);

// Installs a handler that records messages for its lifetime.
class message_recorder {
public:
    message_recorder();
    ~message_recorder();
    std::vector<recorded_message> messages() const;
    bool saw(int level, const std::string &part) const;
    void clear();
};

struct recorded_box {
    std::string caption;
    std::string text;
    int milliseconds;
};

// Installs a UI sink that records debug lines, beeps and boxes for its lifetime.
class ui_recorder {
public:
    ui_recorder();
    ~ui_recorder();
    std::vector<std::string> debug_lines() const;
    std::vector<recorded_box> boxes() const;
    int beeps() const;
};

// Installs a clock that only moves when told to, for its lifetime.
class fake_clock {
public:
    explicit fake_clock(double start_seconds = 1.9e9);  // later clocks start later still
    ~fake_clock();
    void advance(double seconds);
    void set(double seconds);
};
