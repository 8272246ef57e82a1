// Fuzzes the tokenizer and the settings reader with arbitrary text: every token, quoted string
// and settings value must be read within its bounds, whatever the bytes.

#include "runtime/reader.h"
#include "runtime/settings.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int silent_handler(int, const char *)
{
    return 0;
}

void read_tokens(const std::string &text, int token_size)
{
    reader_source_guard guard;
    open_reading_from_string(text.c_str());
    std::string token((size_t)token_size, '\0');
    char quoted[READER_STRING_SIZE];
    int pushed = 0;
    while (get_next_char(token.data(), token_size) == 0) {
        if (token[0] == '"')
            read_string_1(quoted);
        // Push back now and then, as the definition reader does.
        if (!pushed && token[0] == '(') {
            unread_token(token.c_str());
            pushed = 1;
        } else {
            pushed = 0;
        }
    }
}

void read_settings(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen((void *)data, size, "rb");
    if (!f)
        return;
    reset_config_settings();
    {
        reader_source_guard guard;
        open_reading_from_file(f);
        read_config_entries();
    }
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // No registry and no configuration directory: messages go nowhere but the silent handler.
    setenv("QUORVANE_MACHINE_REGISTRY", "/nonexistent/registry.ini", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    set_message_handler(silent_handler);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text((const char *)data, size);  // the string source ends at the first NUL
    try {
        read_tokens(text, READER_TOKEN_SIZE);
        read_tokens(text, 8);
        read_settings(data, size);
        parse_force_pixel_aspect_ratio(text.c_str());
    } catch (const QuorvaneAbortException &) {
        // An abort is a handled failure; the fuzzer looks for crashes and overruns.
    }
    return 0;
}
