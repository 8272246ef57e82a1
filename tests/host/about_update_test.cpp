// The about command with its help dialog, and the weekly start of the update checker.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>

#include "runtime/settings.h"
#include "host/help_dialog.h"
#include "host/lifecycle.h"
#include "host/params_setup.h"
#include "support/host_fixture.h"
#include "platform/registry.h"

namespace {

// ---- update check ---------------------------------------------------------------------------

int today = 0;
std::vector<std::vector<std::string>> started;

std::mutex started_mutex;

// Returns the day number the tests set in today, so a test moves time forward by assigning today
// instead of waiting.
int fake_day() { return today; }
// Records each launch as the program followed by its arguments, then returns 0 so the launch
// counts as started.
int fake_launch(const char *program, const char *const argv[])
{
    std::vector<std::string> v{program};
    // argv[0] is skipped because program is already the first entry; the loop stops at the null
    // that ends argv.
    for (int i = 1; argv[i]; i++)
        v.push_back(argv[i]);
    // The lock is needed because the many-hosts test calls this from 20 threads at once.
    std::lock_guard<std::mutex> lock(started_mutex);
    started.push_back(v);
    return 0;
}

// Swaps the day source and the launcher for the fakes and deletes the stored update_time, so each
// test begins as a first use with nothing launched.
class UpdateCheck : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        host_state.update_check_day = fake_day;
        host_state.update_check_launch = fake_launch;
        started.clear();
        registry_delete_value(REGISTRY_USER, registry_key().c_str(), "update_time");
    }
    void TearDown() override
    {
        // config_settings is global and one test switches update checks off, so they are switched
        // back on for later tests.
        config_settings.enable_update_checks = 1;
        HostTest::TearDown();
    }
    // v starts at 0 and the return code is ignored, so the tests expect a missing value to read as
    // 0.
    int stored()
    {
        uint32_t v = 0;
        registry_get_dword(REGISTRY_USER, registry_key().c_str(), "update_time", &v);
        return (int)v;
    }
};

// Worked days: the first check at 2460000 starts the checker and stores that day. At 2460006 (6
// days later) nothing starts. At 2460007 (7 days later) it starts again and the stored day moves
// to 2460007.
TEST_F(UpdateCheck, StartsAtMostOnceEverySevenDays)
{
    today = 2460000;
    maybe_start_update_check();   // first use: no stored date
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][0], host_test_config_dir() + "/kestrel");
    EXPECT_EQ(started[0], (std::vector<std::string>{host_test_config_dir() + "/kestrel", "-update", "-silent"}));
    EXPECT_EQ(stored(), 2460000);

    // A second call on the stored day must not launch again; periodic_check below follows the same
    // seven-day rule.
    maybe_start_update_check();   // the same day
    today = 2460006;               // six days later
    periodic_check();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(stored(), 2460000);

    today = 2460007;               // seven days later
    periodic_check();
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(stored(), 2460007);
}

// Checks both ways of being skipped. In each case nothing is launched and no date is written, so
// stored() stays 0.
TEST_F(UpdateCheck, NotOnRenderNodesNorWhenSwitchedOff)
{
    today = 2460100;
    config_settings.enable_update_checks = 0;
    maybe_start_update_check();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(stored(), 0);

    config_settings.enable_update_checks = 1;
    host_state.render_node_host = 1;
    maybe_start_update_check();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(stored(), 0);
}

// Hosts started together (each its own lock on the store, as separate processes have) with a
// stale date: the date is read, compared and stored under the store's lock, so one starts it.
TEST_F(UpdateCheck, OfManyStartedTogetherOnlyOneStartsTheChecker)
{
    // A stored day 10 days before today, so every host sees a due check.
    registry_set_dword(REGISTRY_USER, registry_key().c_str(), "update_time", 2460000);
    today = 2460010;
    // Every thread blocks in arrive_and_wait until all 20 have arrived, so the 20 calls overlap as
    // closely as threads allow.
    std::latch go(20);
    std::vector<std::thread> hosts;
    for (int i = 0; i < 20; i++)
        hosts.emplace_back([&go] {
            go.arrive_and_wait();
            maybe_start_update_check();
        });
    for (std::thread &t : hosts)
        t.join();
    // Exactly one launch proves the read, compare and store happen as one step; the stored day is
    // updated once to today.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(stored(), 2460010);
}

// ---- about and the help dialog --------------------------------------------------------------

struct dialog_script {
    // Each run of the dialog takes the front entry; when the list is empty, run returns
    // HELP_CMD_OK.
    std::vector<int> buttons;          // pressed in turn
    // A copy of every model the host passed to run, in order.
    std::vector<help_dialog_model> shown;
    // Caption and text of each message box the host showed.
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<std::string> opened;
    // The value script_open returns; a nonzero value such as ENOENT makes the host treat opening
    // as failed.
    int open_result = 0;
    int fronts = 0;
    // A one-shot flag: the next run calls about again from inside the dialog, then clears itself.
    bool reenter = false;
};
// Kept global because the callbacks ignore their context pointer; the About fixture resets it in
// SetUp.
dialog_script script;

int script_run(help_dialog_model *m, void *)
{
    script.shown.push_back(*m);
    if (script.reenter) {
        script.reenter = false;
        // The host calls about again from the dialog's message loop.
        hostsim::host_sim *sim = hostsim::host_sim::active();
        EXPECT_EQ(sim->about(), 0);
    }
    // Moves the dialog as a user might; after OK the host is expected to save 120 and 80 as
    // help_dlg_x and help_dlg_y.
    m->x = 120;
    m->y = 80;
    if (script.buttons.empty())
        return HELP_CMD_OK;
    int b = script.buttons.front();
    script.buttons.erase(script.buttons.begin());
    return b;
}
void script_front(void *) { script.fronts++; }
void script_box(const char *caption, const char *text, void *) { script.boxes.push_back({caption, text}); }
int script_open(const char *path, const char *, void *)
{
    script.opened.push_back(path);
    return script.open_result;
}
// A positional initialiser, so the callbacks must stay in help_presenter's field order.
const help_presenter scripted = {script_run, script_front, script_box, script_open, nullptr};

// Installs the scripted presenter and deletes any saved dialog position, so every test starts with
// the default placement.
class About : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        script = dialog_script{};
        host_state.help_presenter = &scripted;
        const std::string key = registry_key();
        registry_delete_value(REGISTRY_USER, key.c_str(), "help_dlg_x");
        registry_delete_value(REGISTRY_USER, key.c_str(), "help_dlg_y");
    }
    void TearDown() override
    {
        // global_setdown runs only if start() got as far as global_setup; tests that only call
        // set_plugin skip it.
        if (sim_ && started_)
            sim_->global_setdown();
        HostTest::TearDown();
    }
    // Sets the definitions and the custom flag, then runs global_setup and params_setup in that
    // order. A failed ASSERT returns only from this helper, not from the test.
    void start(const std::string &name, const std::string &definition, bool custom = false)
    {
        set_plugin_definitions(name, {definition});
        plugin_->desc.custom = custom ? 1 : 0;
        auto &sim = make_sim();
        ASSERT_EQ(sim.global_setup(), 0);
        started_ = true;
        ASSERT_EQ(sim.params_setup(), 0);
    }
    // present, if given, tells a missing value apart from a stored 0.
    uint32_t reg(const char *name, bool *present = nullptr)
    {
        uint32_t v = 0;
        int rc = registry_get_dword(REGISTRY_USER, registry_key().c_str(), name, &v);
        if (present)
            *present = rc == 0;
        return v;
    }
    bool started_ = false;
};

TEST_F(About, WithoutARecordOnlyTheVersionText)
{
    set_plugin("Q_None");
    auto &sim = make_sim();
    EXPECT_EQ(sim.about(), 0);
    EXPECT_STREQ(sim.last_out().return_msg, "Quorvane Plug-ins, version 2.09");
    EXPECT_TRUE(script.shown.empty());
}

TEST_F(About, DialogShowsThePluginAndRemembersItsPosition)
{
    start("Q_Glow", "(define Glow (Source) dest = Source)");
    EXPECT_EQ(sim_->about(), 0);
    ASSERT_EQ(script.shown.size(), 1u);
    const help_dialog_model &m = script.shown[0];
    EXPECT_EQ(m.title, "Quorvane Plug-Ins for After Effects Help");
    EXPECT_EQ(m.version_line, "Quorvane Plug-ins for After Effects: v2.09 of 10-sep-2009");
    EXPECT_EQ(m.plugin_name, "Q_Glow");
    EXPECT_EQ(m.doc_text, "Q_Glow documentation");
    EXPECT_EQ(m.more_help_label, "More &help on Glow");
    // No Windows version in the registry: pages are addressed as file:// paths.
    EXPECT_EQ(m.more_help_page, "file://" + host_test_config_dir() + "/docs/Glow.html");
    EXPECT_EQ(m.intro_page, "file://" + host_test_config_dir() + "/docs/intro.html");
    EXPECT_EQ(reg("help_dlg_x"), 120u);   // OK saves the corner
    EXPECT_EQ(reg("help_dlg_y"), 80u);

    // Escape closes without saving.
    registry_set_dword(REGISTRY_USER, registry_key().c_str(), "help_dlg_x", 5);
    script.buttons = {HELP_CMD_CANCEL};
    EXPECT_EQ(sim_->about(), 0);
    EXPECT_EQ(reg("help_dlg_x"), 5u);
}

// The bounds are inclusive. -3 and 10001 are out of range and deleted; 0 and 10000 are kept, and
// the dialog opens at them. Each row presses Cancel so the scripted 120,80 is not saved over the
// value being checked.
TEST_F(About, SavedPositionsOutsideTheScreenRangeAreDeleted)
{
    start("Q_Glow", "(define Glow (Source) dest = Source)");
    struct row {
        int32_t x, y;
        bool kept;
    };
    const row rows[] = {{-3, 200, false}, {0, 10000, true}, {10001, 5, false}};
    for (const row &r : rows) {
        registry_set_dword(REGISTRY_USER, registry_key().c_str(), "help_dlg_x", (uint32_t)r.x);
        registry_set_dword(REGISTRY_USER, registry_key().c_str(), "help_dlg_y", (uint32_t)r.y);
        script.buttons = {HELP_CMD_CANCEL};
        script.shown.clear();
        EXPECT_EQ(sim_->about(), 0);
        bool present = false;
        reg("help_dlg_x", &present);
        EXPECT_EQ(present, r.kept) << r.x << "," << r.y;
        ASSERT_EQ(script.shown.size(), 1u);
        if (r.kept) {
            EXPECT_EQ(script.shown[0].x, r.x);
            EXPECT_EQ(script.shown[0].y, r.y);
        }
    }
}

TEST_F(About, PagesOpenAndFailuresAreShown)
{
    std::filesystem::create_directories(host_test_config_dir() + "/docs");
    std::ofstream(host_test_config_dir() + "/docs/intro.html") << "<html></html>";
    registry_set_string(REGISTRY_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "6.1");
    start("Q_Glow", "(define Glow (Source) dest = Source)");

    script.buttons = {HELP_CMD_INTRO};
    EXPECT_EQ(sim_->about(), 0);
    ASSERT_EQ(script.opened.size(), 1u);
    EXPECT_EQ(script.opened[0], host_test_config_dir() + "/docs/intro.html");   // plain path
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(reg("help_dlg_x"), 120u);

    // The plug-in's own page is missing: the box names it, and the dialog still closes.
    script.buttons = {HELP_CMD_MORE_HELP};
    EXPECT_EQ(sim_->about(), 0);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].first, "Error Loading File");
    EXPECT_EQ(script.boxes[0].second, "The file " + host_test_config_dir() + "/docs/Glow.html was not found.");

    script.buttons = {HELP_CMD_WEB_SITE};
    // With ENOENT from the opener, the box text reports that no application is associated.
    script.open_result = ENOENT;   // no desktop opener
    EXPECT_EQ(sim_->about(), 0);
    EXPECT_EQ(script.opened.back(), HELP_WEB_SITE_ADDRESS);
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_NE(script.boxes[1].second.find("There is no application associated"), std::string::npos);
    // Removes the machine value so later tests see no Windows version again.
    registry_delete_value(REGISTRY_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion");
}

// A second about while the dialog is open brings it to the front instead of showing another one;
// the open flag is cleared once the dialog closes.
TEST_F(About, AboutFromTheDialogsLoopBringsItToTheFront)
{
    start("Q_Glow", "(define Glow (Source) dest = Source)");
    script.reenter = true;
    EXPECT_EQ(sim_->about(), 0);
    EXPECT_EQ(script.shown.size(), 1u);   // one dialog
    EXPECT_EQ(script.fronts, 1);
    EXPECT_EQ(host_state.help_dialog_open, 0);
}

// Underscores are removed from the part after the prefix: Vadazaz_Diamond_Tiles becomes
// VadazazDiamondTiles in both the label and the page name.
TEST_F(About, CustomAndVadazazPageNames)
{
    start("Q_Vadazaz", "(define Vadazaz_Diamond_Tiles (Source) dest = Source)");
    EXPECT_EQ(sim_->about(), 0);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].more_help_label, "More &help on VadazazDiamondTiles");
    EXPECT_NE(script.shown[0].more_help_page.find("/docs/VadazazDiamondTiles.html"), std::string::npos);

    // A plug-in name with path separators still names a page inside the docs folder.
    help_dialog_model m;
    Globals g{};
    g.plugin_name = "Q_../../etc/My Page";
    const help_request request{&g};
    init_help_dialog(&m, &request);
    // Traced: "Q_../../etc/My Page" loses "Q_", then its slashes and space, keeping the dots:
    // "....etcMyPage". The page therefore stays inside /docs/.
    EXPECT_EQ(m.more_help_page.substr(m.more_help_page.rfind("/docs/")), "/docs/....etcMyPage.html");

    // Code 2 names the missing file, 4 has no text, and 11 has a fixed message that ignores the
    // path.
    EXPECT_EQ(shell_error_text(2, "/x/y.html"), "The file /x/y.html was not found.");
    EXPECT_EQ(shell_error_text(4, "/x/y.html"), "");
    EXPECT_EQ(shell_error_text(11, ""), "The .exe file is invalid (non-Win32\xC2\xAE .exe or error in .exe image).");
}

}  // namespace

namespace {

// Returns -1, standing for a dialog that could not be shown.
int refuse_run(help_dialog_model *, void *) { return -1; }

TEST_F(About, ADialogThatCannotBeShownFailsTheCommand)
{
    start("Q_Glow", "(define Glow (Source) dest = Source)");
    const help_presenter refusing = {refuse_run, script_front, script_box, script_open, nullptr};
    host_state.help_presenter = &refusing;
    // The failure becomes HOST_ERR_INTERNAL, and the open flag is still cleared.
    EXPECT_EQ(sim_->about(), HOST_ERR_INTERNAL);
    EXPECT_EQ(host_state.help_dialog_open, 0);
    // refusing is local, so the global pointer is set back before it goes out of scope.
    host_state.help_presenter = &scripted;
}

// The summary names only settings that differ, joined by ", ". Dials appear only when use_dials
// differs from the host's default: Fusion with dials off gives "NOT using dials", and After
// Effects with dials on gives "using dials".
TEST_F(About, SettingsSummary)
{
    // Kept so the three settings changed below can be restored for later tests.
    const config_settings_record saved = config_settings;
    EXPECT_EQ(make_config_summary(), "");
    config_settings.multi_process_enable = 0;
    config_settings.allow_native_image_formats = 0;
    config_settings.forced_pixel_aspect_ratio = 0.9;
    EXPECT_EQ(make_config_summary(),
              "multiprocessing: OFF, native image format: DISABLED, pixel aspect ratio forced to 0.9");
    host_context.host_id = HOST_FUSION;   // dials are this host's default
    host_state.use_dials = 0;
    EXPECT_EQ(make_config_summary(), "multiprocessing: OFF, native image format: DISABLED, NOT using dials "
                                     "for angles, pixel aspect ratio forced to 0.9");
    host_context.host_id = HOST_AFTER_EFFECTS;
    host_state.use_dials = 1;
    config_settings.multi_process_enable = 1;
    config_settings.allow_native_image_formats = 1;
    config_settings.forced_pixel_aspect_ratio = 0;
    EXPECT_EQ(make_config_summary(), "using dials for angles");
    config_settings.multi_process_enable = saved.multi_process_enable;
    config_settings.allow_native_image_formats = saved.allow_native_image_formats;
    config_settings.forced_pixel_aspect_ratio = saved.forced_pixel_aspect_ratio;
}

}  // namespace
