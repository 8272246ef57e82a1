// Custom effects in the settings file: read by name or by position into the current Globals,
// the fallback definition, and the quick list of names and inputs behind the exports.

#include "genotype/custom_effects.h"
#include "genotype/definition_reader.h"
#include "genotype/genotype_state.h"
#include "runtime/reader.h"
#include "runtime/settings.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/config_dir.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/registry_values.h"
#include "runtime/tables.h"
#include "platform/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE *open_definitions(const char *path, regular_open_failure *failure = nullptr, int *error_out = nullptr)
{
    // Only a regular file: a FIFO in its place would block the reading for ever.
    regular_open_failure why = regular_open_failure::none;
    int error = 0;
    FILE *f = fopen_regular_file(path, "r", &why, &error);
    if (failure)
        *failure = why;
    if (error_out)
        *error_out = error;
    if (!f) {
        report_message(MSG_ERROR, "Open of %s failed: %s\n", printable(path ? path : "(null)").c_str(),
                       regular_open_reason(why, error).c_str());
        return nullptr;
    }
    grant_world_access(path);
    return f;
}

void close_definitions(FILE *f)
{
    if (std::fclose(f) != 0) {
        report_message(MSG_ERROR, "Close file failed.");
        std::perror("Reason");
    }
}

// Closes the definitions file when the reading ends, also through an abort.
struct definitions_file {
    regular_open_failure failure = regular_open_failure::none;  // set before f is opened
    int error = 0;
    FILE *f;
    explicit definitions_file(const char *path) : f(open_definitions(path, &failure, &error)) {}
    ~definitions_file()
    {
        if (f)
            close_definitions(f);
    }
    definitions_file(const definitions_file &) = delete;
    definitions_file &operator=(const definitions_file &) = delete;
};

// A form left open swallows every definition after it: the forms scan passes over them without
// a word. Said once the file has been read to its end; true when there is such a form.
bool report_open_form(std::FILE *f, const char *path)
{
    const definition_forms shape = scan_definition_forms(f);
    if (shape.open_form_line == 0)
        return false;
    report_message(MSG_ERROR, "The form begun on line %d of %s is still open at the end of the file.",
                   shape.open_form_line, printable(path ? path : "(null)").c_str());
    return true;
}

// Scans the forms of the file and reads the first that `wanted` (form name, position) accepts
// into *g (null when its reading fails). -1 when the file cannot be opened, 0 when no form is
// accepted, 1 when one is. When none is, or its reading fails, a form left open is reported.
template <class Match> int read_form_from_file(const char *path, Match wanted, genotype **g)
{
    *g = nullptr;
    definitions_file file(path);
    if (!file.f)
        return -1;
    int found = 0;
    {
        reader_source_guard guard;
        open_reading_from_file(file.f);
        char form[READER_TOKEN_SIZE];
        for (int k = 0; !found && find_next_form(form); k++)
            if (wanted(form, k)) {
                *g = read_genotype(form);
                found = 1;
            }
    }
    if (!*g)
        report_open_form(file.f, path);
    return found;
}

// The common start of the two readers: tables, settings, and the current first effect freed.
// The slot is emptied at once, so a failed reading leaves no pointer to the freed genotype.
Globals *start_custom_reading()
{
    ensure_tables_and_globals();
    read_config_file();
    Globals *gl = current_globals();
    if (gl && gl->genotypes[0]) {
        genotype *old = gl->genotypes[0];
        gl->genotypes[0] = nullptr;
        if (gl->effect_genotype == old)
            gl->effect_genotype = nullptr;
        free_genotype(old);
    }
    return gl;
}

void take_as_only_effect(Globals *gl, genotype *g)
{
    if (!gl)
        return;
    gl->genotypes[0] = g;
    gl->effect_genotype = g;
    gl->n_effects = 1;
    gl->selected_effect = 0;
}

// Names longer than the record's field are cut to fit it.
void copy_cut(char *dest, const char *src, size_t size)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dest, src, n);
    dest[n] = 0;
}

}  // namespace

const char *ordinal_suffix(int n)
{
    if (n <= 0)
        return "th";
    int r = n % 100 <= 20 ? n % 100 : n % 10;
    switch (r) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
    }
}

genotype *read_genotype_from_string(const char *text)
{
    reader_source_guard guard;
    open_reading_from_string(text);
    char name[READER_TOKEN_SIZE];
    if (!find_next_form(name)) {
        report_message(MSG_ERROR, "Eof reading genotype define from string.");
        return nullptr;
    }
    return read_genotype(name);
}

Globals *read_custom_effect_by_name(const char *path, const char *name)
{
    Globals *gl = start_custom_reading();
    genotype *g;
    auto named = [name](const char *form, int) { return std::strcmp(form, name) == 0; };
    if (read_form_from_file(path, named, &g) == 0)
        report_message(MSG_ERROR, "The effect named '%s' was not found in file %s.", printable(name).c_str(),
                       printable(path).c_str());
    if (!g) {
        report_message(MSG_ERROR, "Failed loading from %s.", printable(path ? path : "(null)").c_str());
        report_fatal("");
    }
    if (!gl) {
        free_genotype(g);
        return nullptr;
    }
    take_as_only_effect(gl, g);
    return gl;
}

genotype *read_custom_effect_by_index(int n, const char *path)
{
    Globals *gl = start_custom_reading();
    genotype *g;
    read_form_from_file(path, [n](const char *, int k) { return k == n; }, &g);
    if (!g) {
        report_message(MSG_WARNING,
                       "\nYou have tried to load the %d%s custom effect from\n%s,\nbut there are not that many "
                       "custom effects defined in that file.\nPerhaps there's a syntax error in the custom effect?\n",
                       n + 1, ordinal_suffix(n + 1), printable(path ? path : "(null)").c_str());
        g = read_genotype_from_string(NO_CUSTOM_DEFINITION);
    }
    if (gl && g) {
        take_as_only_effect(gl, g);
        gl->n_inputs = g->input_count;
    }
    return g;
}

int read_custom_genotype_infos(const char *path, custom_genotype_info **array, custom_list_status *status,
                               std::string *open_failure)
{
    *array = nullptr;
    definitions_file file(path);
    if (status)
        *status = file.failure == regular_open_failure::not_regular ? custom_list_status::not_a_file
                  : file.f == nullptr                               ? custom_list_status::not_opened
                                                                    : custom_list_status::complete;
    if (open_failure)
        *open_failure = file.f ? "" : regular_open_reason(file.failure, file.error);
    if (!file.f)
        return 0;
    custom_genotype_info *list = nullptr;
    int count = 0;
    bool faulty = false;
    {
        reader_source_guard guard;
        open_reading_from_file(file.f);
        char name[READER_TOKEN_SIZE];
        char tok[READER_TOKEN_SIZE];
        bool more = find_next_form(name);
        while (more) {
            custom_genotype_info *grown = static_cast<custom_genotype_info *>(
                std::realloc(list, sizeof(custom_genotype_info) * size_t(count + 1)));
            if (!grown) {
                std::free(list);
                raise_out_of_memory(sizeof(custom_genotype_info) * size_t(count + 1));
            }
            list = grown;
            custom_genotype_info *rec = &list[count];
            std::memset(rec, 0, sizeof *rec);
            copy_cut(rec->name, name, sizeof rec->name);
            if (get_next_char(tok) < 0) {
                report_message(MSG_ERROR, "%s expected %s, but got eof", "", "(");
                report_message(MSG_ERROR, "Error while reading custom plug-in %s \n", printable(name).c_str());
                faulty = true;
                break;
            }
            if (std::strcmp(tok, "(") != 0) {
                report_message(MSG_ERROR, "%s expected '%s', but got '%s'", "", "(", printable(tok).c_str());
                report_message(MSG_ERROR, "Error while reading custom plug-in %s \n", printable(name).c_str());
                faulty = true;
                break;
            }
            bool failed = false;
            for (int k = 0; k < 4; k++) {
                if (get_next_char(tok) < 0) {
                    report_message(MSG_ERROR, "Eof while reading custom plug-in %s \n", printable(name).c_str());
                    failed = true;
                    break;
                }
                if (std::strcmp(tok, ")") == 0)
                    break;
                copy_cut(rec->inputs[rec->ninputs++], tok, sizeof rec->inputs[0]);
            }
            if (failed) {
                faulty = true;
                break;
            }
            count++;
            more = find_next_form(name);
        }
        // A token the reader refused ends the file early, as an end of file would.
        if (reading_from_info.reading_failed)
            faulty = true;
    }
    if (report_open_form(file.f, path))
        faulty = true;
    if (count == 0) {
        std::free(list);
        list = nullptr;
    }
    if (faulty && status)
        *status = custom_list_status::faulty;
    *array = list;
    return count;
}

namespace {

bool is_blank_char(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0;
}

}  // namespace

definition_forms scan_definition_forms(std::FILE *f)
{
    definition_forms out;
    std::rewind(f);
    int line = 1, depth = 0;
    // Where the scan stands in "( define NAME": after the parenthesis, after the keyword too.
    enum { NOTHING, OPENED, KEYWORD } state = NOTHING;
    int form_line = 0;
    std::string token;        // the word being read, kept to the reader's token size
    bool in_token = false;
    char last = 0;            // the word's last character
    auto end_token = [&] {
        if (!in_token)
            return;
        in_token = false;
        if (state == KEYWORD)
            out.forms.push_back({token, form_line});
        state = state == OPENED && (token == "define" || token == "def_effect") ? KEYWORD : NOTHING;
        token.clear();
    };
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        if (c == '\n')
            line++;
        if (is_blank_char(c)) {
            end_token();
            continue;
        }
        // "//" within a word ends the word before it and starts a comment to the end of the line.
        if (c == '/' && in_token && last == '/') {
            token.pop_back();
            if (token.empty())
                in_token = false;
            else
                end_token();
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            if (c == '\n')
                line++;
            continue;
        }
        const bool delimiter = c == '"' || c == '(' || c == ')' || c == '=' || c == '[' || c == ']';
        if (!delimiter) {
            if (token.size() < READER_TOKEN_SIZE - 1)
                token += (char)c;
            in_token = true;
            last = (char)c;
            continue;
        }
        end_token();
        state = NOTHING;
        if (c == '(') {
            if (depth++ == 0)
                out.open_form_line = line;
            state = OPENED;
            form_line = line;
        } else if (c == ')') {
            if (depth > 0 && --depth == 0)
                out.open_form_line = 0;
        } else if (c == '"') {
            // A quoted string as the reader takes it: a backslash before a quote keeps it open.
            bool escaped = false;
            while ((c = std::fgetc(f)) != EOF && (c != '"' || escaped)) {
                if (c == '\n')
                    line++;
                escaped = c == '\\';
            }
        }
    }
    end_token();
    if (depth == 0)
        out.open_form_line = 0;
    return out;
}

bool scan_definition_file(const char *path, definition_forms &out)
{
    std::FILE *f = fopen_regular_file(path, "r");
    if (!f)
        return false;
    out = scan_definition_forms(f);
    std::fclose(f);
    return true;
}

namespace {

void fill_custom_cache()
{
    if (genotype_state.custom_count >= 0)
        return;
    const char *path = get_config_file_path();
    custom_genotype_info *list = nullptr;
    custom_list_status status = custom_list_status::not_opened;
    std::string open_failure;
    int count = read_custom_genotype_infos(path, &list, &status, &open_failure);
    genotype_state.custom_infos = list;
    genotype_state.custom_count = count;
    genotype_state.custom_status = status;
    genotype_state.custom_open_failure = open_failure;
}

}  // namespace

const custom_genotype_info *get_custom_genotype_info_cached(int n)
{
    fill_custom_cache();
    if (n < 0 || n >= genotype_state.custom_count)
        return nullptr;
    return &genotype_state.custom_infos[n];
}

custom_list_status custom_genotype_infos_status()
{
    return genotype_state.custom_status;
}

std::string custom_genotype_infos_open_failure() { return genotype_state.custom_open_failure; }

void free_custom_genotype_cache()
{
    std::free(genotype_state.custom_infos);
    genotype_state.custom_infos = nullptr;
    genotype_state.custom_count = -1;
}

// The exports: no engine exception may cross into a caller that is not C++.

CORVID_EXPORT const custom_genotype_info *get_custom_genotype_info_n(int n)
{
    try {
        return get_custom_genotype_info_cached(n);
    } catch (const QuorvaneAbortException &) {
        return nullptr;
    }
}

CORVID_EXPORT int get_custom_genotype_infos(const char *path, custom_genotype_info **array)
{
    if (!array)
        return 0;
    try {
        return read_custom_genotype_infos(path, array);
    } catch (const QuorvaneAbortException &) {
        *array = nullptr;
        return 0;
    }
}

CORVID_EXPORT int maybe_get_custom_genotype_infos()
{
    try {
        fill_custom_cache();
    } catch (const QuorvaneAbortException &) {
        return 0;
    }
    return genotype_state.custom_count > 0 ? genotype_state.custom_count : 0;
}

CORVID_EXPORT void free_custom_genotype_infos()
{
    free_custom_genotype_cache();
}
