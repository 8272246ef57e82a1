/*
 * Tokenizes text from one shared record, reading_from_info, whose source is a string or an open
 * FILE. read_char is the only place that pulls bytes, and it answers end once the source is
 * exhausted or a reading has failed. get_next_char groups bytes into tokens split by blanks, makes
 * each delimiter a token of its own and drops "//" comments. put_back_char and unread_token push
 * back a character or one whole token, which the next read sees first; reader_source_guard
 * restores the source around a nested reading.
 */
#include "runtime/reader.h"

#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

#include <cstring>

// The 1 here is allow_slash_comments: "//" comments are on from the start.
constinit reading_from_info_record reading_from_info = {nullptr, 0, 0, nullptr, 0, {}, 1, nullptr, 0, nullptr, 0};

namespace {

enum { END_OF_INPUT = -1 };

bool is_blank(int c)
{
    // NUL bytes of a file count as blanks, so they never cut a token short.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0;
}

bool is_delimiter(int c)
{
    return c == '"' || c == '(' || c == ')' || c == '=' || c == '[' || c == ']';
}

// Bytes come back as 0..255, so a 0xFF byte is never taken for END_OF_INPUT; a failed reading or a
// string position outside 0..size reads as end.
int read_char()
{
    reading_from_info_record &r = reading_from_info;
    if (r.reading_failed)
        return END_OF_INPUT;
    if (r.reading_from_string) {
        if (r.reading_from_position >= r.reading_from_size || r.reading_from_position < 0)
            return END_OF_INPUT;
        return (unsigned char)r.reading_from_string[r.reading_from_position++];
    }
    if (r.reading_from_file_ptr) {
        int c = std::fgetc(r.reading_from_file_ptr);
        return c == EOF ? END_OF_INPUT : c;
    }
    report_message(MSG_ERROR, "get_next_char: need reading_from_file_ptr or reading_from_string.");
    raise_abort(ABORT_USAGE);
}

void skip_to_line_end()
{
    int c;
    do
        c = read_char();
    while (c != END_OF_INPUT && c != '\n');
}

void fail_reading(int size, const char *start)
{
    // From here read_char answers end until set_source clears the flag. The message shows size -
    // 1, the longest token that fits, and the partial token's first 20 characters, escaped.
    reading_from_info.reading_failed = 1;
    report_message(MSG_ERROR, "get_next_char: token longer than %d characters: %s...", size - 1,
                   printable(std::string_view(start).substr(0, 20)).c_str());
}

// A new source starts at its beginning, with the failure of an earlier one forgotten.
void set_source(const char *text, int32_t size, FILE *file)
{
    reading_from_info_record &r = reading_from_info;
    r.reading_from_string = text;
    r.reading_from_position = 0;
    r.reading_from_size = size;
    r.reading_from_file_ptr = file;
    r.reading_failed = 0;
}

} // namespace

void open_reading_from_string(const char *text)
{
    if (!text) {
        report_message(MSG_ERROR, "open_reading_from_string: received a NULL string! \n");
        return;
    }
    size_t length = std::strlen(text);
    // Lengths past the int32_t range are clipped to 0x7fffffff; characters beyond that read as end
    // of input.
    set_source(text, length > 0x7fffffff ? 0x7fffffff : (int32_t)length, nullptr);
}

void open_reading_from_file(FILE *file)
{
    set_source(nullptr, 0, file);
}

void close_reading_source()
{
    // have_unread_token is left as is, so a token pushed back before closing is still returned by
    // the next get_next_char.
    set_source(nullptr, 0, nullptr);
}

int get_next_char(char *token, int size)
{
    reading_from_info_record &r = reading_from_info;
    if (!token || size < 2) {
        report_message(MSG_ERROR, "get_next_char: no room for a token.");
        if (token && size > 0)
            token[0] = '\0';
        return -1;
    }
    token[0] = '\0';
    for (;;) {
        if (r.have_unread_token) {
            // A pushed-back token wins over the source and is cut to size - 1 characters if the
            // buffer is smaller.
            std::snprintf(token, (size_t)size, "%s", r.unread_token_buffer);
            r.have_unread_token = 0;
            return 0;
        }
        int c;
        do
            c = read_char();
        while (c != END_OF_INPUT && is_blank(c));
        if (c == END_OF_INPUT)
            return -1;
        // Each delimiter is a one-character token even without blanks around it, so a=b reads as
        // a, =, b.
        if (is_delimiter(c)) {
            token[0] = (char)c;
            token[1] = '\0';
            return 0;
        }

        int n = 0;
        token[n++] = (char)c;
        bool restart = false;
        for (;;) {
            c = read_char();
            if (c == END_OF_INPUT || is_blank(c))
                break;
            if (is_delimiter(c)) {
                // A delimiter that ends a run is stepped back over, so the next call returns it as
                // its own token.
                put_back_char(c);
                break;
            }
            // A "//" inside the run starts a comment that runs to the end of the line.
            if (r.allow_slash_comments && token[n - 1] == '/' && c == '/') {
                // Drops the '/' already stored, so "ab//c" gives "ab". When that '/' was the whole
                // token, the outer loop reads on instead of returning an empty token.
                n -= 1;
                skip_to_line_end();
                if (n == 0)
                    restart = true;
                break;
            }
            // The buffer holds size - 1 characters, so with size 100 a 100th character overflows.
            // A "//" starting exactly there still counts as a comment; anything else fails the
            // reading, empties the token and returns -1.
            if (n >= size - 1) {
                if (r.allow_slash_comments && c == '/') {
                    int next = read_char();
                    if (next == '/') {
                        skip_to_line_end();
                        break;
                    }
                    if (next != END_OF_INPUT)
                        put_back_char(next);
                }
                token[n] = '\0';
                fail_reading(size, token);
                token[0] = '\0';
                return -1;
            }
            token[n++] = (char)c;
        }
        token[n] = '\0';
        if (!restart)
            return 0;
    }
}

void put_back_char(int c)
{
    reading_from_info_record &r = reading_from_info;
    if (c == END_OF_INPUT) {
        report_message(MSG_ERROR, "put_back_char: attempting to put back EOF!");
        return;
    }
    if (r.reading_from_file_ptr && !r.reading_from_string) {
        std::ungetc(c, r.reading_from_file_ptr);
        return;
    }
    // A string already at its start has nothing to step back over, so the position is left
    // unchanged.
    if (!r.reading_from_string || r.reading_from_position <= 0) {
        report_message(MSG_ERROR, "put_back_char: no room in string to put back.");
        return;
    }
    r.reading_from_position--;
    // The text may be constant data of the caller: a mismatch is reported, never written.
    unsigned char there = (unsigned char)r.reading_from_string[r.reading_from_position];
    if (there != (unsigned char)c)
        report_message(MSG_FATAL, "put_back_char: Putting back mismatched char: %c over %c!\n", c, there);
}

void unread_token(const char *token)
{
    reading_from_info_record &r = reading_from_info;
    if (r.have_unread_token) {
        report_message(MSG_ERROR, "unread_token: there is already an unread token!");
        raise_abort(ABORT_USAGE);
    }
    r.have_unread_token = 1;
    // A null token is held as an empty one; longer tokens are cut to 127 characters.
    std::snprintf(r.unread_token_buffer, sizeof r.unread_token_buffer, "%s", token ? token : "");
}

int read_string_1(char *buffer)
{
    int n = 0;
    for (;;) {
        int c = read_char();
        if (c == '"') {
            // A backslash followed by a quote becomes a literal quote in place of the backslash,
            // so a\"b" yields a"b.
            if (n > 0 && buffer[n - 1] == '\\') {
                buffer[n - 1] = '"';
                continue;
            }
            buffer[n] = '\0';
            return 0;
        }
        if (c == END_OF_INPUT) {
            buffer[n] = '\0';
            report_message(MSG_ERROR, "read_string_1: got eof before end of string.");
            return -1;
        }
        // At most 100 characters are kept before the terminator, which is why the buffer needs
        // READER_STRING_SIZE bytes; a 101st character before the closing quote fails with -1.
        if (n >= READER_STRING_MAX) {
            buffer[n] = '\0';
            report_message(MSG_ERROR, "read_string_1: string length > max_len.");
            return -1;
        }
        buffer[n++] = (char)c;
    }
}

int get_reading_from_position()
{
    reading_from_info_record &r = reading_from_info;
    if (r.reading_from_string)
        return r.reading_from_position;
    if (r.reading_from_file_ptr)
        return (int)std::ftell(r.reading_from_file_ptr);
    report_message(MSG_ERROR, "get_reading_from_position: need reading_from_file_ptr or reading_from_string.");
    raise_abort(ABORT_USAGE);
}

void set_reading_from_position(int position)
{
    reading_from_info_record &r = reading_from_info;
    if (r.reading_from_string) {
        // A string position is clamped to 0..size; a file position goes to fseek, counted from the
        // start.
        if (position < 0)
            position = 0;
        if (position > r.reading_from_size)
            position = r.reading_from_size;
        r.reading_from_position = position;
        return;
    }
    if (r.reading_from_file_ptr) {
        std::fseek(r.reading_from_file_ptr, position, SEEK_SET);
        return;
    }
    report_message(MSG_ERROR, "set_reading_from_position: need reading_from_file_ptr or reading_from_string.");
    raise_abort(ABORT_USAGE);
}

reader_source_guard::reader_source_guard()
    : saved_string(reading_from_info.reading_from_string),
      saved_position(reading_from_info.reading_from_position),
      saved_size(reading_from_info.reading_from_size),
      saved_file(reading_from_info.reading_from_file_ptr),
      saved_failed(reading_from_info.reading_failed)
{
}

reader_source_guard::~reader_source_guard()
{
    reading_from_info_record &r = reading_from_info;
    r.reading_from_string = saved_string;
    r.reading_from_position = saved_position;
    r.reading_from_size = saved_size;
    r.reading_from_file_ptr = saved_file;
    r.reading_failed = saved_failed;
    if (!saved_string && !saved_file)
        r.have_unread_token = 0;
}
