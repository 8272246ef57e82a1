#pragma once

// The one reader every text parser of the engine goes through: a string or an open file as
// the source, one pushed-back token, "//" comments and quoted strings. Main thread only, one
// reading at a time.

#include <cstdint>
#include <cstdio>

#include "runtime/error_log.h"

enum {
    READER_TOKEN_SIZE = 100,     // the definition reader's token buffers (99 characters)
    READER_STRING_SIZE = 101,    // a quoted string: 100 characters and the terminator
    READER_STRING_MAX = 100,
    UNREAD_TOKEN_SIZE = 128,
};

struct reading_from_info_record {
    // The text being read; the reader never writes into it.
    const char *reading_from_string;
    int32_t reading_from_position;
    int32_t reading_from_size;
    FILE *reading_from_file_ptr;
    uint8_t have_unread_token;
    char unread_token_buffer[UNREAD_TOKEN_SIZE];
    int32_t allow_slash_comments;
    char **all_defs_table;
    int32_t all_defs_table_length;
    const char *all_defs_table_base;
    // Set when a token did not fit its buffer: the source then reads as ended until a new
    // source is opened, so the reading fails instead of going on mid-token.
    uint8_t reading_failed;
};

extern reading_from_info_record reading_from_info;

// Makes the text the source (null: reported at level 8, nothing changes).
void open_reading_from_string(const char *text);
// Makes an open file the source (the caller opens and closes it).
void open_reading_from_file(FILE *file);
// Clears the source fields; the pushed-back token stays.
void close_reading_source();

// The next token into the caller's buffer of `size` bytes. 0 with a token; -1 at end of input
// (empty token) or when the token does not fit (reported at level 8; the reading fails).
int get_next_char(char *token, int size = READER_TOKEN_SIZE);
// Steps the source back over the character c just read.
void put_back_char(int c);
// Pushes one token back; a second push before it is read again aborts with code 1.
void unread_token(const char *token);
// The body of a quoted string after its opening quote, into READER_STRING_SIZE bytes.
int read_string_1(char *buffer);

int get_reading_from_position();
void set_reading_from_position(int position);

// Saves the four source fields and restores them when the scope ends, also through an abort,
// so a failed reading never leaves its source behind. When the saved state had no source (a
// top-level reading), a pushed-back token left over is dropped too. The complaints of the
// reading go to the error log together when it ends.
class reader_source_guard {
public:
    reader_source_guard();
    ~reader_source_guard();
    reader_source_guard(const reader_source_guard &) = delete;
    reader_source_guard &operator=(const reader_source_guard &) = delete;

private:
    const char *saved_string;
    int32_t saved_position;
    int32_t saved_size;
    FILE *saved_file;
    uint8_t saved_failed;
    error_log_hold hold;
};
