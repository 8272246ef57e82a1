#pragma once

// Outside text made fit for a terminal: no byte of a name, a path or a definition may reach the
// terminal as a command (an escape sequence, a C1 control in its UTF-8 form, a carriage return
// that writes over the line). The engine, corvid and kestrel write every such text through here;
// qhost, which sees none of the engine's code, shows names by the same rule (qhost::terminal_text).
//
// An engine message escapes each name it shows where it is formatted, so that the message's own
// line breaks are told from a name's: the error log and a host get the names escaped too. The
// whole line is written to a terminal in the message form besides, which leaves them as they are.

#include <cstdio>
#include <string>
#include <string_view>

enum class printable_form {
    // A name, a path or a quoted line: control bytes, DEL and bytes from 0x80 up as \xNN, and the
    // backslash doubled, so that a name holding the text "\x1b" is told from one holding the byte.
    name,
    // A whole message line of the engine's: escaped as a name, save that its own line breaks and
    // tabs stay (a report of several lines) and its backslashes stay as they are (a registry key
    // names "Software\Brelmok\..."; the names in it were escaped where it was formatted). Plain
    // text comes out as it went in, and text already in this form or holding escaped names too.
    message,
};

std::string printable(std::string_view text, printable_form form = printable_form::name);
// The same for a C string; a null one shows as nothing. A message that shows a name (a
// definition's, a path) passes it through here where the message is formatted, so that the
// message's own line breaks stay and the name's cannot end a line of its own.
std::string printable(const char *text, printable_form form = printable_form::name);

// Formats as fprintf does and writes the line in the message form: the engine's own lines that
// go straight to a terminal (not through report_message) and name what a definition holds.
void print_printable(std::FILE *to, const char *format, ...) __attribute__((format(printf, 2, 3)));
