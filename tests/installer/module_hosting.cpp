/*
 * Runs installed plug-ins through module_host and holds what it shows against what each module's
 * own qhost makes of the same form. hosting_folders builds a temporary root with a user hive file.
 * Every program here is started through run_without_hive, so it gets folders.no_hive as its
 * machine hive, a path this code never writes. as_qhost_hosts is called once per module before
 * host_modules: it runs `qhost params` and `qhost render` to build the expected text and picture.
 * expect_hosted_as then checks host_modules' run against the list of those results, in module
 * order.
 */
#include "module_hosting.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace installer_test {

// The lift text is spliced into the form as it stands, so it must already be valid there; for
// example, "0.5" gives the line "  lift = 0.5".
std::string grade_form(const std::string &lift)
{
    return "(define Q_Grade (Source) (rgba_ok)\n  lift = " + lift + "\n  dest = (+ Source lift))\n";
}

hosting_folders::hosting_folders()
{
    // The user hive holds one key whose update_time value is set far ahead. Per the header, this
    // keeps any update check from being due during a run.
    write_file(user + "/Brelmok/registry.ini",
               "[Software\\Brelmok\\Quorvane AE\\2.09]\nupdate_time=dword:99999999\n");
}

program_result run_without_hive(const hosting_folders &folders, const std::string &program,
                                const std::vector<std::string> &args)
{
    return run_program(program, args, folders.no_hive, folders.user);
}

hosted_module as_qhost_hosts(const hosting_folders &folders, const std::string &qhost, const std::string &form,
                             const std::string &module, int number, const std::string &out_folder)
{
    // The number keeps each module's form and qhost picture apart inside the shared root, and it
    // also names the picture module_host is expected to write.
    const std::string def = folders.root / ("form-" + std::to_string(number) + ".def");
    const std::string picture = folders.root / ("qhost-" + std::to_string(number) + ".png");
    write_file(def, form);
    hosted_module h;
    h.module = module;
    // This is where module_host should put this module's frame, not where qhost writes; both
    // pictures are compared byte for byte later.
    h.picture_path = out_folder + "/" + std::to_string(number) + ".png";
    // EXPECT rather than ASSERT lets a failing qhost run still return a filled struct, so the
    // later checks report too.
    const program_result params = run_without_hive(folders, qhost, {"params", def});
    EXPECT_EQ(params.exit_code, 0) << qhost << " params: " << params.err;
    const program_result render = run_without_hive(folders, qhost, {"render", def, "--out", picture});
    EXPECT_EQ(render.exit_code, 0) << qhost << " render: " << render.err;
    // The params output is used verbatim between the module's line and the rendered line, so it
    // must end in a newline for the lines to join as module_host prints them.
    h.shown = "module " + std::to_string(number) + ": " + module + "\n" + params.out + "rendered " + h.picture_path +
              "\n";
    h.picture = read_file(picture);
    EXPECT_FALSE(h.picture.empty()) << qhost << " wrote no picture";
    return h;
}

program_result host_modules(const hosting_folders &folders, const std::string &out_folder,
                            const std::vector<std::string> &modules, const std::string &engine)
{
    // The folder is created ahead of the run, and this is a no-op when it already exists. As a
    // result, module_host is never asked to make it.
    std::filesystem::create_directories(out_folder);
    std::vector<std::string> args;
    // The arguments are ordered as the engine option first, then the output folder, then the
    // modules in the given order; for example, engine "e" with {"m1","m2"} gives --engine e out m1
    // m2.
    if (!engine.empty())
        args = {"--engine", engine};
    args.push_back(out_folder);
    args.insert(args.end(), modules.begin(), modules.end());
    return run_without_hive(folders, MODULE_HOST_PROGRAM, args);
}

void expect_hosted_as(const program_result &run, const std::vector<hosted_module> &expected)
{
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string shown;
    for (const hosted_module &h : expected)
        shown += h.shown;
    // A first line tells the engine loaded before the modules, when there is one.
    const std::string out = run.out.rfind("engine ", 0) == 0 ? run.out.substr(run.out.find('\n') + 1) : run.out;
    // The expected text is the modules' shown texts joined in list order, so `expected` must be in
    // the order the modules were passed to host_modules.
    EXPECT_EQ(out, shown) << run.err;
    for (const hosted_module &h : expected)
        EXPECT_TRUE(read_file(h.picture_path) == h.picture) << h.module << ": its frame is not the one its qhost renders";
}

}  // namespace installer_test
