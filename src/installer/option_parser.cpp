/*
 * Scans argv one option letter per call and keeps its place between calls in the installer record:
 * option_index is the entry being read and option_char_offset the letter within it, so combined
 * letters such as "-ab" come back over two calls. get_option forwards to get_option_internal. That
 * function picks a mode from the option string's first character or POSIXLY_CORRECT. In permuting
 * mode, once an option entry is finished, it may reorder argv in place through permute_args. A
 * call that returns a letter, '?', ':' or 1 also leaves that value in option_letter, and setting
 * option_index to 0 starts a new scan.
 */
#include "installer/option_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/installer_globals.h"
#include "installer/plugin_copy.h"
#include "platform/printable.h"

namespace {

enum scan_mode { PERMUTING_MODE, STOPPING_MODE, IN_ORDER_MODE };

// Ranges of fewer than two entries are left alone; permute_args and the "--" rotation below can
// pass counts of 0.
void reverse_entries(char **first, int count)
{
    if (count >= 2)
        std::reverse(first, first + count);
}

// The option string's own prefix wins over the environment: a leading '+' or '-' picks the mode
// even when POSIXLY_CORRECT is set.
scan_mode get_scan_mode(const char *optstring)
{
    if (optstring[0] == '+')
        return STOPPING_MODE;
    if (optstring[0] == '-')
        return IN_ORDER_MODE;
    // Set to anything, the empty value included.
    return std::getenv("POSIXLY_CORRECT") ? STOPPING_MODE : PERMUTING_MODE;
}

// The program's name and an option letter as the messages show them (printable).
std::string program_name(char **argv) { return printable(argv[0] ? argv[0] : ""); }

} // namespace

bool is_option_or_end(const char *entry)
{
    return entry == nullptr || entry[0] == '-';
}

// Three reversals rotate the block. With a b -o v (2 non-options, 2 option entries), reversing the
// first 2 gives b a -o v, reversing all 4 gives v -o a b, and reversing the first 2 gives -o v a
// b.
void permute_args(char **block, int n_nonopts, int n_opts)
{
    reverse_entries(block, n_nonopts);
    reverse_entries(block, n_nonopts + n_opts);
    reverse_entries(block, n_opts);
}

int get_option_internal(int argc, char **argv, const char *optstring)
{
    installer_globals &g = installer;

    // Bad arguments are reported as an unknown option, and the scan position is left as it was.
    if (argc <= 0 || argv == nullptr || optstring == nullptr) {
        g.option_letter = '?';
        return '?';
    }
    // Index 0 means a fresh scan: argv[0] is the program's name, so scanning starts at entry 1,
    // letter 1.
    if (g.option_index == 0) {
        g.option_index = 1;
        g.option_char_offset = 1;
    }
    if (g.option_index >= argc || argv[g.option_index] == nullptr)
        return -1;
    // A "--" met here is consumed, leaving option_index on the first entry after it.
    if (std::strcmp(argv[g.option_index], "--") == 0) {
        g.option_index++;
        return -1;
    }

    const scan_mode mode = get_scan_mode(optstring);
    const char *letters = optstring;
    if (*letters == '+' || *letters == '-')
        letters++;

    const int start = g.option_index;
    int skipped = 0;
    // Non-options are only looked for at the start of an entry; a call that resumes inside
    // combined letters goes straight to the next letter.
    if (g.option_char_offset <= 1) {
        g.option_char_offset = 1;
        char *entry = argv[start];
        if (!is_option_or_end(entry)) {
            if (mode == IN_ORDER_MODE) {
                g.option_letter = 1;
                g.option_argument = entry;
                g.option_index++;
                return 1;
            }
            if (mode == STOPPING_MODE)
                return -1;
            // Permuting: moves over the run of non-options to the next option entry, counting them
            // in skipped.
            while (start + skipped < argc && !is_option_or_end(argv[start + skipped]))
                skipped++;
            g.option_index = start + skipped;
            // Only non-options remain, so option_index goes back to the first of them, where the
            // caller finds the operands.
            if (g.option_index >= argc || argv[g.option_index] == nullptr) {
                g.option_index = start;
                return -1;
            }
            // With non-options a b and then "--", reversing 2 gives b a --, and reversing 3 gives
            // -- a b. "--" thus moves in front, and option_index lands on a, just past it.
            if (std::strcmp(argv[g.option_index], "--") == 0) {
                reverse_entries(argv + start, skipped);
                reverse_entries(argv + start, skipped + 1);
                g.option_index = start + 1;
                return -1;
            }
        }
    }

    char *entry = argv[g.option_index];
    const size_t entry_length = std::strlen(entry);
    const size_t offset = static_cast<size_t>(g.option_char_offset);
    const char c = offset < entry_length ? entry[offset] : '\0';

    // A lone "-" holds no letter; searching the option string for its terminator would match
    // the string's own end. Count it as an unknown option and move past it.
    if (c == '\0') {
        g.option_index++;
        g.option_char_offset = 1;
        g.option_letter = '?';
        return '?';
    }

    const char *found = std::strchr(letters, c);
    if (found == nullptr) {
        if (g.option_report_errors)
            std::fprintf(stderr, "%s: invalid option -- `-%s'\n", program_name(argv).c_str(),
                         printable(std::string(1, c)).c_str());
        // An unknown letter inside combined letters leaves the rest of the entry for the next
        // call.
        if (entry[offset + 1] != '\0') {
            g.option_char_offset++;
        } else {
            g.option_index++;
            g.option_char_offset = 1;
        }
        g.option_letter = '?';
        return '?';
    }

    g.option_letter = static_cast<unsigned char>(*found);
    char *rest = entry + offset + 1;
    int consumed = 1;
    // A letter without ':' takes no argument. If more letters follow in the entry, the scan stays
    // inside it and no reordering happens yet.
    if (found[1] != ':') {
        g.option_argument = nullptr;
        if (*rest != '\0') {
            g.option_char_offset++;
            return g.option_letter;
        }
    } else if (found[2] == ':') {
        // An optional argument is only ever the rest of the same entry, after an optional '='
        // ("-o=val" or "-oval"); the next entry is never taken.
        if (*rest == '=')
            rest++;
        g.option_argument = *rest != '\0' ? rest : nullptr;
    } else {
        if (*rest == '=')
            rest++;
        if (*rest != '\0') {
            g.option_argument = rest;
        } else if (g.option_index + 1 < argc) {
            g.option_argument = argv[g.option_index + 1];
            consumed = 2;
        } else {
            if (g.option_report_errors) {
                std::fprintf(stderr, "%s: argument required for option `", program_name(argv).c_str());
                std::fprintf(stderr, "-%s'\n", printable(std::string(1, c)).c_str());
            }
            g.option_index++;
            g.option_char_offset = 1;
            g.option_letter = ':';
            return ':';
        }
    }

    // The entry (and its argument entry) is finished.
    g.option_char_offset = 1;
    // Once the entry is done, the consumed entries are rotated in front of the skipped
    // non-options. For "prog a b -x", start is 1 and skipped is 2, so argv becomes "prog -x a b"
    // and option_index 2 points at a.
    if (mode == PERMUTING_MODE && skipped > 0) {
        permute_args(argv + start, skipped, consumed);
        g.option_index = start + consumed;
    } else {
        g.option_index += consumed;
    }
    return g.option_letter;
}

// Same arguments and results as get_option_internal.
int get_option(int argc, char **argv, const char *optstring)
{
    return get_option_internal(argc, argv, optstring);
}
