#pragma once

// Shared by the light tests: library text written to a temporary file and a lens-flare library
// installed from text.

#include <string>
#include <vector>

#include "support/message_recorder.h"

struct lens_flare_def;

// A file holding `text` in a fresh temporary folder, removed with the object.
struct temp_text_file {
    std::string dir, path;
    explicit temp_text_file(const std::string &text, const std::string &name = "library.text");
    ~temp_text_file();
};

// Frees the libraries, then reads `text` as the lens-flare library (loaded, as on first use).
int install_lens_flares(const std::string &text);
