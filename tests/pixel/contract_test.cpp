// The line-body contract, checked for every combination whose body is the pixel family's: every
// pixel of every result channel is written and nothing past the row; a folded node (row length
// 1, constant arguments) gives the value that a row of the same constants gives; constant
// arguments and rows of equal values give the same results.

#include <gtest/gtest.h>

#include <string>

#include "support/pixel_rig.h"

namespace {

// The pixel family, found by its name in the registry's list of families.
const node_family *pixel_family()
{
    for (size_t i = 0; i < node_family_count(); i++)
        if (std::string(node_family_at(i)->name) == "pixel") return node_family_at(i);
    return nullptr;
}

// An entry is the pixel family's when one of its combinations is the family's body.
bool is_pixel_entry(const fun_info *f)
{
    for (int k = 0; k < f->combo_count; k++)
        if (body_family(f->combo_funs[k]) == pixel_family()) return true;
    return false;
}

struct pixel_combo {
    const fun_info *f;
    int k;
};

// Every line body of the pixel family: the combinations of its entries whose bodies are its own
// (a combination that names a copy of the genotype engine is not the family's), outside the
// image nodes, whose bodies fill planes rather than rows.
std::vector<pixel_combo> all_pixel_combos()
{
    ensure_pixel_engine();
    std::vector<pixel_combo> r;
    for (int i = 0; i < registered_fun_count(); i++) {
        const fun_info *f = fun_info_at(i);
        if (f->is_image_fun) continue;
        for (int k = 0; k < f->combo_count; k++)
            if (body_family(f->combo_funs[k]) == pixel_family()) r.push_back({f, k});
    }
    return r;
}

// The operator node of a combination, with the noise cache the engine gives noise entries.
node *entry_op(pixel_rig &rig, const pixel_combo &c, const std::vector<node *> &args, int len)
{
    node *n = rig.op(combo_of(c.f, c.k).result, args, len);
    if (c.f->category == 4096) rig.give_noise_cache(n);
    return n;
}

std::string describe(const pixel_combo &c)
{
    combo_view v = combo_of(c.f, c.k);
    std::string s = std::string(c.f->name) + " " + std::to_string(v.result) + "<-";
    for (size_t i = 0; i < v.arg_elnums.size(); i++) s += (i ? "," : "") + std::to_string(v.arg_elnums[i]);
    return s;
}

}  // namespace

TEST(PixelContract, EveryRegisteredOperatorHasABody)
{
    ensure_pixel_engine();
    ASSERT_NE(pixel_family(), nullptr);
    std::vector<std::string> missing;
    int entries = 0;
    for (int i = 0; i < registered_fun_count(); i++) {
        const fun_info *f = fun_info_at(i);
        ASSERT_NE(f, nullptr);
        if (!is_pixel_entry(f)) continue;
        entries++;
        // Every combination of the family's entries is bound, to the family's body or to a copy.
        for (int k = 0; k < f->combo_count; k++)
            if (f->combo_funs[k] == missing_node_body) missing.push_back(describe({f, k}));
    }
    EXPECT_GT(entries, 100);
    EXPECT_TRUE(missing.empty()) << missing.size() << " unbound, first " << (missing.empty() ? "" : missing[0]);
}

TEST(PixelContract, EveryPixelWrittenForEveryConstantPattern)
{
    std::mt19937 rng(12345);
    const int len = 13;
    std::vector<pixel_combo> combos = all_pixel_combos();
    // Every combination of the pixel family's five sections except the copies of the genotype engine.
    EXPECT_GT(combos.size(), 400u);
    for (const pixel_combo &c : combos) {
        combo_view v = combo_of(c.f, c.k);
        const int nargs = (int)v.arg_elnums.size();
        // Every pattern of constant and varying arguments (all of them for up to 5 arguments).
        const int patterns = nargs <= 5 ? (1 << nargs) : 8;
        for (int p = 0; p < patterns; p++) {
            pixel_rig rig;
            std::vector<node *> args;
            for (int a = 0; a < nargs; a++) {
                bool cst = nargs <= 5 ? ((p >> a) & 1) : (rng() & 1);
                if (cst) {
                    std::vector<int32_t> vals;
                    for (int e = 0; e < v.arg_elnums[a]; e++) vals.push_back(random_fix(rng));
                    args.push_back(rig.const_arg(vals));
                } else {
                    args.push_back(rig.line_arg(random_channels(rng, v.arg_elnums[a], len)));
                }
            }
            node *out = entry_op(rig, c, args, len);
            channels r = rig.run(v.body, out, len);
            for (int ch = 0; ch < v.result; ch++)
                for (int x = 0; x < len; x++)
                    ASSERT_NE(r[ch][x], UNWRITTEN) << describe(c) << " pattern " << p << " channel " << ch << " pixel " << x;
        }
    }
}

TEST(PixelContract, FoldingMatchesARowOfTheSameConstants)
{
    std::mt19937 rng(777);
    const int len = 7;
    for (const pixel_combo &c : all_pixel_combos()) {
        // The engine never folds these (per-pixel static): their rows differ by design.
        if (c.f->fun_flags & FUN_NEVER_CONSTANT) continue;
        combo_view v = combo_of(c.f, c.k);
        for (int trial = 0; trial < 4; trial++) {
            std::vector<std::vector<int32_t>> values;
            for (int e : v.arg_elnums) {
                std::vector<int32_t> vals;
                for (int i = 0; i < e; i++) vals.push_back(random_fix(rng));
                values.push_back(vals);
            }
            pixel_rig rig;
            std::vector<node *> cargs, largs;
            for (auto &vals : values) {
                cargs.push_back(rig.const_arg(vals));
                largs.push_back(rig.arg_of(vals, false, len));
            }
            node *folded = entry_op(rig, c, cargs, 1);
            rig.fold(v.body, folded);
            channels row = rig.run(v.body, entry_op(rig, c, cargs, len), len);
            // A constant step of exactly 1.0 is a shortcut of round's general body that a row of
            // equal steps does not take.
            const bool compare_lines = std::string(c.f->name) != "round";
            channels lines = rig.run(v.body, entry_op(rig, c, largs, len), len);
            for (int ch = 0; ch < v.result; ch++)
                for (int x = 0; x < len; x++) {
                    ASSERT_EQ(row[ch][x], folded->constant_val[ch]) << describe(c) << " channel " << ch;
                    if (compare_lines) {
                        ASSERT_EQ(lines[ch][x], folded->constant_val[ch]) << describe(c) << " channel " << ch << " (rows)";
                    }
                }
            if (v.result == 3) {
                EXPECT_EQ(folded->constant_val[3], 4096) << describe(c);
            }
        }
    }
}

// An entry marked per channel: with every varying argument of the result's element count,
// changing one channel of one varying argument changes that channel of the result alone, under
// every pattern of constant and varying arguments.
TEST(PixelContract, PerChannelEntriesKeepTheirChannelsApart)
{
    std::mt19937 rng(4321);
    const int len = 11;
    int checked = 0;
    for (const pixel_combo &c : all_pixel_combos()) {
        if (!c.f->per_channel) continue;
        combo_view v = combo_of(c.f, c.k);
        const int nargs = (int)v.arg_elnums.size();
        for (int p = 0; p < (1 << nargs); p++) {
            bool ok = p != (1 << nargs) - 1;   // at least one varying argument
            for (int a = 0; a < nargs; a++)
                if (!((p >> a) & 1) && v.arg_elnums[a] != v.result) ok = false;
            if (!ok) continue;
            std::vector<channels> values;
            for (int a = 0; a < nargs; a++) values.push_back(random_channels(rng, v.arg_elnums[a], (p >> a) & 1 ? 1 : len));
            auto run = [&](const std::vector<channels> &vals) {
                pixel_rig rig;
                std::vector<node *> args;
                for (int a = 0; a < nargs; a++) {
                    if ((p >> a) & 1) {
                        std::vector<int32_t> one;
                        for (const auto &ch : vals[a]) one.push_back(ch[0]);
                        args.push_back(rig.const_arg(one));
                    } else {
                        args.push_back(rig.line_arg(vals[a]));
                    }
                }
                return rig.run(v.body, entry_op(rig, c, args, len), len);
            };
            const channels before = run(values);
            for (int a = 0; a < nargs; a++) {
                if ((p >> a) & 1) continue;
                for (int ch = 0; ch < v.result; ch++) {
                    std::vector<channels> changed = values;
                    for (int32_t &x : changed[a][ch]) x = random_fix(rng);
                    const channels after = run(changed);
                    for (int other = 0; other < v.result; other++) {
                        if (other == ch) continue;
                        ASSERT_EQ(before[other], after[other])
                            << describe(c) << " pattern " << p << ": argument " << a << " channel " << ch
                            << " moved channel " << other;
                    }
                    checked++;
                }
            }
        }
    }
    EXPECT_GT(checked, 50);
}

// An entry with a lane form computes that formula in every channel when each argument has one
// element or the result's count, constant or varying.
TEST(PixelContract, LaneFormsAreTheEntriesFormulas)
{
    std::mt19937 rng(2468);
    const int len = 9;
    int checked = 0;
    for (const pixel_combo &c : all_pixel_combos()) {
        if (c.f->lanes == LANE_NONE) continue;
        combo_view v = combo_of(c.f, c.k);
        const int nargs = (int)v.arg_elnums.size();
        bool fits = true;
        for (int e : v.arg_elnums) fits = fits && (e == 1 || e == v.result);
        if (!fits) continue;
        for (int p = 0; p < (1 << nargs) - 1; p++) {
            pixel_rig rig;
            std::vector<channels> values;
            std::vector<node *> args;
            for (int a = 0; a < nargs; a++) {
                const bool cst = (p >> a) & 1;
                values.push_back(random_channels(rng, v.arg_elnums[a], cst ? 1 : len));
                if (!cst) {
                    args.push_back(rig.line_arg(values[a]));
                    continue;
                }
                std::vector<int32_t> one;
                for (const auto &ch : values[a]) one.push_back(ch[0]);
                args.push_back(rig.const_arg(one));
            }
            const channels r = rig.run(v.body, entry_op(rig, c, args, len), len);
            auto at = [&](int a, int ch, int x) {
                const channels &vals = values[(size_t)a];
                const auto &line = vals[(size_t)std::min<int>(ch, (int)vals.size() - 1)];
                return line[line.size() == 1 ? 0 : (size_t)x];
            };
            for (int ch = 0; ch < v.result; ch++)
                for (int x = 0; x < len; x++)
                    ASSERT_EQ(r[ch][x], lane_scalar(c.f->lanes, at(0, ch, x), nargs > 1 ? at(1, ch, x) : 0))
                        << describe(c) << " pattern " << p << " channel " << ch << " pixel " << x;
            checked++;
        }
    }
    EXPECT_GT(checked, 20);
}
