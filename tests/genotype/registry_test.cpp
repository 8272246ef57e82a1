// The node-function registry: the entries the node families declare and the checks of the registry.

#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "genotype/genotype_state.h"
#include "host/node_families.h"
#include "nodes/common/node_checks.h"
#include "nodes/pixel/pixel_ops.h"
#include "runtime/abort.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// These tests check the node-function registry that the registrars fill. They look up entries by
// name or by index and inspect each entry's element-count combinations, bodies, hooks and flags.
// The combination codes are rebuilt with code_of for comparison. Other tests add entries, clear
// the table, or register family lists that clash, and then check the abort code and the message
// recorded. SetUp and TearDown both call register_engine_nodes(), so every test starts from the
// engine's full table. A test that changes the table also leaves it restored afterwards.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { register_engine_nodes(); }
    void TearDown() override { register_engine_nodes(); }
    message_recorder rec;
};

// Packs the element counts two bits each, as count minus one. The result goes in bits 0–1 and
// argument i in bits 2+2i. Example: code_of(4, {3, 4}) = 3 | 2<<2 | 3<<4 = 59.
template <class List> uint32_t code_of(int r, const List &args)
{
    uint32_t c = uint32_t(r - 1);
    int i = 0;
    for (int e : args)
        c |= uint32_t(e - 1) << (2 + 2 * i++);
    return c;
}

TEST_F(RegistryTest, RegistrarsFillTheTableInOrder)
{
    // The first and last entry of each section must sit at the index that the registration order
    // gives.
    ASSERT_EQ(registered_fun_count(), REGISTERED_FUN_COUNT);
    // First and last entry of every section of the table, at the index its order gives.
    struct { int index; const char *name; } marks[] = {
        {0, "abs"}, {9, "log_for_mipmap_rotate"}, {10, "+"}, {34, "gamma"},
        {35, "clamp"}, {52, "hairs"}, {53, "monochrome"}, {86, "direction"},
        {87, "transpose"}, {105, "spotlight"}, {106, "warp_noise"}, {121, "perlin_noise"},
        {122, "blur"}, {138, "sharpen"}, {139, "glow"}, {141, "rainbow_glint"},
        {142, "grad"}, {147, "emboss"}, {148, "warp"}, {162, "vadazaz_oct"},
        {163, "lens_flare"}, {206, "convolve"},
    };
    for (auto &m : marks) {
        ASSERT_NE(fun_info_at(m.index), nullptr) << m.index;
        EXPECT_STREQ(fun_info_at(m.index)->name, m.name) << m.index;
    }
    // A normal registration records no messages.
    EXPECT_EQ(rec.messages().size(), 0u);
    // Every entry is registered, every combination has a function, names are unique.
    for (int i = 0; i < registered_fun_count(); i++) {
        const fun_info *f = fun_info_at(i);
        EXPECT_TRUE(f->fun_flags2 & FUN2_REGISTERED) << f->name;
        EXPECT_GE(f->combo_count, 1) << f->name;
        for (int k = 0; k < f->combo_count; k++)
            EXPECT_NE(f->combo_funs[k], nullptr) << f->name;
        for (int a = 0; a < f->arg_number; a++)
            EXPECT_NE(f->arg_names[a], nullptr) << f->name;
        EXPECT_EQ(find_fun_info(f->name), f);
        // No two combinations share their argument part.
        for (int k = 0; k < f->combo_count; k++)
            for (int j = k + 1; j < f->combo_count; j++)
                EXPECT_NE(f->combo_codes[k] >> 2, f->combo_codes[j] >> 2) << f->name << " " << k;
    }
}

TEST_F(RegistryTest, EntryFieldsOfRepresentativeRows)
{
    const fun_info *plus = find_fun_info("+");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->arg_number, 2);
    EXPECT_EQ(plus->combo_count, 12);
    EXPECT_EQ(plus->combo_codes[11], 0x2Fu);  // 4 <- 4,3
    // Slot 10 is 4 ← 3,4, the mirror of slot 11.
    EXPECT_EQ(plus->combo_codes[10], code_of(4, std::vector<int>{3, 4}));
    EXPECT_STREQ(plus->arg_names[1], "offset");
    EXPECT_EQ(plus->arg_kinds[0], 0);
    EXPECT_NE(plus->pass_arg_fun, nullptr);
    EXPECT_EQ(plus->needed_rect_fun, nullptr);
    EXPECT_EQ(plus->category, 1);
    EXPECT_EQ(plus->aux_value, 1.0f);

    const fun_info *ifc = find_fun_info("if>_coerce");
    ASSERT_NE(ifc, nullptr);
    EXPECT_EQ(ifc->combo_count, MAX_ARG_TYPE_COMBOS);
    // (4-1) | 0<<2 | 0<<4 | 2<<6 | 1<<8 = 387. The coerce form fills all the combination slots.
    EXPECT_EQ(ifc->combo_codes[21], code_of(4, std::vector<int>{1, 1, 3, 2}));

    const fun_info *blur = find_fun_info("blur");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->is_image_fun, 1);
    EXPECT_EQ(blur->images_per_element, 1);
    EXPECT_EQ(blur->share_arg, 0);
    EXPECT_EQ(blur->fun_flags, FUN_OWN_ARGUMENTS);
    EXPECT_EQ(blur->fun_flags2, FUN2_REGISTERED | FUN2_FLOAT_BUFFER);
    EXPECT_EQ(blur->arg_enable_runtime, 1);
    EXPECT_EQ(blur->arg_scale_runtime, -1);
    // blur's two leading argument kinds differ, 64 then 16.
    EXPECT_EQ(blur->arg_kinds[0], 64);
    EXPECT_EQ(blur->arg_kinds[1], 16);
    EXPECT_NE(blur->needed_rect_fun, nullptr);
    EXPECT_EQ(blur->weight, 5);

    const fun_info *zc = find_fun_info("z_blur_comp");
    // fun_image_count scales this entry's images with the element count.
    EXPECT_EQ(fun_image_count(zc, 4), 24);
    EXPECT_EQ(zc->arg_scale_runtime, 2);
    EXPECT_EQ(zc->arg_scale_passes, 2);

    const fun_info *cwf = find_fun_info("chroma_warp_filter");
    EXPECT_EQ(cwf->fun_flags2 & (FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING),
              FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING);

    const fun_info *noise = find_fun_info("noise");
    EXPECT_EQ(noise->share_arg, -1);
    EXPECT_EQ(noise->fun_flags, FUN_NEVER_CONSTANT);

    const fun_info *gt = find_fun_info("get_time");
    EXPECT_EQ(gt->arg_number, 0);
    EXPECT_EQ(gt->combo_count, 1);
    EXPECT_EQ(gt->combo_codes[0], 0u);
    EXPECT_EQ(gt->fun_flags, FUN_TIME_VARYING | FUN_NO_CACHE);

    const fun_info *pd = find_fun_info("get_prev_dest");
    EXPECT_EQ(pd->fun_flags, FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_KEPT_IMAGES | FUN_NO_CACHE);

    const fun_info *cu = find_fun_info("coerce_up");
    EXPECT_TRUE(cu->fun_flags2 & FUN2_LAST_ARG_TYPE_ONLY);

    const fun_info *rgb = find_fun_info("rgb_to_hsv");
    EXPECT_EQ(rgb->aux_value, 0.5f);
    EXPECT_EQ(find_fun_info("spotlight")->category, 16384);

    const fun_info *copy = find_fun_info("copy");
    node n{};
    // copy's pass-through hook returns 0 for a zeroed node. force_no_cache uses the same hook.
    EXPECT_EQ(copy->pass_arg_fun(&n), 0);
    EXPECT_EQ(find_fun_info("force_no_cache")->pass_arg_fun, copy->pass_arg_fun);

    // Lookup is case-sensitive, so the upper-case name is not found.
    EXPECT_EQ(find_fun_info("ABS"), nullptr);
}

// Where an entry's bodies take turns, the combinations keep the order in which they are
// registered (slot by slot), not an order grouped by body.
TEST_F(RegistryTest, InterleavedBodiesKeepTheirRegistrationOrder)
{
    // One expected combination: result count, argument counts and body. Each is compared with the
    // table slot by slot.
    struct combo {
        int r;
        std::vector<int> args;
        node_line_fun body;
    };
    const node_line_fun copy = copy_node_line, csa = pixel_ops::copy_second_arg,
                        ihn = pixel_ops::if_has_alpha_n_n_n, v34 = pixel_ops::v3_to_v4,
                        cv31 = pixel_ops::coerce_to_v3_1, cv34 = pixel_ops::coerce_to_v3_4,
                        cv41 = pixel_ops::coerce_to_v4_1, cv43 = pixel_ops::coerce_to_v4_3,
                        cu12 = pixel_ops::coerce_up_1_2, v2 = pixel_ops::v2, gan = pixel_ops::get_alpha_n,
                        ga2 = pixel_ops::get_alpha_2, ga4 = pixel_ops::get_alpha_4,
                        a11 = pixel_ops::alpha_from_rgb_max_v4_1_1, an1 = pixel_ops::alpha_from_rgb_max_v4_n_1;
    struct {
        const char *name;
        std::vector<combo> combos;
    } entries[] = {
        {"if_has_alpha",
         {{4, {4, 4, 3}, csa}, {4, {4, 4, 4}, csa}, {3, {3, 4, 3}, ihn}, {3, {3, 3, 3}, ihn},
          {2, {2, 2, 1}, csa}, {1, {1, 2, 1}, ihn}, {4, {2, 4, 3}, csa}, {3, {1, 4, 3}, ihn},
          {1, {4, 1, 1}, csa}, {1, {3, 1, 1}, ihn}, {1, {2, 1, 1}, csa}, {1, {1, 1, 1}, ihn}}},
        {"v3_to_v4_if4",
         {{4, {3, 1, 4}, v34}, {4, {4, 1, 4}, v34}, {4, {1, 1, 4}, v34}, {3, {3, 1, 3}, copy},
          {3, {1, 1, 3}, cv31}, {3, {3, 1, 1}, copy}, {1, {1, 1, 1}, copy}, {2, {1, 1, 2}, v2}}},
        {"v3_to_v4_if4_a",
         {{4, {3, 1, 4}, v34}, {4, {4, 1, 4}, v34}, {4, {1, 1, 4}, v34}, {3, {3, 1, 3}, copy},
          {3, {1, 1, 3}, cv31}, {3, {3, 1, 1}, copy}, {1, {1, 1, 1}, csa}, {2, {1, 1, 2}, v2}}},
        {"alpha_from_rgb_max",
         {{4, {1, 1, 4}, a11}, {4, {3, 1, 4}, an1}, {4, {4, 1, 4}, an1}, {3, {1, 1, 3}, cv31},
          {3, {3, 1, 3}, copy}, {3, {4, 1, 3}, cv34}, {3, {1, 1, 1}, cv31}, {3, {3, 1, 1}, copy},
          {3, {4, 1, 1}, cv34}}},
        {"coerce_to",
         {{4, {4, 4}, copy}, {4, {3, 4}, cv43}, {4, {1, 4}, cv41}, {3, {4, 3}, copy}, {3, {3, 3}, copy},
          {3, {1, 3}, cv31}, {2, {1, 2}, cu12}, {1, {1, 1}, copy}, {1, {2, 1}, copy}}},
        {"coerce_to_alpha", {{1, {1}, copy}, {1, {2}, ga2}, {1, {3}, copy}, {1, {4}, ga4}}},
        {"get_alpha", {{1, {1}, gan}, {1, {2}, ga2}, {1, {3}, gan}, {1, {4}, ga4}}},
    };
    for (auto &e : entries) {
        const fun_info *f = find_fun_info(e.name);
        ASSERT_NE(f, nullptr) << e.name;
        ASSERT_EQ(f->combo_count, int(e.combos.size())) << e.name;
        for (size_t k = 0; k < e.combos.size(); k++) {
            // Slot k must hold exactly the k-th expected code and body. Any regrouping by body
            // would fail here.
            EXPECT_EQ(f->combo_codes[k], code_of(e.combos[k].r, e.combos[k].args)) << e.name << " slot " << k;
            EXPECT_EQ(f->combo_funs[k], e.combos[k].body) << e.name << " slot " << k;
        }
    }
}

// The first combination whose argument counts all match gives the result's element count;
// 0 when none matches.
int result_elnum(const char *name, std::initializer_list<int> args)
{
    // Returns -1 for an unknown name or a wrong number of arguments, which keeps those cases apart
    // from "no combination" (0).
    const fun_info *f = find_fun_info(name);
    if (!f || int(args.size()) != f->arg_number)
        return -1;
    for (int k = 0; k < f->combo_count; k++) {
        int j = 0;
        bool ok = true;
        for (int e : args)
            ok = ok && combo_arg_elnum(f->combo_codes[k], j++) == e;
        if (ok)
            return combo_result_elnum(f->combo_codes[k]);
    }
    return 0;
}

// Each row gives argument element counts and the result the table yields, with 0 meaning refused.
// Compare if+ with if+_coerce: only the coerce form accepts 3 and 4 together.
TEST_F(RegistryTest, CombinationTablesAcceptAndRefuseThePatternsOfTheLanguage)
{
    struct {
        const char *name;
        std::initializer_list<int> args;
        int result;
    } cases[] = {
        {"+", {2, 3}, 0},
        {"+", {3, 4}, 4},
        {"+", {4, 3}, 4},
        {"big_mult", {3, 3}, 0},
        {"big_mult", {3, 1}, 3},
        {"log_for_mipmap", {4}, 2},
        {"log_for_mipmap_rotate", {1, 1}, 2},
        {"log_for_mipmap_rotate", {2, 1}, 0},
        {"gamma", {3, 1}, 3},
        {"if+", {1, 3, 3}, 3},
        {"if+", {2, 1, 1}, 0},
        {"if+_coerce", {2, 1, 1}, 0},
        {"if+", {1, 3, 4}, 0},
        {"if+_coerce", {1, 3, 4}, 4},
        {"comp_rgba1", {4, 3}, 3},
        {"comp_rgba", {4, 3}, 4},
        {"stains", {2, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"stains", {4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 4},
        {"coerce_to", {2, 3}, 0},
        {"coerce_to", {2, 1}, 1},
        {"element_of", {3, 2}, 2},
        {"element_of", {1, 1}, 1},
        {"cross", {2, 2}, 1},
        {"cross", {3, 3}, 3},
        {"rotate", {2, 1, 2}, 2},
        {"rotate", {3, 1, 2}, 0},
        {"rgb_to_hsv", {3}, 3},
        {"hsv_to_rgb", {4}, 0},
        {"noise3", {2, 1, 2, 1}, 3},
        {"grad", {1, 1, 1, 1}, 2},
        {"grad", {3, 1, 1, 1}, 0},
        {"vadazaz", {2, 1}, 2},
        {"lens_flare", {1, 2, 2, 1, 1, 2, 1, 3, 1, 3, 1, 1, 1, 1}, 3},
        {"lens_flare", {1, 2, 2, 1, 1, 3, 1, 3, 3, 3, 1, 1, 1, 1}, 0},
        {"get_time", {}, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(result_elnum(c.name, c.args), c.result) << c.name;
}

// warp_rel's pass-through hook is minus's (a constant zero offset passes the image), although
// its body belongs to the warps.
TEST_F(RegistryTest, WarpRelPassesThroughLikeMinus)
{
    const fun_info *f = find_fun_info("warp_rel");
    ASSERT_NE(f, nullptr);
    // The hook is minus's very function, not a copy, so the two pointers are equal.
    EXPECT_EQ(f->pass_arg_fun, &minus_pass_arg);
    EXPECT_EQ(f->pass_arg_fun, find_fun_info("-")->pass_arg_fun);
}

// Every row of every family reaches the table once, with its bodies and hooks; the table holds
// nothing else, and the families' runs keep distinct places.
TEST_F(RegistryTest, EveryFamilyRowIsRegisteredOnce)
{
    // More than one family must exist. "builtin" comes first, and an index past the end returns
    // nullptr.
    ASSERT_GT(node_family_count(), 1u);
    EXPECT_STREQ(node_family_at(0)->name, "builtin");
    EXPECT_EQ(node_family_at(node_family_count()), nullptr);
    std::set<std::string> names;
    std::set<std::pair<int, int>> places;
    for (size_t i = 0; i < node_family_count(); i++) {
        const node_family *fam = node_family_at(i);
        ASSERT_NE(fam, nullptr);
        for (const node_run &r : fam->runs) {
            // Each (section, place) pair may be claimed by one run only.
            EXPECT_TRUE(places.insert({r.section, r.place}).second) << fam->name << " " << int(r.place);
            EXPECT_FALSE(r.decls->empty()) << fam->name;
            for (const node_decl &d : *r.decls) {
                // A name may appear in one row of one family only.
                EXPECT_TRUE(names.insert(d.name).second) << d.name;
                const fun_info *f = find_fun_info(d.name);
                ASSERT_NE(f, nullptr) << d.name;
                for (int k = 0; k < f->combo_count; k++)
                    EXPECT_EQ(f->combo_funs[k], d.combos[k].body) << d.name << " " << k;
                EXPECT_EQ(f->needed_rect_fun, d.needed_rect) << d.name;
                EXPECT_EQ(f->pass_arg_fun, d.pass_arg) << d.name;
                // A family's own bodies are found as its own; the genotype engine's copies stay the builtin's.
                if (d.combos[0].body != &copy_node_line) {
                    // copy_node_line is shared, so it is left out of the family check.
                    EXPECT_EQ(body_family(d.combos[0].body), fam) << d.name;
                }
            }
        }
    }
    // Every family name is unique, and their count equals the table size, so the table holds no
    // entry outside the families.
    EXPECT_EQ(names.size(), size_t(registered_fun_count()));
    EXPECT_EQ(body_family(nullptr), nullptr);
}

TEST_F(RegistryTest, MissingBodyReportsAndAborts)
{
    node n{};
    // Any registered entry works here. The message only uses the entry's name.
    n.fun_info = find_fun_info("screen");
    try {
        // This must throw the abort exception with code 1 after recording one fatal message.
        missing_node_body(&n);
        FAIL() << "no abort";
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, 1);
    }
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0].level, 8);
    EXPECT_EQ(rec.messages()[0].text, "screen: node function not available yet.");
}

// Runs f and returns the code of any abort it throws, or 0 if it returns normally.
int abort_code_of(void (*f)())
{
    try {
        f();
    } catch (const QuorvaneAbortException &e) {
        return e.code;
    }
    return 0;
}

fun_info *add(const node_decl &d) { return register_node_decl(d); }

// A row made of a name and an argument count; the rest as a test sets it.
node_decl row(const char *name, int arg_number)
{
    // Only the name, the argument count and the basic weights are set. The arguments and
    // combinations keep their defaults unless a test fills them in.
    return {.name = name, .arg_number = arg_number, .weight = 1, .category = 1, .value = 1.0f};
}

TEST_F(RegistryTest, DeclarationLimitsAndArity)
{
    // One more entry fits after the registered ones; the next is refused.
    EXPECT_EQ(abort_code_of([] { add(row("abcdefghijklmnopqrstuvwxyz01234", 15)); }), 0);
    EXPECT_EQ(registered_fun_count(), MAX_FUN_NUMBER);
    // The table is now full, so even a small row aborts.
    EXPECT_EQ(abort_code_of([] { add(row("x", 1)); }), 1);
    EXPECT_EQ(rec.last(), "ERROR: def_node_funs exceeded MAX_FUN_NUMBER, increase in defuns.");

    // After clearing, the remaining checks hit the name, argument and combination limits, not the
    // table's size.
    clear_node_registry();
    // 32 characters is one over the name limit.
    EXPECT_EQ(abort_code_of([] { add(row("abcdefghijklmnopqrstuvwxyz012345", 1)); }), 1);
    EXPECT_EQ(rec.last(), "def_node_fun abcdefghijklmnopqrstuvwxyz012345, name is > MAX_FUN_NAME_LEN.");
    EXPECT_EQ(abort_code_of([] { add(row("many", 16)); }), 1);
    EXPECT_EQ(rec.last(), "def_node_fun many, 16 args is > MAX_ARG_NUMBER 15.");
    // Argument names and every combination's element counts must number the arguments.
    EXPECT_EQ(abort_code_of([] {
                  node_decl d = row("two", 2);
                  d.args[0] = {"a", 0};
                  d.args[1] = {"b", 0};
                  d.args[2] = {"c", 0};
                  add(d);
              }),
              1);
    EXPECT_EQ(rec.last(), "called def_3arg_ but two def_node_fun said 2 args.");
    EXPECT_EQ(abort_code_of([] {
                  node_decl d = row("two_b", 2);
                  d.combos[0] = {{1, 1}, 1, copy_node_line};
                  // The second combination lists one argument count where the row declares 2.
                  d.combos[1] = {{1}, 1, copy_node_line};
                  add(d);
              }),
              1);
    EXPECT_EQ(rec.last(), "called def_1arg_ but two_b def_node_fun said 2 args.");

    // A combination without a body gets the placeholder; runtime bytes past the arguments are
    // printed on standard output and stored.
    node_decl d = row("three", 2);
    // No body given, so the registry puts in missing_node_body.
    d.combos[0] = {{2, 2}, 2, nullptr};
    // 2 is not below arg_number 2. The registry reports that on stdout but keeps the value.
    d.arg_scale_runtime = 2;
    testing::internal::CaptureStdout();
    const fun_info *f = add(d);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "*** three arg_scale_runtime 2 > arg_number 2 \n");
    EXPECT_EQ(f->arg_scale_runtime, 2);
    EXPECT_EQ(f->combo_count, 1);
    EXPECT_EQ(f->combo_funs[0], &missing_node_body);
    EXPECT_EQ(f->combo_codes[0], code_of(2, std::vector<int>{2, 2}));
}

// Two runs at one place, or one name declared twice, stop the registry before it fills a table
// whose order or lookups would depend on which came first.
const node_decl twice_rows[] = {
    {.name = "twice", .arg_number = 0, .weight = 1, .category = 1, .value = 1.0f, .combos = {{{}, 1, copy_node_line}}}};
const node_decls twice_decls{twice_rows};
const node_run first_run[] = {{SECTION_MISC, 1, &twice_decls}};
const node_run second_run[] = {{SECTION_MISC, 2, &twice_decls}};
// first and again share one run at place 1. second uses place 2 but declares the same row again.
const node_family first{"first", first_run}, again{"again", first_run}, second{"second", second_run};

TEST_F(RegistryTest, TwoRunsAtOnePlaceOrTwoRowsOfOneNameAbort)
{
    EXPECT_EQ(abort_code_of([] {
                  const node_family *const list[] = {&first, &again};
                  // The clash of places is found before any row is filled in. TearDown then
                  // restores the full table.
                  register_node_functions(list);
              }),
              1);
    EXPECT_EQ(rec.messages().back().level, MSG_FATAL);
    EXPECT_EQ(rec.last(), "register_node_functions: runs of first and again both at section 10 place 1.");
    EXPECT_EQ(abort_code_of([] {
                  const node_family *const list[] = {&first, &second};
                  // The places differ now, so the failure moves to the duplicate name.
                  register_node_functions(list);
              }),
              1);
    EXPECT_EQ(rec.last(), "register_node_functions: twice declared twice (second).");
}

}  // namespace
