/*
 * Test helpers that write library text to a file in a fresh temporary folder and read it as the
 * lens-flare library into the shared library state, as if it had been loaded on first use.
 */
#include "light/light_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "nodes/common/definition_libraries.h"
#include "nodes/common/library_state.h"

temp_text_file::temp_text_file(const std::string &text, const std::string &name)
{
    std::string pattern = "/tmp/corvid-light-XXXXXX";
    dir = mkdtemp(pattern.data()) ? pattern : "/tmp";
    path = dir + "/" + name;
    std::ofstream(path) << text;
}

temp_text_file::~temp_text_file() { std::filesystem::remove_all(dir); }

int install_lens_flares(const std::string &text)
{
    reset_library_state();
    temp_text_file f(text);
    library_state.lens_flare_count = load_lens_flares_from_file(f.path.c_str(), library_state.lens_flare_defs, 1);
    library_state.lens_flares_loaded = 1;
    return library_state.lens_flare_count;
}
