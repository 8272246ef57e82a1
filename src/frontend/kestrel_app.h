#pragma once

// kestrel's application shell, its update task and the frames the task shows.

#include <wx/wx.h>

#include <atomic>

class KestrelApp;
class TaskWorkerThread;

// The part of a task the shell knows: it is made from the command line, runs its work and
// receives the events of its frames.
class KestrelTask : public wxEvtHandler {
public:
    KestrelApp *app = nullptr;
    int argc = 0;
    char **argv = nullptr;
    TaskWorkerThread *worker = nullptr;  // the running worker, meaningful while in_progress
    int in_progress = 0;
    char message_text[8000] = {};

    virtual bool run() = 0;
    virtual int exit() = 0;
    virtual int do_work() = 0;
};

class TaskFrame : public wxFrame {
public:
    TaskFrame(KestrelTask *task, const wxString &title);
    ~TaskFrame() override;
    // Takes the task off the frame's handler chain (before the frame is destroyed).
    void release_task();

    KestrelTask *task;
};

// Button ids of the update windows.
enum : int {
    ID_CLOSE_BUTTON = 16,
    ID_DOWNLOAD_BUTTON = 17,
    ID_IGNORE_BUTTON = 18,
};

wxDECLARE_EVENT(check_start_event, wxCommandEvent);

class UpdateTask : public KestrelTask {
public:
    bool silent = false;
    TaskFrame *current_frame = nullptr;
    int update_available = 0;
    char latest_version[512] = {};
    char download_url[512] = {};
    char button_label[512] = {};

    bool run() override;
    int exit() override { return 0; }
    int do_work() override;

    void on_check_start(wxCommandEvent &event);
    void on_cancel_button(wxCommandEvent &event);
    void on_url_button(wxCommandEvent &event);
    void on_ignore_button(wxCommandEvent &event);
    void show_result();

private:
    // Destroys current_frame (the toolkit deletes it when idle) and forgets it.
    void destroy_current_frame();
    wxDECLARE_EVENT_TABLE();
};

// Runs a task's work on its own thread; always joined by the check-start handler.
class TaskWorkerThread : public wxThread {
public:
    TaskWorkerThread(KestrelTask *task, std::atomic<int> *done, std::atomic<int> *result)
        : wxThread(wxTHREAD_JOINABLE), task(task), done(done), result(result)
    {
    }

    KestrelTask *task;
    std::atomic<int> *done;
    std::atomic<int> *result;

protected:
    ExitCode Entry() override;
};

class KestrelApp : public wxApp {
public:
    KestrelTask *task = nullptr;

    ~KestrelApp() override;
    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(KestrelApp);

// Top-left corner of every task frame: a 520 by 400 area centred on the primary screen.
wxPoint center_frame_position();
wxPoint center_frame_position(int screen_width, int screen_height);

// 0 when the opener started (shell_result above 32), else 1 after telling the user.
int check_shell_execute(int shell_result, const char *file);
