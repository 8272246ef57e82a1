#pragma once

// Shared fixtures of the runtime tests: a temporary configuration directory and registry for the
// whole test program, a recording UI sink and a settable clock (messages and files: support/).

#include <string>
#include <vector>

#include "support/files.h"
#include "support/message_recorder.h"

// The test program's temporary folder and the configuration directory inside it.
const std::string &test_root_dir();
const std::string &test_config_dir();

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
