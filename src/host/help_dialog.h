#pragma once

// The about command's help dialog: a model of what the dialog shows and does, behind a small
// presentation interface. The console presentation writes the dialog to standard error and
// answers OK at once.

#include <string>

#include "host/globals.h"

enum help_command : int {
    HELP_CMD_OK = 1,
    HELP_CMD_CANCEL = 2,
    HELP_CMD_INTRO = 10,
    HELP_CMD_WEB_SITE = 1015,
    HELP_CMD_MORE_HELP = 1016,
    HELP_CMD_CLOSE_BOX = 0xF060,
};

struct help_request {
    Globals *globals;   // the record whose plug-in is shown
};

struct help_dialog_model {
    std::string title;
    std::string version_line;
    std::string summary_line;
    std::string plugin_name;
    std::string doc_text;
    std::string more_help_label;
    std::string more_help_page;
    std::string intro_page;
    int x = 0, y = 0;          // screen corner: the saved one when valid
};

struct help_presenter {
    // Runs the dialog until a button closes it and returns that button's command; -1 when the
    // dialog cannot be shown. The host may call the engine meanwhile.
    int (*run)(help_dialog_model *model, void *context);
    void (*bring_to_front)(void *context);
    // A message box with only an OK button; returns when it is dismissed.
    void (*error_box)(const char *caption, const char *text, void *context);
    // Opens a page or address; 0 on success, else an errno code.
    int (*open)(const char *path_or_address, const char *working_dir, void *context);
    void *context;
};

extern const help_presenter console_help_presenter;

#define HELP_WEB_SITE_ADDRESS "https://www.brelmok.com/"

int show_help_dialog(const help_request *request);
// Fills the model from the request (the dialog's initialisation).
void init_help_dialog(help_dialog_model *model, const help_request *request);
// Handles one button; returns the dialog's result (0 or 1), or -1 when the button keeps it open.
int help_dialog_command(help_dialog_model *model, int command);
int open_doc_file(const char *path);
// The error text for a failed open, with the path filled in; empty for codes without a text.
std::string shell_error_text(int code, const char *path);
