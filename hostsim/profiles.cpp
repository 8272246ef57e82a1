// Host profiles: one per kind of host the engine's detection knows.
#include "hostsim.h"

namespace hostsim {

namespace {

using suite_list = std::vector<std::pair<std::string, int32_t>>;

// Each pair is a suite name with one version, so a suite offered at two versions appears twice, as
// SUITE_APP does with 1 and 2; the list holds nine pairs in all.
suite_list after_effects_suites()
{
    return {{SUITE_HANDLE, 1},      {SUITE_PARAM_UTILS, 1}, {SUITE_APP, 1},
            {SUITE_APP, 2},         {SUITE_ADV_APP, 1},     {SUITE_PATH_DATA, 1},
            {SUITE_ANSI, 1},        {SUITE_BATCH_SAMPLING, 1}, {SUITE_WORLD, 2}};
}

// Profiles that vary one thing mostly copy a neighbour: after_effects_12_10 differs from
// after_effects only in the fourth value (10 against 13), and the "other" profile reuses the After
// Effects suites under an application id of its own.
std::vector<host_profile> make_profiles()
{
    suite_list ae = after_effects_suites();
    // The nine After Effects pairs in their own order with every SUITE_PATH_DATA pair dropped,
    // leaving eight.
    suite_list ae_no_path;
    for (auto &s : ae)
        if (s.first != SUITE_PATH_DATA)
            ae_no_path.push_back(s);
    // One list shared by both quantel profiles.
    suite_list vds = {{SUITE_VDS_APP, 1}, {SUITE_VDS_APP, 2}, {SUITE_WORLD, 2}};
    return {
        {"after_effects", APPL_ID_AFTER_EFFECTS, 12, 13, true, ae, 1},
        {"after_effects_12_10", APPL_ID_AFTER_EFFECTS, 12, 10, true, ae, 1},
        {"after_effects_no_path_data", APPL_ID_AFTER_EFFECTS, 12, 13, true, ae_no_path, 11},
        {"after_effects_no_suites", APPL_ID_AFTER_EFFECTS, 12, 13, false, {}, 11},
        {"combustion", APPL_ID_COMBUSTION, 12, 5, true, {{SUITE_COMBUSTION_BASIC, 1}}, 2},
        {"combustion_render", APPL_ID_COMBUSTION_RENDER, 12, 5, true, {{SUITE_COMBUSTION_BASIC, 1}}, 2},
        {"combustion_by_suite", host_fourcc('X', 'Y', 'Z', 'W'), 12, 5, true, {{SUITE_COMBUSTION_BASIC, 1}}, 2},
        {"combustion_by_probe", APPL_ID_AFTER_EFFECTS, 12, 5, true, {{SUITE_PARAM_UTILS, 1}}, 2},
        {"final_cut", APPL_ID_FINAL_CUT, 12, 9, true, {}, 3},
        {"premiere", APPL_ID_PREMIERE, 12, 6, true, {{SUITE_WORLD, 2}}, 4},
        {"premiere_12_5", APPL_ID_PREMIERE, 12, 5, true, {{SUITE_WORLD, 2}}, 4},
        {"media_100", APPL_ID_MEDIA_100, 12, 9, true, {}, 5},
        {"fusion", APPL_ID_FUSION_1, 12, 9, true, {}, 6},
        {"fusion_render", APPL_ID_FUSION_RENDER_1, 12, 9, true, {}, 6},
        {"quantel", APPL_ID_QUANTEL, 12, 9, true, vds, 8},
        {"quantel_render", APPL_ID_QUANTEL_RENDER, 12, 9, true, vds, 8},
        {"motion", APPL_ID_MOTION, 12, 9, true, {}, 9},
        {"pie_fx", APPL_ID_PIE_FX, 12, 13, true, {{SUITE_IMAGE_FORMAT, 1}, {SUITE_WORLD, 2}}, 10},
        {"other", host_fourcc('A', 'B', 'C', 'D'), 12, 13, true, ae, 11},
    };
}

}  // namespace

const std::vector<host_profile> &host_profiles()
{
    // A function-local static is built on the first call only, and C++ makes that first build
    // happen once even across threads; it lives until exit, so the pointers find_profile hands out
    // stay valid.
    static const std::vector<host_profile> profiles = make_profiles();
    return profiles;
}

// A linear, case-sensitive search for an exact name; the table's names are all distinct, so at
// most one row matches, and nullptr means no profile has that name.
const host_profile *find_profile(const std::string &name)
{
    for (const host_profile &p : host_profiles())
        if (p.name == name)
            return &p;
    return nullptr;
}

}  // namespace hostsim
