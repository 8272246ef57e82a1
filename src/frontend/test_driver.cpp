// Test-only: lets a test program read kestrel's windows and press their buttons.
#include "frontend/test_driver.h"

#include <wx/wx.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A polled timer: each tick drains what standard input holds into pending and runs every complete
// line, while a partial line waits in pending for a later tick.
class command_reader : public wxTimer {
public:
    void Notify() override;
    std::string pending;
};

// checked caches the environment lookup so getenv runs once; reader exists only between
// test_driver_start and test_driver_stop.
struct driver_state {
    bool checked = false;
    bool active = false;
    command_reader *reader = nullptr;
};
driver_state driver;

bool driver_active()
{
    if (!driver.checked) {
        // Only presence matters, so an empty value still turns the driver on.
        driver.active = getenv("KESTREL_TEST_DRIVER") != nullptr;
        driver.checked = true;
    }
    return driver.active;
}

// Wraps the UTF-8 text in double quotes, escaping backslash, quote, newline and carriage return so
// each record stays on one output line.
std::string quoted(const wxString &text)
{
    std::string out = "\"";
    for (char c : std::string(text.utf8_str())) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

// Depth first over the whole tree: buttons are reported with whether they are the top window's
// default, static texts with their width; any other child is only descended into.
void dump_window(wxWindow *window, wxTopLevelWindow *top)
{
    for (wxWindow *child : window->GetChildren()) {
        if (auto *button = dynamic_cast<wxButton *>(child)) {
            printf("button id=%d label=%s default=%d\n", button->GetId(),
                   quoted(button->GetLabelText()).c_str(), top->GetDefaultItem() == button ? 1 : 0);
        } else if (auto *text = dynamic_cast<wxStaticText *>(child)) {
            wxSize size = text->GetSize();
            printf("text label=%s width=%d\n", quoted(text->GetLabelText()).c_str(), size.x);
        }
        dump_window(child, top);
    }
}

void dump_frame(wxFrame *frame)
{
    wxPoint at = frame->GetPosition();
    long style = frame->GetWindowStyleFlag();
    printf("frame title=%s x=%d y=%d close_box=%d resize=%d\n", quoted(frame->GetTitle()).c_str(),
           at.x, at.y, (style & wxCLOSE_BOX) ? 1 : 0, (style & wxRESIZE_BORDER) ? 1 : 0);
    dump_window(frame, frame);
    printf("end\n");
    fflush(stdout);
}

// Hidden windows and those being or queued to be deleted are skipped, so a destroyed frame is
// never pressed, closed or dumped.
bool is_live(wxWindow *window)
{
    return !window->IsBeingDeleted() && !wxPendingDelete.Member(window) && window->IsShown();
}

// The first live top-level window holding a button with this id gets the click, sent through the
// button's own handler as a real click would be; "no-button" when none matches.
void press(int id)
{
    for (wxWindow *top : wxTopLevelWindows) {
        if (!is_live(top)) continue;
        wxWindow *found = wxWindow::FindWindowById(id, top);
        auto *button = dynamic_cast<wxButton *>(found);
        if (!button) continue;
        printf("pressed %d\n", id);
        fflush(stdout);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->HandleWindowEvent(click);
        return;
    }
    printf("no-button %d\n", id);
    fflush(stdout);
}

void command_reader::Notify()
{
    pollfd in{0, POLLIN, 0};
    // A zero timeout keeps the timer from blocking; on hang-up read returns 0 and the loop stops.
    while (poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP))) {
        char buffer[256];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, (size_t)n);
    }
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind("press ", 0) == 0) {
            // atoi reads the id after "press ", so a non-number presses id 0; unknown lines are
            // ignored.
            press(atoi(line.c_str() + 6));
        } else if (line == "close") {
            // What the window manager's close asks of every frame.
            for (wxWindow *top : wxTopLevelWindows)
                if (is_live(top)) printf("close %s\n", top->Close(false) ? "accepted" : "refused");
            fflush(stdout);
        } else if (line == "dump") {
            for (wxWindow *top : wxTopLevelWindows)
                if (auto *frame = dynamic_cast<wxFrame *>(top); frame && is_live(frame)) dump_frame(frame);
            printf("dumped\n");
            fflush(stdout);
        }
    }
}

}  // namespace

void test_driver_start()
{
    // A second start while the reader runs does nothing.
    if (!driver_active() || driver.reader) return;
    driver.reader = new command_reader;
    driver.reader->Start(20);
}

void test_driver_stop()
{
    // Deleting a null pointer does nothing, so stop is harmless without a start.
    delete driver.reader;
    driver.reader = nullptr;
}

void test_driver_frame_shown(wxFrame *frame)
{
    if (driver_active()) dump_frame(frame);
}

bool test_driver_message_box(const wxString &caption, const wxString &text, long style)
{
    if (!driver_active()) return false;
    const long icon = style & wxICON_MASK;
    // "ok" only when OK is the sole button among OK, Cancel and Yes/No; "default" when no icon bit
    // is set.
    printf("messagebox caption=%s text=%s buttons=%s icon=%s\n", quoted(caption).c_str(),
           quoted(text).c_str(), (style & (wxOK | wxCANCEL | wxYES_NO)) == wxOK ? "ok" : "other",
           icon == 0 ? "default" : icon == wxICON_NONE ? "none" : "shown");
    fflush(stdout);
    return true;
}
