// The node-function registry: the entries the registrars make and the checks of the setters.

#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "genotype/genotype_state.h"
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

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { register_node_functions(); }
    void TearDown() override { register_node_functions(); }
    message_recorder rec;
};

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
    ASSERT_EQ(registered_fun_count(), REGISTERED_FUN_COUNT);
    // First and last entry of every registrar, at the index its order gives.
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
    EXPECT_EQ(blur->arg_kinds[0], 64);
    EXPECT_EQ(blur->arg_kinds[1], 16);
    EXPECT_NE(blur->needed_rect_fun, nullptr);
    EXPECT_EQ(blur->weight, 5);

    const fun_info *zc = find_fun_info("z_blur_comp");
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
    EXPECT_EQ(copy->pass_arg_fun(&n), 0);
    EXPECT_EQ(find_fun_info("force_no_cache")->pass_arg_fun, copy->pass_arg_fun);

    EXPECT_EQ(find_fun_info("ABS"), nullptr);
}

// Where an entry's bodies take turns, the combinations keep the order in which they are
// registered (slot by slot), not an order grouped by body.
TEST_F(RegistryTest, InterleavedBodiesKeepTheirRegistrationOrder)
{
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
            EXPECT_EQ(f->combo_codes[k], code_of(e.combos[k].r, e.combos[k].args)) << e.name << " slot " << k;
            EXPECT_EQ(f->combo_funs[k], e.combos[k].body) << e.name << " slot " << k;
        }
    }
}

// The first combination whose argument counts all match gives the result's element count;
// 0 when none matches.
int result_elnum(const char *name, std::initializer_list<int> args)
{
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

// warp_rel's pass-through hook is the pixel operators' minus_pass_arg, although its body
// belongs to the warps.
TEST_F(RegistryTest, WarpRelPassesThroughLikeMinus)
{
    const fun_info *f = find_fun_info("warp_rel");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->pass_arg_fun, &pixel_ops::minus_pass_arg);
    EXPECT_EQ(f->pass_arg_fun, find_fun_info("-")->pass_arg_fun);
}

// Every key of every family's binding table is named by some registry entry (a stray key is a
// body nothing can reach), and no key of a kind is bound twice, within a family or across two.
TEST_F(RegistryTest, EveryFamilyKeyIsUsedAndBoundOnce)
{
    std::set<std::string> combo_keys, needed_rect_keys, pass_arg_keys;
    for (int i = 0; i < registered_fun_count(); i++) {
        const fun_info *f = fun_info_at(i);
        for (int k = 0; k < f->combo_count; k++)
            if (f->combo_keys[k]) combo_keys.insert(f->combo_keys[k]);
        if (f->needed_rect_key) needed_rect_keys.insert(f->needed_rect_key);
        if (f->pass_arg_key) pass_arg_keys.insert(f->pass_arg_key);
    }
    ASSERT_GT(node_family_count, 0u);
    std::map<std::string, std::string> bodies_by, needed_rects_by, pass_args_by;
    auto check = [](const char *family, const char *key, const char *kind, const std::set<std::string> &used,
                    std::map<std::string, std::string> &bound_by) {
        ASSERT_NE(key, nullptr) << family << " " << kind;
        EXPECT_TRUE(used.count(key)) << family << " binds the " << kind << " key \"" << key << "\" that no entry names";
        auto [it, fresh] = bound_by.emplace(key, family);
        EXPECT_TRUE(fresh) << kind << " key \"" << key << "\" bound by " << it->second << " and " << family;
    };
    for (size_t i = 0; i < node_family_count; i++) {
        const family_bindings *fam = node_families[i];
        ASSERT_NE(fam, nullptr);
        for (size_t k = 0; k < fam->body_count; k++) {
            check(fam->family, fam->bodies[k].key, "body", combo_keys, bodies_by);
            EXPECT_NE(fam->bodies[k].body, nullptr) << fam->bodies[k].key;
            EXPECT_EQ(body_family(fam->bodies[k].key), fam) << fam->bodies[k].key;
        }
        for (size_t k = 0; k < fam->needed_rect_count; k++)
            check(fam->family, fam->needed_rects[k].key, "needed-rect", needed_rect_keys, needed_rects_by);
        for (size_t k = 0; k < fam->pass_arg_count; k++)
            check(fam->family, fam->pass_args[k].key, "pass-arg", pass_arg_keys, pass_args_by);
    }
}

TEST_F(RegistryTest, MissingBodyReportsAndAborts)
{
    node n{};
    n.fun_info = find_fun_info("screen");
    try {
        missing_node_body(&n);
        FAIL() << "no abort";
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, 1);
    }
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0].level, 8);
    EXPECT_EQ(rec.messages()[0].text, "screen: node function not available yet.");
}

int abort_code_of(void (*f)())
{
    try {
        f();
    } catch (const QuorvaneAbortException &e) {
        return e.code;
    }
    return 0;
}

TEST_F(RegistryTest, SetterLimitsAndArity)
{
    // One more entry fits after the registered ones; the next is refused.
    EXPECT_EQ(abort_code_of([] { def_node_fun("abcdefghijklmnopqrstuvwxyz01234", 15, 1, 1, 1.0f); }), 0);
    EXPECT_EQ(registered_fun_count(), MAX_FUN_NUMBER);
    EXPECT_EQ(abort_code_of([] { def_node_fun("x", 1, 1, 1, 1.0f); }), 1);
    EXPECT_EQ(rec.last(), "ERROR: def_node_funs exceeded MAX_FUN_NUMBER, increase in defuns.");

    clear_node_registry();
    EXPECT_EQ(abort_code_of([] { def_1arg_names("a"); }), 1);
    EXPECT_EQ(rec.last(), "check_fun_arg_number: no fun_info");
    EXPECT_EQ(abort_code_of([] { def_node_fun("abcdefghijklmnopqrstuvwxyz012345", 1, 1, 1, 1.0f); }), 1);
    EXPECT_EQ(rec.last(), "def_node_fun abcdefghijklmnopqrstuvwxyz012345, name is > MAX_FUN_NAME_LEN.");
    EXPECT_EQ(abort_code_of([] { def_node_fun("many", 16, 1, 1, 1.0f); }), 1);
    EXPECT_EQ(rec.last(), "def_node_fun many, 16 args is > MAX_ARG_NUMBER 15.");
    EXPECT_EQ(abort_code_of([] { def_node_fun("two", 2, 1, 1, 1.0f); }), 0);
    EXPECT_EQ(abort_code_of([] { def_3arg_names("a", "b", "c"); }), 1);
    EXPECT_EQ(rec.last(), "called def_3arg_ but two def_node_fun said 2 args.");

    // The 23rd combination is reported and dropped.
    size_t before = rec.messages().size();
    for (int k = 0; k < 23; k++)
        def_2arg_combo(1 + k % 4, 1 + (k / 4) % 4, 1, "plus_n_n");
    EXPECT_EQ(current_fun()->combo_count, MAX_ARG_TYPE_COMBOS);
    ASSERT_EQ(rec.messages().size(), before + 1);
    EXPECT_EQ(rec.last(), "two: arg_type_combo_number > MAX_ARG_TYPE_COMBOS\n");

    // Runtime bytes past the arguments are printed on standard output and stored.
    testing::internal::CaptureStdout();
    set_arg_scale_runtime(2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "*** two arg_scale_runtime 2 > arg_number 2 \n");
    EXPECT_EQ(current_fun()->arg_scale_runtime, 2);
}

}  // namespace
