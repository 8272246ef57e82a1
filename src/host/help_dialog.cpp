// The about command and its help dialog: version line, settings summary, the plug-in's
// documentation and three buttons that open documentation pages or the maker's web site.
#include "host/help_dialog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "genotype/genotype.h"
#include "host/commands.h"
#include "host/params_setup.h"
#include "hostapi/entry.h"
#include "platform/printable.h"
#include "platform/registry.h"
#include "platform/spawn.h"
#include "runtime/config_dir.h"

namespace {

// Every dialog step goes through this presenter: the one installed in host_state, or the console
// one when none is set.
const help_presenter &presenter()
{
    return host_state.help_presenter ? *host_state.help_presenter : console_help_presenter;
}

// Prints every line of the model and the four buttons in one go, then answers OK.
// show_help_dialog's loop therefore ends after one pass and the corner is saved. Only the plug-in
// name and the button label pass through printable.
int console_run(help_dialog_model *m, void *)
{
    print_printable(stderr, "%s\n%s\n%s\n%s\n%s\n[%s] [Quorvane Plug-ins Intro] [Brelmok Web Site] [OK]\n",
                    m->title.c_str(), m->version_line.c_str(), m->summary_line.c_str(),
                    printable(m->plugin_name).c_str(), m->doc_text.c_str(), printable(m->more_help_label).c_str());
    return HELP_CMD_OK;
}

void console_front(void *) {}

// The console error box cannot be dismissed, so it only prints the caption and text to standard
// error and returns.
void console_error_box(const char *caption, const char *text, void *)
{
    print_printable(stderr, "%s: %s\n", caption, text);
}

// The result of open_with_desktop is passed back unchanged as the errno-style code that
// open_target expects, and the docs folder is the working directory.
int console_open(const char *path, const char *dir, void *) { return open_with_desktop(path, dir); }

// Drops underscores as well as spaces, so "Soft_Glow Pro" becomes "SoftGlowPro".
std::string without_blanks(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '_' && c != ' ')
            out += c;
    return out;
}

// The page's file name: the display name without blanks, and without path separators, so a
// plug-in name never reaches a file outside the docs folder.
std::string page_file_name(const std::string &display)
{
    std::string out;
    for (char c : without_blanks(display))
        if (c != '/' && c != '\\')
            out += c;
    return out;
}

// Both position functions read and write their two values under this user key.
std::string product_key()
{
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    return key;
}

// Saved corner: both values must lie within 0..10000, else both are deleted.
void check_saved_position(help_dialog_model *m)
{
    const std::string key = product_key();
    uint32_t x = 0, y = 0;
    // If either value cannot be read, the model keeps its 0,0 corner and nothing is deleted.
    if (registry_get_dword(REGISTRY_USER, key.c_str(), "help_dlg_x", &x) != 0 ||
        registry_get_dword(REGISTRY_USER, key.c_str(), "help_dlg_y", &y) != 0)
        return;
    // Reading the stored dwords as signed makes a value above 0x7FFFFFFF negative, so it fails the
    // range test like any other out-of-range value. For example, x=20000 and y=50 delete both
    // values.
    int32_t sx = (int32_t)x, sy = (int32_t)y;
    if (sx >= 0 && sx <= 10000 && sy >= 0 && sy <= 10000) {
        m->x = sx;
        m->y = sy;
        return;
    }
    registry_delete_value(REGISTRY_USER, key.c_str(), "help_dlg_x");
    registry_delete_value(REGISTRY_USER, key.c_str(), "help_dlg_y");
}

void save_position(const help_dialog_model *m)
{
    const std::string key = product_key();
    // A negative corner is stored as its unsigned bit pattern; check_saved_position reads it back
    // as negative and deletes it.
    registry_set_dword(REGISTRY_USER, key.c_str(), "help_dlg_x", (uint32_t)m->x);
    registry_set_dword(REGISTRY_USER, key.c_str(), "help_dlg_y", (uint32_t)m->y);
}

std::string docs_dir() { return config_dir_file("docs"); }

// The Windows version the pages were addressed for; "file://" addresses below 5.01.
std::string page_prefix()
{
    char text[129] = "";
    if (registry_get_string(REGISTRY_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion",
                            "CurrentVersion", text, sizeof text) != 0)
        text[0] = 0;
    double v = std::strtod(text, nullptr);
    return v < 5.01 ? "file://" : "";
}

// The shell-style code of a failed open.
int open_failure_code(int err, const char *target)
{
    std::string path = target;
    if (path.rfind("file://", 0) == 0)
        path = path.substr(7);
    // A missing absolute file gives 2 when its folder exists and 3 when the folder is missing too.
    // For example, a missing /d/x.html with /d present gives 2, and "/x.html" gives 2 because its
    // folder part is empty.
    if (!path.empty() && path[0] == '/') {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            std::string dir = path.substr(0, path.rfind('/'));
            return (dir.empty() || stat(dir.c_str(), &st) == 0) ? 2 : 3;
        }
    }
    // Any other errno falls to 31, the no-associated-application text.
    switch (err) {
    case EACCES:
    case EPERM:
        return 5;
    case ENOMEM:
        return 8;
    default:
        return 31;
    }
}

// Opens a page or address; shows the error box and returns 1 after a failure.
int open_target(const char *target)
{
    const help_presenter &p = presenter();
    std::string path = target;
    if (path.rfind("file://", 0) == 0)
        path = path.substr(7);
    int err = 0;
    struct stat st;
    // An empty target or a missing absolute file is reported as ENOENT without calling the
    // presenter. Relative paths and web addresses go straight to open.
    if (path.empty() || (path[0] == '/' && stat(path.c_str(), &st) != 0))
        err = ENOENT;
    else
        err = p.open ? p.open(target, docs_dir().c_str(), p.context) : ENOSYS;
    if (err == 0)
        return 0;
    std::string text = shell_error_text(open_failure_code(err, target), target);
    // The error text is built even when there is no error box to show it; either way the result is
    // 1.
    if (p.error_box)
        p.error_box("Error Loading File", text.c_str(), p.context);
    return 1;
}

}  // namespace

const help_presenter console_help_presenter = {console_run, console_front, console_error_box,
                                               console_open, nullptr};

// Codes without a case give an empty string.
std::string shell_error_text(int code, const char *path)
{
    const char *format = nullptr;
    switch (code) {
    case 0: format = "The operating system is out of memory or resources."; break;
    case 2: format = "The file %s was not found."; break;
    case 3: format = "The path %s was not found."; break;
    case 5: format = "The operating system denied access to %s."; break;
    case 8: format = "There was not enough memory to complete the operation."; break;
    case 11: format = "The .exe file is invalid (non-Win32\xC2\xAE .exe or error in .exe image)."; break;
    case 26: format = "A sharing violation occurred."; break;
    case 27: format = "The file name association for %s is incomplete or invalid."; break;
    case 28: format = "The DDE transaction could not be completed because the request timed out."; break;
    case 29: format = "The DDE transaction failed."; break;
    case 30:
        format = "The DDE transaction could not be completed because other DDE transactions were "
                 "being processed.";
        break;
    case 31:
        format = "There is no application associated with the file name extension for %s:\n"
                 "perhaps you need to install Adobe Acrobat?.";
        break;
    default: return "";
    }
    std::string text;
    // Only the first %s is replaced, by the path copied verbatim rather than used as a printf
    // format, so a '%' in a path is never interpreted. A null path leaves the gap empty. For
    // example, code 2 with "/d/x.html" gives "The file /d/x.html was not found."
    const char *at = std::strstr(format, "%s");
    // The texts for codes 0, 8, 11, 26 and 28 to 30 have no placeholder and are returned whole.
    if (!at)
        return format;
    text.assign(format, at - format);
    text += path ? path : "";
    text += at + 2;
    return text;
}

int open_doc_file(const char *path) { return open_target(path); }

void init_help_dialog(help_dialog_model *m, const help_request *request)
{
    const Globals *g = request ? request->globals : nullptr;
    // Without a request or its Globals the model keeps its defaults: empty texts and the corner
    // 0,0.
    if (!g)
        return;
    m->title = "Quorvane Plug-Ins for After Effects Help";
    std::string name = g->plugin_name ? g->plugin_name : "";
    // A leading "Q_" is not shown, so "Q_Blur" is displayed as "Blur"; plugin_name keeps the full
    // name.
    std::string display = name.rfind("Q_", 0) == 0 ? name.substr(2) : name;
    // For this one plug-in name the display name is the selected genotype's name, used only when
    // the index lies within 0..MAX_EFFECTS_PER_PLUGIN-1 and that slot holds a genotype.
    if (display == "Vadazaz" && g->selected_effect >= 0 && g->selected_effect < MAX_EFFECTS_PER_PLUGIN &&
        g->genotypes[g->selected_effect])
        display = without_blanks(g->genotypes[g->selected_effect]->name);
    const std::string page = page_file_name(display);
    const std::string prefix = page_prefix();
    std::string dir = lookup_config_dir();
    // Backslashes become '/' so that the joined page addresses use a single separator.
    for (char &c : dir)
        if (c == '\\')
            c = '/';
    // Without a configuration directory there are no pages: the root's /docs is not theirs.
    if (!dir.empty()) {
        m->more_help_page =
            prefix + dir + ((g->state_flags & STATE_CUSTOM) ? "/docs/Custom.html" : "/docs/" + page + ".html");
        m->intro_page = prefix + dir + "/docs/intro.html";
    }
    // The host_state copies are truncated to 1023 characters. When there is no configuration
    // directory they are emptied too, because the model's pages stay empty.
    std::snprintf(host_state.more_help_page, sizeof host_state.more_help_page, "%s", m->more_help_page.c_str());
    std::snprintf(host_state.intro_page, sizeof host_state.intro_page, "%s", m->intro_page.c_str());

    char line[256];
    std::snprintf(line, sizeof line, "Quorvane Plug-ins for %s: v%s of %s%s", host_name(host_context.host_id),
                  ENGINE_VERSION_TEXT, ENGINE_BUILD_DATE_TEXT, "");
    m->version_line = line;
    m->summary_line = make_config_summary();
    m->plugin_name = name;
    m->doc_text = (g->doc_text && *g->doc_text) ? g->doc_text : "(no documentation provided)";
    m->more_help_label = (g->state_flags & STATE_CUSTOM) ? "&Help on " + display + " (custom)"
                                                         : "More &help on " + display;
    // The saved corner is read last and overrides the default 0,0 only when valid.
    check_saved_position(m);
}

int help_dialog_command(help_dialog_model *m, int command)
{
    // A failed open does not change the result: the three page buttons still close the dialog with
    // 1.
    switch (command) {
    case HELP_CMD_OK:
    case HELP_CMD_CLOSE_BOX:
        save_position(m);
        return 1;
    // Cancel ends the dialog with 0 without saving the corner.
    case HELP_CMD_CANCEL:
        return 0;
    case HELP_CMD_INTRO:
        save_position(m);
        open_target(m->intro_page.c_str());
        return 1;
    case HELP_CMD_WEB_SITE:
        save_position(m);
        open_target(HELP_WEB_SITE_ADDRESS);
        return 1;
    case HELP_CMD_MORE_HELP:
        save_position(m);
        open_doc_file(m->more_help_page.c_str());
        return 1;
    // -1 keeps show_help_dialog's loop running for another button.
    default:
        return -1;
    }
}

int show_help_dialog(const help_request *request)
{
    const help_presenter &p = presenter();
    // A second request while the dialog is open only brings the existing dialog to the front and
    // returns 0, without a second model.
    if (host_state.help_dialog_open) {
        if (p.bring_to_front)
            p.bring_to_front(p.context);
        return 0;
    }
    // The flag and request are set before run because the host may call the engine while the
    // dialog is up.
    host_state.help_dialog_open = 1;
    host_state.help_request = request;
    help_dialog_model model;
    init_help_dialog(&model, request);
    int result = -1;
    while (result < 0) {
        int command = p.run ? p.run(&model, p.context) : -1;
        // A presenter without run, or a run that returns a negative command, clears the open state
        // and gives -1.
        if (command < 0) {
            host_state.help_dialog_open = 0;
            host_state.help_request = nullptr;
            return -1;
        }
        result = help_dialog_command(&model, command);
    }
    host_state.help_dialog_open = 0;
    host_state.help_request = nullptr;
    return 0;
}

int32_t cmd_about(const plugin_descriptor *desc, in_data *in, out_data *out, param_def **params,
                  layer_world *output)
{
    // Sequence data is preferred, and the global data is used when the sequence has no Globals.
    Globals *g = in ? get_globals(in, 0) : nullptr;
    if (!g && in)
        g = get_globals(in, 1);
    // current_globals is set even when it is null, so later lookups see this command's record.
    host_context.current_globals = g;
    if (!g) {
        // Without Globals there is no dialog, only a one-line version message in out's return_msg.
        if (out)
            std::snprintf(out->return_msg, sizeof out->return_msg, "Quorvane Plug-ins, version %s",
                          ENGINE_VERSION_TEXT);
        return 0;
    }
    // Storing in_data lets show_message reach the host through current_globals while the dialog
    // runs.
    g->in_data = in;
    help_request request{g};
    // The dialog's 0 or 1 is not passed on; only show_help_dialog's -1 becomes HOST_ERR_INTERNAL.
    return show_help_dialog(&request) != 0 ? HOST_ERR_INTERNAL : 0;
}
