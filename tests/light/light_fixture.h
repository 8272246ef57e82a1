#pragma once

// Shared by the light tests: library text written to a temporary file, a message recorder and a
// lens-flare library installed from text.

#include <string>
#include <vector>

struct lens_flare_def;

// A file holding `text` in a fresh temporary folder, removed with the object.
struct temp_text_file {
    std::string dir, path;
    explicit temp_text_file(const std::string &text, const std::string &name = "library.text");
    ~temp_text_file();
};

// Records every message while it lives.
struct message_recorder {
    message_recorder();
    ~message_recorder();
    bool saw(const std::string &part) const;
    std::string all() const;
    std::vector<std::string> lines;
};

// Frees the libraries, then reads `text` as the lens-flare library (loaded, as on first use).
int install_lens_flares(const std::string &text);
