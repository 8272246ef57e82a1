// The effect table of a plug-in, and custom effects from a settings file.

#include "genotype/custom_effects.h"
#include "genotype/effect_table.h"
#include "genotype/genotype_state.h"
#include "genotype/params.h"
#include "runtime/settings.h"
#include "host/globals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fixture that fills `gl.genotypes` from definition strings and, after each test, frees every
// genotype slot and the effect table. Tests that reload within one test free the previous
// genotypes and table themselves, because `load` overwrites slots without freeing them.
class TableTest : public GenotypeTest {
protected:
    // Reads the definitions as the plug-in's effects, in order.
    void load(const std::vector<const char *> &defs)
    {
        // Slots are filled from 0 on every call, so `n_effects` ends equal to the number of
        // definitions given.
        int j = 0;
        for (const char *d : defs) {
            genotype *g = read_genotype_from_string(d);
            // On a failed read the assertion prints the definition and every recorded message; it
            // returns from `load` only, not from the calling test.
            ASSERT_NE(g, nullptr) << d << rec.all();
            gl.genotypes[j++] = g;
        }
        gl.n_effects = int16_t(j);
        // "Plug" matches the name the tests pass to `put_effect_in_table` and appears in the "Too
        // many shared params in Plug" message.
        gl.plugin_name = "Plug";
    }
    void TearDown() override
    {
        // Walks every slot, not only the first `n_effects`, so genotypes stay covered when a test
        // lowers `n_effects` after loading. Each slot is reset to null so a later free in the next
        // test cannot reach a released genotype.
        for (genotype *&g : gl.genotypes) {
            free_genotype(g);
            g = nullptr;
        }
        free_effect_table(gl.effect_table);
        // Cleared so the next test or reload starts without a table pointer.
        gl.effect_table = nullptr;
        GenotypeTest::TearDown();
    }
};

// Two effects name `amt` as shared with different `slider_max`. The mismatch goes to stderr, both
// effects end up holding one `param` whose settings are the first effect's, and a param not marked
// shared keeps its own record.
TEST_F(TableTest, SharedParamThatDisagreesIsReportedAndShared)
{
    load({"(define Alpha (src) dest = (* src amt) amt = 0.5 (shared slider_max 2))",
          "(define Beta (src) dest = (+ src amt) amt = 0.5 (shared slider_max 3) other = 1 (ignore))"});
    // Both effects take only `src`, so the table has a single column and one input name.
    effect_table *t = put_effect_in_table("Plug");
    gl.effect_table = t;
    EXPECT_EQ(count_table_effects(t), 2);
    EXPECT_EQ(count_input_names(t), 1);
    // This mismatch is checked on stderr rather than in `rec`, so the output of the call is
    // captured around it.
    testing::internal::CaptureStderr();
    // The sharing checks are observed after this call, not after `put_effect_in_table` alone.
    get_first_effect_from_table(t);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: Beta vals: mismatch in shared param slider max:\n  old amt: 2\n  new amt: 3\n");
    // Alpha comes first, so its param record is the one kept: Beta's slot 0 now points to it,
    // `share_count` is 2 and `slider_max` stays Alpha's 2, not Beta's 3.
    param *held = gl.genotypes[0]->params[0];
    EXPECT_EQ(gl.genotypes[1]->params[0], held);
    EXPECT_EQ(held->share_count, 2);
    EXPECT_TRUE(held->param_flags & PARAM_SHARED);
    EXPECT_EQ(held->slider_max, 2.0f);
    // Not marked shared: stays the effect's own.
    EXPECT_EQ(gl.genotypes[1]->params[1]->share_count, 1);

    // A type mismatch is reported too.
    free_effect_table(t);
    // Cleared right away so that, if the reload below fails, `TearDown` does not free the released
    // table again.
    gl.effect_table = nullptr;
    // `load` overwrites slots without freeing them, so the first pair is released here before
    // reloading.
    for (genotype *&g : gl.genotypes) {
        free_genotype(g);
        g = nullptr;
    }
    // A plain `amt` and one marked `int` differ in button type; the expected message shows them as
    // type 1 and type 2.
    load({"(define Alpha (src) dest = (* src amt) amt = 0.5 (shared))",
          "(define Beta (src) dest = (* src amt) amt = 0.5 (shared int))"});
    t = put_effect_in_table("Plug");
    gl.effect_table = t;
    testing::internal::CaptureStderr();
    get_first_effect_from_table(t);
    err = testing::internal::GetCapturedStderr();
    // Matched with `find`, so other lines written to stderr by the same call do not break the
    // check.
    EXPECT_NE(err.find("ERROR: checking Beta: mismatch in shared param \"amt\" (button-type doesn't match):\n"
                       "  old: 1 ch (type 1), pg 0.\n  new: 1 ch (type 2), pg 0.\n"),
              std::string::npos)
        << err;
}

// The shared-param table holds 100 names; names beyond it are reported and stay the effect's own.
TEST_F(TableTest, SharedParamsStopAtTheTable)
{
    // Builds an effect whose `dest` sums 55 params `prefix0`..`prefix54`, so each is used, and
    // `share_all` offers all of them for sharing. With two parameters the text would be "(+ src (+
    // a0 (+ a1 0)))" followed by " a0 = 1 a1 = 1".
    auto definition = [](const char *name, const char *prefix) {
        std::string def = std::string("(define ") + name + " (src) (share_all) dest = (+ src ";
        std::string params;
        for (int i = 0; i < 55; i++) {
            std::string p = prefix + std::to_string(i);
            def += "(+ " + p + " ";
            params += " " + p + " = 1";
        }
        // "0" ends the innermost sum, the 55 ')' close each "(+ p", the next ')' closes "(+ src",
        // and the final ')' after the param list closes the define.
        def += "0" + std::string(55, ')') + ")" + params + ")";
        return def;
    };
    std::string a = definition("Alpha", "a"), b = definition("Beta", "b");
    // 110 shared names in all. Alpha's 55 fill table slots 0..54, and Beta's b0..b44 fill slots
    // 55..99.
    load({a.c_str(), b.c_str()});
    gl.effect_table = put_effect_in_table("Plug");
    get_first_effect_from_table(gl.effect_table);
    EXPECT_EQ(genotype_state.nshared_params, MAX_SHARED_PARAMS);
    EXPECT_TRUE(rec.has("Too many shared params in Plug (b45=101)\n")) << rec.all();
    EXPECT_TRUE(rec.has("Too many shared params in Plug (b54=101)\n")) << rec.all();
    const genotype *beta = gl.genotypes[1];
    EXPECT_STREQ(beta->params[44]->name, "b44");
    // b44 is the 45th of Beta's names and takes the last slot, 99.
    EXPECT_EQ(genotype_state.shared_params[99].holder, beta->params[44]);
    // b45 is the first name that found no room, so it stays Beta's own record.
    EXPECT_EQ(beta->params[45]->share_count, 1);
}

// "Glow" and "glow" are one effect in two forms, one with a Matte input. Columns are built per set
// of connected inputs: mask 1 for `src` alone, then mask 3 for `src` plus Matte.
TEST_F(TableTest, ColumnsByConnectedInputs)
{
    load({"(define Glow (src) dest = src)", "(define glow (src Matte) (default_input_self 1) dest = Matte)",
          "(define Other (src) dest = src)"});
    effect_table *t = put_effect_in_table("Plug");
    gl.effect_table = t;
    ASSERT_NE(t->columns, nullptr);
    EXPECT_EQ(t->columns->mask, 1u);
    ASSERT_NE(t->columns->next, nullptr);
    EXPECT_EQ(t->columns->next->mask, 3u);
    EXPECT_EQ(count_table_effects(t), 2);   // names compare ignoring case
    EXPECT_EQ(count_input_names(t), 2);
    EXPECT_STREQ(t->input_names[1], "Matte");
    // The lookup ignores case: "GLOW" finds Glow at pop-up entry 0.
    EXPECT_EQ(effect_popup_index(t, "GLOW"), 0);
    // Pop-up entry 1 is Other, which is genotype 2 because genotypes 0 and 1 are forms of one
    // entry.
    EXPECT_EQ(effect_index_of_popup(t, 1), 2);

    // No effect here uses warp or noise, so all four flags are zero.
    int f[4];
    get_effect_node_flags(&f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ(f[0] + f[1] + f[2] + f[3], 0);
}

TEST_F(TableTest, DuplicatedEffectInAColumnAbortsTheCommand)
{
    // The two names differ only in case and take the same inputs, so both land in one column; that
    // aborts with code 1 and two messages.
    load({"(define Same (src) dest = src)", "(define same (src) dest = src)"});
    EXPECT_EQ(abort_code([] { put_effect_in_table("Plug"); }), 1);
    EXPECT_TRUE(rec.has("Effect same: some version already in table!\n"));
    EXPECT_TRUE(rec.has("same: effect already in effect table.  Probably duplicated in def file."));
}

TEST_F(TableTest, NodeFlagsOfWarpsAndBuffers)
{
    // W warps with last argument 0, F with 1, and N uses noise. In the checks below, F is the one
    // that sets `f[2]` and N the one that sets `f[0]`.
    load({"(define W (src) dest = (warp src xy [0 0] 0))", "(define F (src) dest = (warp src xy [0 0] 1))",
          "(define N (src) dest = (+ src (noise 1 1 [0 0] 1)))"});
    int f[4];
    // The flags are taken over the first `n_effects` genotypes only, so just W is seen here even
    // though three are loaded.
    gl.n_effects = 1;
    get_effect_node_flags(&f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 1);
    EXPECT_EQ(f[2], 0);   // warp without filtering
    // With all three counted, noise sets `f[0]` and F's warp sets `f[2]`; `f[3]` stays 0.
    gl.n_effects = 3;
    get_effect_node_flags(&f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ(f[0], 1);   // noise uses the float buffer
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 0);
}

// Every `param_def` passed to the host's `add_param` callback, in call order.
std::vector<param_def> added_params;
// Checks that indices run 1, 2, … with no gap, since the vector's size plus one is the next index
// expected. Then it stores a copy of the definition.
int32_t record_add_param(host_effect_ref, int32_t index, param_def *def)
{
    EXPECT_EQ(index, int32_t(added_params.size()) + 1);
    param_def copy = *def;
    // Keep the pop-up text beyond the call, as a host copies it.
    static std::string names;
    // The single static string holds only the most recent pop-up's items; the test below adds one
    // pop-up.
    if (def->param_type == PARAM_POPUP) {
        names = def->u.popup.names;
        copy.u.popup.names = names.c_str();
    }
    added_params.push_back(copy);
    return 0;
}

// All three effects take `src` and Matte, so one column and one layer control result. Alpha's
// `default_input_self 1` makes that layer default to the effect's own layer, and its
// `effect_popup_name` gives the pop-up its name.
TEST_F(TableTest, LayerControlsAndEffectPopup)
{
    load({"(define Alpha (src Matte) (default_input_self 1 effect_popup_name Style) dest = Matte)",
          "(define Beta (src Matte) dest = src)", "(define Gamma (src Matte) dest = src)"});
    gl.effect_table = put_effect_in_table("Plug");
    // Value-initialised, so `add_param` is the only callback set.
    interact_callbacks inter{};
    inter.add_param = record_add_param;
    in_data in{};
    in.inter = &inter;
    added_params.clear();
    // Counter holds the next param index. Starting at 1 matches what `record_add_param` expects
    // for an empty list, and each added param advances it, so it ends at 3 after two params.
    int counter = 1;
    // Layer controls are added before the effect pop-up, which is the order the index checks
    // assume.
    EXPECT_EQ(add_effect_column_params(&in, &counter), 0);
    EXPECT_EQ(make_effect_popup_string(&in, &counter), 0);
    EXPECT_EQ(counter, 3);
    ASSERT_EQ(added_params.size(), 2u);
    EXPECT_EQ(added_params[0].param_type, PARAM_LAYER);
    EXPECT_STREQ(added_params[0].name, "Matte");
    EXPECT_EQ(added_params[0].u.layer.default_layer, LAYER_DEFAULT_SELF);
    EXPECT_EQ(added_params[1].param_type, PARAM_POPUP);
    EXPECT_STREQ(added_params[1].name, "Style");
    // Items are the effect names in table order, joined with '|'.
    EXPECT_STREQ(added_params[1].u.popup.names, "Alpha|Beta|Gamma");
    EXPECT_EQ(added_params[1].u.popup.num_choices, 3);
    EXPECT_EQ(added_params[1].u.popup.value, 1);
}

// Two forms of Glow that differ in the Matte input but also in their second param (b against c).
// The mismatch is reported, yet each slot is still shared, and only the later form is marked.
TEST_F(TableTest, OptionalInputVariantsHoldTheSameParams)
{
    load({"(define Glow (src) dest = (* src (+ a b)) a = 1 b = 2)",
          "(define Glow (src Matte) dest = (* Matte (+ a c)) a = 1 c = 2)"});
    gl.effect_table = put_effect_in_table("Plug");
    get_first_effect_from_table(gl.effect_table);
    EXPECT_TRUE(rec.has("Glow(Glow): param 1 name mismatch in effects which should only differ in optional "
                             "inputs: c in effect 1 vs b in 0"))
        << rec.all();
    // Slot 1 is shared even though the names differ, so the second form's `c` reads the first
    // form's `b` record, which gives `share_count` 2.
    EXPECT_EQ(gl.genotypes[1]->params[0], gl.genotypes[0]->params[0]);
    EXPECT_EQ(gl.genotypes[1]->params[1], gl.genotypes[0]->params[1]);
    EXPECT_EQ(gl.genotypes[0]->params[1]->share_count, 2);
    // The form that reads another's control is known by the message, for a host-side tool.
    ASSERT_NE(gl.genotypes[1]->form_mismatch, nullptr);
    EXPECT_STREQ(gl.genotypes[1]->form_mismatch, "Glow(Glow): param 1 name mismatch in effects which should only "
                                                 "differ in optional inputs: c in effect 1 vs b in 0");
    EXPECT_EQ(gl.genotypes[0]->form_mismatch, nullptr);
}

// A later form's control of the name its first form's has, but that would read the shared value in
// another sense, is a kind mismatch: a point's position against plain numbers, other screen
// units, a pop-up of other items (a host keeps only the item's number). The slot is shared all
// the same, and the form is marked. Two pop-ups' items are named apart however they differ: each
// item quoted with its quotes escaped, a long list from the first item that differs, and a long
// item around its first byte that differs.
TEST_F(TableTest, FormsOfOtherKindsAreReported)
{
    // 25 items, 225 characters quoted: the later list differs in its 21st.
    std::string many, many_later;
    // Names item00..item24. The later list appends 'z' to item20, the 21st item, which is where
    // the expected messages start their "from item 21" text.
    for (int k = 0; k < 25; k++) {
        many += " item" + std::string(k < 10 ? "0" : "") + std::to_string(k);
        many_later += " item" + std::string(k < 10 ? "0" : "") + std::to_string(k) + (k == 20 ? "z" : "");
    }
    // An item of 100 bytes, 60 of them shown as \x01 each: they differ in the last.
    const std::string long_item = std::string(60, '\x01') + std::string(39, 'b');
    // Each case gives g's spec in the first form and in the later form, with `kinds` the expected
    // text after "g is ".
    const struct {
        std::string first, later;
        const char *kinds;  // as the message names them, the later first; null where they agree
    } cases[] = {
        {"[0.5 0.25]", "[360 243] (screen)", "a screen point (screen) in effect 1 and a vector of 2 sliders in 0"},
        {"[360 243] (screen)", "[0.5 0.25]", "a vector of 2 sliders in effect 1 and a screen point (screen) in 0"},
        {"[360 243] (screen)", "[0 0] (screen_center)",
         "a screen point (screen_center) in effect 1 and a screen point (screen) in 0"},
        {"[0.5 0.25]", "[0.5 0.25] (screen_to_norm)",
         "a vector of 2 sliders (screen_to_norm) in effect 1 and a vector of 2 sliders in 0"},
        {"[1 1] (normalize_scale 2)", "[1 1] (normalize_scale 4)",
         "a vector of 2 sliders (normalize_scale 4) in effect 1 and a vector of 2 sliders (normalize_scale 2) in 0"},
        {"1 (popup a b c)", "1 (popup x y)",
         "a pop-up of 2 items \"x\" \"y\" in effect 1 and a pop-up of 3 items \"a\" \"b\" \"c\" in 0"},
        {"1 (popup a b c)", "1 (popup a c b)",
         "a pop-up of 3 items \"a\" \"c\" \"b\" in effect 1 and a pop-up of 3 items \"a\" \"b\" \"c\" in 0"},
        {"1 (popup a b c)", "1 (popup a b c d)",
         "a pop-up of 4 items \"a\" \"b\" \"c\" \"d\" in effect 1 and a pop-up of 3 items \"a\" \"b\" \"c\" in 0"},
        {"[1 0] (popup a b)", "[1 0] (popup a c)",
         "a vector of 2 pop-ups of 2 items \"a\" \"c\" in effect 1 and a vector of 2 pop-ups of 2 items \"a\" \"b\" "
         "in 0"},
        {"1 (lens_flare_names)", "1 (glare_names)",
         "a pop-up of glare_names in effect 1 and a pop-up of lens_flare_names in 0"},
        {"1 (lens_flare_names)", "1 (popup a b)",
         "a pop-up of 2 items \"a\" \"b\" in effect 1 and a pop-up of lens_flare_names in 0"},
        {"1 (boolean)", "0 (popup a)", "a pop-up of 1 item \"a\" in effect 1 and a check box in 0"},
        // The separator and quotes inside items.
        {"1 (popup \"x|\" \"\\\"\")", "1 (popup \"\\\"x\" \"|\")",
         "a pop-up of 2 items \"\\\"x\" \"|\" in effect 1 and a pop-up of 2 items \"x|\" \"\\\"\" in 0"},
        {"1 (popup \"a\\b\" b)", "1 (popup \"a\\\\b\" b)",
         "a pop-up of 2 items \"a\\\\\\\\b\" \"b\" in effect 1 and a pop-up of 2 items \"a\\\\b\" \"b\" in 0"},
        {"1 (popup" + many + ")", "1 (popup" + many_later + ")",
         "a pop-up of 25 items, from item 21: \"item20z\" \"item21\" \"item22\" \"item23\" \"item24\" in effect 1 and "
         "a pop-up of 25 items, from item 21: \"item20\" \"item21\" \"item22\" \"item23\" \"item24\" in 0"},
        {"1 (popup a \"" + long_item + "b\")", "1 (popup a \"" + long_item + "c\")",
         "a pop-up of 2 items, from item 2: ...\"bbbbbbbbbbbbbbbbbbbbc\" in effect 1 and "
         "a pop-up of 2 items, from item 2: ...\"bbbbbbbbbbbbbbbbbbbbb\" in 0"},
        // The same reading: other defaults, ranges or widget marks, and items written otherwise
        // that a host is given alike.
        {"[0.5 0.25]", "[1 2] (slider_range -5 5)", nullptr},
        {"[0.5 0.25]", "[0.5 0.25] (screen_x)", nullptr},
        {"1 (popup a_b c)", "0 (popup \"a b\" c)", nullptr},
        {"[1 0] (popup a b)", "[0 1] (popup a b)", nullptr},
        {"1 (lens_flare_names)", "2 (lens_flare_names)", nullptr},
    };
    // Each case is loaded fresh as two forms of K, the later one adding Matte. Both read
    // `(element_of g 0)`, so g is used in each form.
    for (const auto &c : cases) {
        for (genotype *&g : gl.genotypes) {
            free_genotype(g);
            g = nullptr;
        }
        free_effect_table(gl.effect_table);
        const std::string first = "(define K (src) dest = (+ src (element_of g 0)) g = " + c.first + ")",
                          later = "(define K (src Matte) dest = (+ Matte (element_of g 0)) g = " + c.later + ")";
        load({first.c_str(), later.c_str()});
        gl.effect_table = put_effect_in_table("Plug");
        // Cleared after the table is built, so only messages from the sharing pass are checked.
        rec.clear();
        get_first_effect_from_table(gl.effect_table);
        const std::string what = later + " after " + first;
        // The slot is shared in every case, whether or not the kinds match.
        EXPECT_EQ(gl.genotypes[1]->params[0], gl.genotypes[0]->params[0]) << what;
        EXPECT_EQ(gl.genotypes[0]->form_mismatch, nullptr) << what;
        // Null `kinds`: the two specs read alike, so no mismatch text may appear at all.
        if (!c.kinds) {
            EXPECT_EQ(gl.genotypes[1]->form_mismatch, nullptr) << what;
            EXPECT_FALSE(rec.contains("mismatch")) << what << ": " << rec.all();
            continue;
        }
        // The reported line and the stored `form_mismatch` must be the same full string.
        const std::string said =
            std::string("K(K): param 0 kind mismatch in effects which should only differ in optional inputs: g is ") +
            c.kinds;
        EXPECT_TRUE(rec.has(said)) << what << ": " << rec.all();
        ASSERT_NE(gl.genotypes[1]->form_mismatch, nullptr) << what;
        EXPECT_EQ(gl.genotypes[1]->form_mismatch, said) << what;
    }
}

// Every modifier that makes another kind of control (the type, the channels, angle with and
// without its dial, percent, each screen reading and its scale, a pop-up's items and libraries)
// makes a kind named apart from every other: each two forms of the table are reported, and each
// is named the same way in every message and otherwise than any other.
TEST_F(TableTest, KindsToldApartAreNamedApart)
{
    // 41 specs covering type, channel count, angle with and without its dial, percent, the screen
    // readings and scales, pop-up items and the named lists. Two scales as close as 2 and
    // 2.0000002 must still count as different kinds.
    const std::vector<std::string> kinds = {
        "0.5", "1 (int)", "50 (percent)", "50 (int percent)", "45 (angle)", "45 (angle_no_dial)",
        "45 (int angle)", "45 (percent angle)", "45 (int angle_no_dial)", "1 (boolean)", "1 (set_hold_level)",
        "1 (percent boolean)", "0 (string)", "1 (popup a b)", "1 (popup a c)", "1 (lens_flare_names)", "1 (glare_names)",
        "1 (neg_film_names)", "1 (print_film_names)", "[0.5 0.25]", "[1 2] (int)", "[50 50] (percent)",
        "[45 45] (angle)", "[45 45] (int angle_no_dial)", "[1 0] (boolean)", "[1 0] (popup a b)", "[0.5 0.25 0.1]",
        "[1 0.5 0.2] (color)", "[1 0.5 0.2] (percent color)", "[360 243] (screen)", "[360 243] (int screen)",
        "[360 243] (percent screen)", "360 (screen)", "[0 0] (screen_center)", "[0 0] (screen_center0)",
        "[0 0] (normalize)", "[1 1] (normalize_scale 2)", "[1 1] (normalize_scale 2.0000002)",
        "[0.5 0.5] (screen_to_norm)", "[0.5 0.5] (int screen_to_norm)", "[0 0] (screen_center_to_norm)",
    };
    const std::string prefix = "K(K): param 0 kind mismatch in effects which should only differ in optional inputs: g is ";
    // The first text seen for each spec is kept here, and every later message about the same spec
    // must repeat it exactly.
    std::vector<std::string> named(kinds.size());
    // Every unordered pair i < j is loaded with i as the first form and j as the later one, which
    // gives 820 pairs for 41 specs.
    for (size_t i = 0; i < kinds.size(); i++)
        for (size_t j = i + 1; j < kinds.size(); j++) {
            for (genotype *&g : gl.genotypes) {
                free_genotype(g);
                g = nullptr;
            }
            free_effect_table(gl.effect_table);
            const std::string first = "(define K (src) dest = (+ src (element_of g 0)) g = " + kinds[i] + ")",
                              later = "(define K (src Matte) dest = (+ Matte (element_of g 0)) g = " + kinds[j] + ")";
            rec.clear();
            load({first.c_str(), later.c_str()});
            gl.effect_table = put_effect_in_table("Plug");
            get_first_effect_from_table(gl.effect_table);
            const std::string what = kinds[j] + " after " + kinds[i];
            ASSERT_NE(gl.genotypes[1]->form_mismatch, nullptr) << what << ": " << rec.all();
            const std::string said = gl.genotypes[1]->form_mismatch;
            // The later form's kind sits between the prefix and " in effect 1 and ", which is 17
            // characters long. The first form's kind runs from there to the last " in 0", so
            // `rfind` keeps a kind text that itself holds " in 0" whole.
            const size_t in1 = said.find(" in effect 1 and "), end = said.rfind(" in 0");
            ASSERT_TRUE(said.starts_with(prefix) && in1 != std::string::npos && end != std::string::npos) << said;
            const std::string later_kind = said.substr(prefix.size(), in1 - prefix.size()),
                              first_kind = said.substr(in1 + 17, end - in1 - 17);
            // The first-form text belongs to spec i, the later-form text to spec j.
            for (const auto &[k, text] : {std::pair{i, first_kind}, std::pair{j, later_kind}}) {
                if (named[k].empty())
                    named[k] = text;
                EXPECT_EQ(text, named[k]) << kinds[k] << " in " << said;
            }
        }
    // Once every pair has been seen, no two specs may share a name.
    for (size_t i = 0; i < kinds.size(); i++)
        for (size_t j = i + 1; j < kinds.size(); j++)
            EXPECT_NE(named[i], named[j]) << kinds[i] << " and " << kinds[j];
}

// `share_all` and `shared` count on every form of an effect, and a form's control of a shared
// name is shared where its first form has no control in that slot.
TEST_F(TableTest, EveryFormShares)
{
    // For each case, `sharers` lists effects whose param 0 must be effect 0's record, and `own`
    // lists those whose param 0 must differ from it.
    const struct {
        std::vector<const char *> defs;
        std::vector<int> sharers;  // the effects whose param 0 is effect 0's
        std::vector<int> own;      // those whose param 0 is their own
    } cases[] = {
        // share_all on a later form of another effect.
        {{"(define Alpha (src Matte) dest = (* src gain) gain = 0.5)",
          "(define Beta (src Matte) dest = (* src gain) gain = 0.5)", "(define Gamma (src Matte) dest = src)",
          "(define Gamma (src) (share_all) dest = src)"},
         {1},
         {}},
        // Without it, nothing is shared.
        {{"(define Alpha (src Matte) dest = (* src gain) gain = 0.5)",
          "(define Beta (src Matte) dest = (* src gain) gain = 0.5)", "(define Gamma (src) dest = src)"},
         {},
         {1}},
        // A shared name in a slot the first form lacks.
        {{"(define Alpha (src) dest = (* src gain) gain = 0.5 (shared))", "(define Beta (src) dest = src)",
          "(define Beta (src Matte) dest = (* Matte gain) gain = 0.5)"},
         {2},
         {}},
        // `shared` on a later form alone: its first form's record holds the name, for every effect.
        {{"(define Alpha (src) dest = (* src gain) gain = 0.5)", "(define Beta (src) dest = (* src gain) gain = 0.5)",
          "(define Beta (src Matte) dest = (* Matte gain) gain = 0.5 (shared))"},
         {1, 2},
         {}},
        // A name that only later forms have: the first of them holds it for the others.
        {{"(define Alpha (src) dest = src)", "(define Alpha (src Matte) dest = (* Matte gain) gain = 0.5 (shared))",
          "(define Beta (src Matte) dest = (* Matte gain) gain = 0.5)"},
         {},
         {}},
    };
    // Each case starts from freed genotypes and a freed table, since `load` only overwrites slots.
    for (const auto &c : cases) {
        for (genotype *&g : gl.genotypes) {
            free_genotype(g);
            g = nullptr;
        }
        free_effect_table(gl.effect_table);
        load(c.defs);
        gl.effect_table = put_effect_in_table("Plug");
        get_first_effect_from_table(gl.effect_table);
        const std::string what = c.defs.back();
        for (int e : c.sharers)
            EXPECT_EQ(gl.genotypes[e]->params[0], gl.genotypes[0]->params[0]) << what;
        for (int e : c.own)
            EXPECT_NE(gl.genotypes[e]->params[0], gl.genotypes[0]->params[0]) << what;
    }
    // The two cases of the names held by another effect's record: every holder of "gain" is one.
    const genotype *const *g = gl.genotypes;
    EXPECT_EQ(g[2]->params[0], g[1]->params[0]);
    EXPECT_EQ(g[1]->params[0]->share_count, 2);
    EXPECT_TRUE(g[1]->params[0]->param_flags & PARAM_SHARED);
}

// Definitions are read from `gl.def_strings` for the first `n_effects` entries. Text before
// "(define" is passed over, as "junk before" shows.
TEST_F(TableTest, LoadEffectsFromStrings)
{
    config_settings.config_file_done = 1;   // no settings file in tests
    const char *defs[] = {"(define One (src) (mask_rgba combines_2_inputs) dest = src)",
                          "junk before (define Two (src) (generates_color) dest = src)"};
    gl.def_strings[0] = defs[0];
    gl.def_strings[1] = defs[1];
    gl.n_effects = 2;
    load_effects_from_strings();
    ASSERT_NE(gl.genotypes[1], nullptr) << rec.all();
    EXPECT_STREQ(gl.genotypes[1]->name, "Two");
    // Two's expected `flags_b` includes the mask bits although only One's definition names
    // `mask_rgba`; likewise `flags_c` holds `combines_2_inputs`, which only One names.
    EXPECT_EQ(gl.genotypes[1]->flags_b, GFB_MASK_COLOR | GFB_MASK_RGBA | GFB_GENERATES_COLOR);
    EXPECT_EQ(gl.genotypes[1]->flags_c, GFC_COMBINES_2_INPUTS);
    // After loading, the first genotype is the current effect and no effect is selected (-1).
    EXPECT_EQ(gl.effect_genotype, gl.genotypes[0]);
    EXPECT_EQ(gl.selected_effect, -1);

    for (genotype *&g : gl.genotypes) {
        free_genotype(g);
        g = nullptr;
    }
    // An unknown operator makes the read fail; the load aborts with code 1 and slot 0 is left
    // null.
    const char *bad[] = {"(define One (src) dest = (nosuch src))"};
    gl.def_strings[0] = bad[0];
    gl.n_effects = 1;
    EXPECT_EQ(abort_code([] { load_effects_from_strings(); }), 1);
    EXPECT_TRUE(rec.has("Failed loading effect from string."));
    EXPECT_EQ(gl.genotypes[0], nullptr);
    // A string with no form at all fails at end of input instead, with its own message.
    const char *none[] = {"no form here"};
    gl.def_strings[0] = none[0];
    EXPECT_EQ(abort_code([] { load_effects_from_strings(); }), 1);
    EXPECT_TRUE(rec.has("Eof reading genotype define from string."));
}

// ---- custom effects -------------------------------------------------------------------------

class CustomTest : public GenotypeTest {
protected:
    // Each test gets its own empty temporary file. The descriptor is closed at once, and `write`
    // reopens the file by path.
    void SetUp() override
    {
        GenotypeTest::SetUp();
        // A writable array, because `mkstemp` replaces the X characters in place.
        char tmpl[] = "/tmp/genotype_custom_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        // The reading functions store their genotype in slot 0, so only that slot is freed here.
        std::remove(path.c_str());
        if (gl.genotypes[0])
            free_genotype(gl.genotypes[0]);
        gl.genotypes[0] = nullptr;
        GenotypeTest::TearDown();
    }
    void write(const char *text)
    {
        // Mode "w" truncates, so each call replaces the file's whole contents.
        FILE *f = std::fopen(path.c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
    }
    std::string path;
};

const char *settings_text =
    "multi_process_enable: 1\n"
    "(def_effect My_Blur (Source Matte) dest = (blur Source 1 1 1 1))\n"
    "// a comment\n"
    "(define Five (a b c d e) dest = a)\n"
    "(define Broken (src) dest = (nosuch src))\n";

TEST_F(CustomTest, QuickListOfNamesAndInputs)
{
    write(settings_text);
    custom_genotype_info *infos = nullptr;
    // Broken still appears in the quick list, which reads only names and inputs, so the count is
    // 3.
    int n = get_custom_genotype_infos(path.c_str(), &infos);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(infos[0].name, "My_Blur");
    EXPECT_EQ(infos[0].ninputs, 2);
    EXPECT_STREQ(infos[0].inputs[1], "Matte");
    // Five declares five inputs but its record holds four, the last being "d".
    EXPECT_EQ(infos[1].ninputs, 4);
    EXPECT_STREQ(infos[1].inputs[3], "d");
    EXPECT_STREQ(infos[2].name, "Broken");
    // The whole list is one block released with `std::free`.
    std::free(infos);

    // A form without an input list stops the scan; the records before it are kept.
    write("(define A (x) dest = x) (define NoInputs dest = 0) (define C (y) dest = y)");
    // The form without an input list ends the scan, so only A is counted and C is never reached.
    n = get_custom_genotype_infos(path.c_str(), &infos);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(rec.has(" expected '(', but got 'dest'"));
    EXPECT_TRUE(rec.has("Error while reading custom plug-in NoInputs \n"));
    std::free(infos);

    // A missing file yields 0 records and a null list.
    EXPECT_EQ(get_custom_genotype_infos("/nonexistent/q_config.text", &infos), 0);
    EXPECT_EQ(infos, nullptr);
}

TEST_F(CustomTest, ByIndexFallsBackToNoCustom)
{
    write(settings_text);
    genotype *g = read_custom_effect_by_index(0, path.c_str());
    ASSERT_NE(g, nullptr) << rec.all();
    // The name comes back with its underscore replaced by a space.
    EXPECT_STREQ(g->name, "My Blur");
    EXPECT_EQ(gl.genotypes[0], g);
    EXPECT_EQ(gl.n_effects, 1);
    EXPECT_EQ(gl.n_inputs, 2);

    rec.clear();
    // Index 2 is Broken, which does not compile. A "NoCustom" genotype with no inputs is returned
    // in its place, and the message counts from one ("3rd").
    genotype *f = read_custom_effect_by_index(2, path.c_str());   // fails to read
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "NoCustom");
    EXPECT_TRUE(rec.has("\nYou have tried to load the 3rd custom effect from\n" + path +
                             ",\nbut there are not that many custom effects defined in that file.\n"
                             "Perhaps there's a syntax error in the custom effect?\n"))
        << rec.all();
    EXPECT_EQ(gl.genotypes[0], f);
    EXPECT_EQ(gl.n_inputs, 0);
}

TEST_F(CustomTest, MissingByNameAbortsWithoutDanglingGenotype)
{
    write(settings_text);
    // On success, reading by name returns the globals and puts the named effect in slot 0.
    Globals *r = read_custom_effect_by_name(path.c_str(), "Five");
    ASSERT_EQ(r, &gl) << rec.all();
    EXPECT_STREQ(gl.genotypes[0]->name, "Five");

    rec.clear();
    // A missing name aborts with code 1 and leaves both slot 0 and the current effect null.
    EXPECT_EQ(abort_code([&] { read_custom_effect_by_name(path.c_str(), "Nowhere"); }), 1);
    EXPECT_TRUE(rec.has("The effect named 'Nowhere' was not found in file " + path + "."));
    EXPECT_TRUE(rec.has("Failed loading from " + path + "."));
    EXPECT_EQ(gl.genotypes[0], nullptr);
    EXPECT_EQ(gl.effect_genotype, nullptr);
}

// The forms of a file as its parentheses nest: "//" comments and quoted strings hold none, a
// stray closing parenthesis is passed over, and the outermost form left open is found with the
// line it begins on.
TEST_F(CustomTest, FormsScanFollowsTheNestingAsTheReaderReadsIt)
{
    using forms = std::vector<std::pair<std::string, int>>;
    const struct {
        const char *text;
        forms definitions;
        int open_line;
    } cases[] = {
        {settings_text, {{"My_Blur", 2}, {"Five", 4}, {"Broken", 5}}, 0},
        {"(define A (x) dest = x)\n(((((\n(define B (y) dest = y)\n", {{"A", 1}, {"B", 3}}, 2},
        {"(define A (x) dest = (copy x)\n(define B (y) dest = y)\n", {{"A", 1}, {"B", 2}}, 1},
        {"(define A (x) dest = x)\n(\n", {{"A", 1}}, 2},
        {"// (\n(define A (x) m = 1 (popup \"Left (a\" \"b \\\" (\") dest = x)//(\n(define B (y)\n dest = y)",
         {{"A", 2}, {"B", 3}}, 0},
        {")\n( // a note\n def_effect C (z) dest = z)\n", {{"C", 2}}, 0},
        {"(define D (w) \"dest = w)\n(define E (v) dest = v)\n", {{"D", 1}}, 1},
    };
    for (const auto &c : cases) {
        write(c.text);
        definition_forms shape;
        // Returns false for a file that cannot be opened, as the last check shows; every file here
        // exists.
        ASSERT_TRUE(scan_definition_file(path.c_str(), shape)) << c.text;
        forms found;
        for (const definition_form &f : shape.forms)
            found.push_back({f.name, f.line});
        EXPECT_EQ(found, c.definitions) << c.text;
        EXPECT_EQ(shape.open_form_line, c.open_line) << c.text;
    }
    definition_forms none;
    EXPECT_FALSE(scan_definition_file("/nonexistent/q_config.text", none));
}

// A stray "(((((" swallows the definition after it: the quick list and the reading by name say
// where the open form begins; a well-formed file says nothing more than before.
TEST_F(CustomTest, AFormLeftOpenIsReportedWhereTheReadingEnds)
{
    write("(define A (x) dest = x)\n(((((\n(define B (y) dest = y)\n");
    const std::string open = "The form begun on line 2 of " + path + " is still open at the end of the file.";
    custom_genotype_info *infos = nullptr;
    // Starts as `complete` so the check shows the call itself set it to `faulty`.
    custom_list_status status = custom_list_status::complete;
    EXPECT_EQ(read_custom_genotype_infos(path.c_str(), &infos, &status), 1);
    std::free(infos);
    EXPECT_EQ(status, custom_list_status::faulty);
    EXPECT_TRUE(rec.has(open)) << rec.all();

    rec.clear();
    EXPECT_EQ(abort_code([&] { read_custom_effect_by_name(path.c_str(), "B"); }), 1);
    EXPECT_TRUE(rec.has(open)) << rec.all();
    EXPECT_TRUE(rec.has("The effect named 'B' was not found in file " + path + "."));
    rec.clear();
    // Finding A by name succeeds without the open-form message, since the reading stops before the
    // open form matters.
    ASSERT_NE(read_custom_effect_by_name(path.c_str(), "A"), nullptr) << rec.all();
    EXPECT_EQ(rec.count_containing("still open"), 0) << rec.all();

    // With a well-formed file, neither a failed lookup by name nor a failed read by index may add
    // the open-form message.
    write(settings_text);
    rec.clear();
    EXPECT_EQ(read_custom_genotype_infos(path.c_str(), &infos, &status), 3);
    std::free(infos);
    EXPECT_EQ(status, custom_list_status::complete);
    EXPECT_EQ(abort_code([&] { read_custom_effect_by_name(path.c_str(), "Nowhere"); }), 1);
    read_custom_effect_by_index(2, path.c_str());
    EXPECT_EQ(rec.count_containing("still open"), 0) << rec.all();
}

TEST_F(CustomTest, ExportedListFromTheSettingsFile)
{
    write(settings_text);
    // These settings are saved here and restored at the end, so later tests see the originals.
    int saved_done = config_settings.data_file_paths_done;
    std::string saved_path = config_settings.config_file_path;
    config_settings.data_file_paths_done = 1;
    // Bounded by the array's size, so a longer path would be truncated.
    std::snprintf(config_settings.config_file_path, sizeof config_settings.config_file_path, "%s", path.c_str());
    // Drops any list held from earlier, so the count below comes from this file.
    free_custom_genotype_infos();
    EXPECT_EQ(maybe_get_custom_genotype_infos(), 3);
    ASSERT_NE(get_custom_genotype_info_n(2), nullptr);
    EXPECT_STREQ(get_custom_genotype_info_n(2)->name, "Broken");
    // Valid indices are 0..2; 3 and -1 return null.
    EXPECT_EQ(get_custom_genotype_info_n(3), nullptr);
    EXPECT_EQ(get_custom_genotype_info_n(-1), nullptr);
    free_custom_genotype_infos();
    free_custom_genotype_infos();   // a second release finds nothing to free
    config_settings.data_file_paths_done = saved_done;
    std::snprintf(config_settings.config_file_path, sizeof config_settings.config_file_path, "%s",
                  saved_path.c_str());
}

// Numbers ending in 1, 2 or 3 take "st", "nd" or "rd" unless they end in 11, 12 or 13, as 111 and
// 112 show. Zero and negatives take "th".
TEST(OrdinalSuffix, Table)
{
    struct { int n; const char *s; } cases[] = {
        {0, "th"}, {-3, "th"}, {1, "st"}, {2, "nd"}, {3, "rd"}, {4, "th"}, {11, "th"}, {12, "th"},
        {13, "th"}, {21, "st"}, {22, "nd"}, {101, "st"}, {111, "th"}, {112, "th"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(ordinal_suffix(c.n), c.s) << c.n;
}

}  // namespace
