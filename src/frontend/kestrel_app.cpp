// kestrel's application shell, the update task's windows and their buttons.
#include "frontend/kestrel_app.h"

#include "frontend/display_check.h"
#include "frontend/shell_open.h"
#include "frontend/test_driver.h"
#include "frontend/update_check.h"
#include "frontend/web.h"
#include "platform/standard_descriptors.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

wxDEFINE_EVENT(check_start_event, wxCommandEvent);

wxBEGIN_EVENT_TABLE(UpdateTask, wxEvtHandler)
    EVT_COMMAND(wxID_ANY, check_start_event, UpdateTask::on_check_start)
    EVT_BUTTON(ID_CLOSE_BUTTON, UpdateTask::on_cancel_button)
    EVT_BUTTON(ID_DOWNLOAD_BUTTON, UpdateTask::on_url_button)
    EVT_BUTTON(ID_IGNORE_BUTTON, UpdateTask::on_ignore_button)
wxEND_EVENT_TABLE()

wxIMPLEMENT_APP_NO_MAIN(KestrelApp);

namespace {

// What the command line asks: "-update" runs the update check, silent with "-silent" after it
// or with QUORVANE_UPDATE_SILENT set; anything else ends at once. `first` and `second` are its
// first two arguments (null past the end).
struct command_line {
    bool update = false;
    bool silent = false;
};

command_line read_command_line(const char *first, const char *second)
{
    command_line c;
    c.update = first && strcmp(first, "-update") == 0;
    c.silent = c.update && ((second && strcmp(second, "-silent") == 0) || getenv("QUORVANE_UPDATE_SILENT"));
    return c;
}

// What main needs to know after the toolkit has deleted the application.
struct shell_state {
    bool ended_quietly = false;
};
shell_state shell;

const char *const frame_title = "Check for Quorvane Plug-Ins Updates";
const char *const progress_text = "Checking for new versions of Quorvane Plug-Ins...";
const char *const failed_text = "Could not connect to web server.";

// Texts from the server are meant to be UTF-8; anything else is shown byte for byte.
wxString outside_text(const char *text)
{
    wxString s = wxString::FromUTF8(text);
    if (s.empty() && text[0]) s = wxString(text, wxConvISO8859_1);
    return s;
}

struct window_parts {
    TaskFrame *frame;
    wxPanel *panel;
    wxBoxSizer *inner;
};

// The frame, its panel, the sizers and the text; the caller adds the button part.
window_parts begin_window(UpdateTask *task, const wxString &text, bool wrap)
{
    window_parts w;
    w.frame = new TaskFrame(task, frame_title);
    task->current_frame = w.frame;
    w.panel = new wxPanel(w.frame, wxID_ANY);
    w.inner = new wxBoxSizer(wxVERTICAL);
    w.inner->Add(1, 50);
    auto *label = new wxStaticText(w.panel, wxID_ANY, wxControl::EscapeMnemonics(text));
    w.inner->Add(label, 0, 0, 0);
    if (wrap) label->Wrap(300);
    w.inner->Add(1, 50);
    return w;
}

void finish_window(window_parts &w)
{
    w.inner->Add(1, 20);
    auto *outer = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(50, 1);
    outer->Add(w.inner);
    outer->Add(50, 1);
    w.panel->SetSizer(outer);
    outer->SetSizeHints(w.frame);
    w.frame->Show();
    wxTheApp->SetTopWindow(w.frame);
    test_driver_frame_shown(w.frame);
}

wxButton *add_button(wxWindow *panel, wxSizer *sizer, int id, const wxString &label)
{
    auto *button = new wxButton(panel, id, wxControl::EscapeMnemonics(label));
    sizer->Add(button, wxSizerFlags().Centre());
    return button;
}

void show_error_box(const wxString &text)
{
    // One OK button and no icon (without wxICON_NONE the toolkit adds an information icon).
    const long style = wxOK | wxICON_NONE;
    if (test_driver_message_box("Error Loading File", text, style)) return;
    wxMessageBox(text, "Error Loading File", style);
}

}  // namespace

// --- frames ---------------------------------------------------------------------------------

wxPoint center_frame_position(int screen_width, int screen_height)
{
    int x = screen_width / 2 - 260;
    int y = screen_height / 2 - 200;
    return wxPoint(x > 0 ? x : 0, y > 0 ? y : 0);
}

wxPoint center_frame_position()
{
    return center_frame_position(wxSystemSettings::GetMetric(wxSYS_SCREEN_X),
                                 wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
}

TaskFrame::TaskFrame(KestrelTask *task, const wxString &title)
    : wxFrame(nullptr, wxID_ANY, title, center_frame_position(), wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX),
      task(task)
{
    // Only the task's handlers close a task frame; the window manager's close is refused.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent &event) {
        if (event.CanVeto())
            event.Veto();
        else
            event.Skip();
    });
    PushEventHandler(task);
}

TaskFrame::~TaskFrame()
{
    release_task();
}

void TaskFrame::release_task()
{
    if (GetEventHandler() != this) PopEventHandler(false);
}

// --- the update task ------------------------------------------------------------------------

int UpdateTask::do_work()
{
    return check_for_update(silent, &update_available, message_text, latest_version, download_url,
                            button_label);
}

bool UpdateTask::run()
{
    if (silent) {
        do_work();
        show_result();
        return update_available != 0;
    }
    window_parts w = begin_window(this, progress_text, false);
    add_button(w.panel, w.inner, ID_CLOSE_BUTTON, "Cancel");
    finish_window(w);

    wxCommandEvent start(check_start_event, wxID_ANY);
    start.SetEventObject(w.frame);
    AddPendingEvent(start);
    return true;
}

void UpdateTask::destroy_current_frame()
{
    if (!current_frame) return;
    current_frame->release_task();
    current_frame->Destroy();
    current_frame = nullptr;
}

void UpdateTask::show_result()
{
    destroy_current_frame();
    if (silent && !update_available) return;

    window_parts w = begin_window(this, outside_text(message_text), true);
    if (update_available) {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        wxButton *download = add_button(w.panel, row, ID_DOWNLOAD_BUTTON, outside_text(button_label));
        if (silent) {
            download->SetDefault();
            row->Add(20, 1);
            add_button(w.panel, row, ID_CLOSE_BUTTON, "Remind Me Later");
            row->Add(20, 1);
            add_button(w.panel, row, ID_IGNORE_BUTTON, "Don't Remind Me");
        } else {
            row->Add(20, 1);
            add_button(w.panel, row, ID_CLOSE_BUTTON, "Exit");
        }
        w.inner->Add(row, wxSizerFlags().Centre());
    } else {
        add_button(w.panel, w.inner, ID_CLOSE_BUTTON, "OK")->SetDefault();
    }
    finish_window(w);
}

void UpdateTask::on_check_start(wxCommandEvent &)
{
    std::atomic<int> done{0};
    std::atomic<int> result{0};
    in_progress = 1;
    web.web_cancel_flag.store(0);

    auto *thread = new TaskWorkerThread(this, &done, &result);
    worker = thread;
    bool started = thread->Create() == wxTHREAD_NO_ERROR && thread->Run() == wxTHREAD_NO_ERROR;
    if (!started) {
        // A worker that never ran is not waited for: the check fails.
        result.store(-1);
        done.store(1);
    }

    bool cancelled = false;
    while (!done.load()) {
        if (web.web_cancel_flag.load() != 0) {
            cancelled = true;
            break;
        }
        wxTheApp->Yield(true);
        wxMilliSleep(50);
    }
    // A cancelled worker stops at its next look at the flag (every network step is bounded in
    // time as well); keep the windows alive until it has, then join it.
    while (!done.load()) {
        wxTheApp->Yield(true);
        wxMilliSleep(50);
    }
    if (started) thread->Wait();
    delete thread;
    worker = nullptr;
    in_progress = 0;

    if (cancelled || result.load() != 0) {
        strncpy_terminated(message_text, failed_text, sizeof message_text);
        update_available = 0;
    }
    show_result();
}

void UpdateTask::on_cancel_button(wxCommandEvent &)
{
    if (in_progress) {
        // Ask the exchange to stop and give it up to 500 ms to say it has; it is never killed:
        // the check-start handler joins it.
        web.web_cancel_flag.store(1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (web.web_cancel_flag.load() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        in_progress = 0;
    }
    destroy_current_frame();
}

void UpdateTask::on_url_button(wxCommandEvent &)
{
    if (is_web_address(download_url)) {
        check_shell_execute(open_web_address(download_url), download_url);
    } else {
        char text[1024];
        snprintf(text, sizeof text, "The download address %.600s is not an http or https address.",
                 download_url);
        show_error_box(outside_text(text));
    }
    destroy_current_frame();
}

void UpdateTask::on_ignore_button(wxCommandEvent &)
{
    set_product_registry_string("update-ignore", latest_version);
    destroy_current_frame();
}

// --- opening the download address -----------------------------------------------------------

int check_shell_execute(int shell_result, const char *file)
{
    char text[1024];
    if (!shell_error_text(shell_result, file, text, sizeof text)) return 0;
    show_error_box(outside_text(text));
    return 1;
}

// --- the shell --------------------------------------------------------------------------------

wxThread::ExitCode TaskWorkerThread::Entry()
{
    int value = task->do_work();
    result->store(value);
    done->store(1);
    return 0;
}

KestrelApp::~KestrelApp()
{
    delete task;
}

bool KestrelApp::OnInit()
{
    // The toolkit has taken its own options out of argv by now.
    const command_line command = read_command_line(argc >= 2 ? (const char *)argv[1].utf8_str() : nullptr,
                                                   argc >= 3 ? (const char *)argv[2].utf8_str() : nullptr);
    if (command.update) {
        auto *update = new UpdateTask;
        update->app = this;
        update->argc = argc;
        update->argv = argv;
        update->silent = command.silent;
        task = update;
        bool keep_running = task->run();
        if (!keep_running) shell.ended_quietly = true;
        else test_driver_start();
        return keep_running;
    }
    shell.ended_quietly = true;
    return false;
}

int KestrelApp::OnExit()
{
    test_driver_stop();
    return task->exit();
}

namespace {

// Without a display the toolkit cannot start, and says so on the terminal of whoever started
// kestrel (the engine starts the silent check in the background). A silent check needs no window
// until it has an update to offer: it asks the server, then ends quietly, as it does when there
// is nothing to offer. A check with a progress window says in a line of its own that it needs a
// display. Anything else ends at once, as it does with one.
int run_without_display(int argc, char **argv)
{
    const command_line command = read_command_line(argc >= 2 ? argv[1] : nullptr, argc >= 3 ? argv[2] : nullptr);
    if (!command.update) return 0;
    if (!command.silent) {
        fprintf(stderr,
                "kestrel: the update check shows a window and needs a display, but none could be "
                "opened (DISPLAY, WAYLAND_DISPLAY); kestrel -update -silent checks without one\n");
        return 1;
    }
    static char message_text[8000], latest_version[UPDATE_TEXT_SIZE], download_url[UPDATE_TEXT_SIZE],
        button_label[UPDATE_TEXT_SIZE];
    int update_available = 0;
    check_for_update(true, &update_available, message_text, latest_version, download_url, button_label);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Started with a standard descriptor closed, the first file kestrel opens would take its number.
    if (!open_closed_standard_descriptors()) return 1;
    // A write past the file-size limit (its line, the user hive) then fails as any write may,
    // rather than killing it.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!display_available()) return run_without_display(argc, argv);
    int result = wxEntry(argc, argv);
    release_display_check();
    // Ending without a window (no update in a silent check, no "-update") is not a failure.
    if (shell.ended_quietly) return 0;
    return result;
}
