/*
 * Escapes outside text byte by byte for a terminal; print_printable formats a printf line into a
 * string, then writes it escaped in the message form.
 */
#include "platform/printable.h"

#include <cstdarg>

std::string printable(std::string_view text, printable_form form)
{
    static const char hex[] = "0123456789abcdef";
    const bool message = form == printable_form::message;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' && !message) {
            out += "\\\\";
        } else if ((u < 0x20 || u >= 0x7f) && !(message && (c == '\n' || c == '\t'))) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string printable(const char *text, printable_form form)
{
    return printable(std::string_view(text ? text : ""), form);
}

void print_printable(std::FILE *to, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Measuring pass only; the copy feeds the writing pass, since args is spent here.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    std::fputs(printable(text, printable_form::message).c_str(), to);
}
