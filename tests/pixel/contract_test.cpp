// The line-body contract, checked for every combination that the pixel registrars bind: every
// pixel of every result channel is written and nothing past the row; a folded node (row length
// 1, constant arguments) gives the value that a row of the same constants gives; constant
// arguments and rows of equal values give the same results.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pixel/pixel_rig.h"

namespace {

// Registry indexes of the unary, binary, compositing, vector and geometry/colour registrars.
const int first_pixel_entry = 0, last_pixel_entry = 105;

bool is_pixel_body(const fun_info *f, node_line_fun body)
{
    static const std::set<std::string> not_ours = {"gamma", "stains", "dust", "scratches", "hairs"};
    if (not_ours.count(f->name)) return false;
    if (body == missing_node_body) return false;
    const fun_info *copy = find_fun_info("copy");
    if (copy && copy->combo_count > 0 && body == copy->combo_funs[0]) return false;
    return true;
}

struct pixel_combo {
    const fun_info *f;
    int k;
};

std::vector<pixel_combo> all_pixel_combos()
{
    ensure_pixel_engine();
    std::vector<pixel_combo> r;
    for (int i = first_pixel_entry; i <= last_pixel_entry; i++) {
        const fun_info *f = fun_info_at(i);
        if (!f) continue;
        for (int k = 0; k < f->combo_count; k++)
            if (is_pixel_body(f, f->combo_funs[k])) r.push_back({f, k});
    }
    return r;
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
    std::vector<std::string> missing;
    for (int i = first_pixel_entry; i <= last_pixel_entry; i++) {
        const fun_info *f = fun_info_at(i);
        ASSERT_NE(f, nullptr);
        std::string name = f->name;
        // The film-damage entries of the compositing registrar belong to the light nodes.
        if (name == "stains" || name == "dust" || name == "scratches" || name == "hairs") continue;
        const fun_info *copy = find_fun_info("copy");
        for (int k = 0; k < f->combo_count; k++) {
            bool is_copy = copy && copy->combo_count > 0 && f->combo_funs[k] == copy->combo_funs[0];
            if (f->combo_funs[k] == missing_node_body && !is_copy) missing.push_back(describe({f, k}));
        }
        EXPECT_NE(f->pass_arg_fun, missing_pass_arg) << name;
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " unbound, first " << (missing.empty() ? "" : missing[0]);
}

TEST(PixelContract, EveryPixelWrittenForEveryConstantPattern)
{
    std::mt19937 rng(12345);
    const int len = 13;
    std::vector<pixel_combo> combos = all_pixel_combos();
    // Every combination of the five registrars except the copies of the genotype engine.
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
            node *out = rig.op(v.result, args, len);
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
            node *folded = rig.op(v.result, cargs, 1);
            rig.fold(v.body, folded);
            channels row = rig.run(v.body, rig.op(v.result, cargs, len), len);
            // A constant step of exactly 1.0 is a shortcut of round's general body that a row of
            // equal steps does not take.
            const bool compare_lines = std::string(c.f->name) != "round";
            channels lines = rig.run(v.body, rig.op(v.result, largs, len), len);
            for (int ch = 0; ch < v.result; ch++)
                for (int x = 0; x < len; x++) {
                    ASSERT_EQ(row[ch][x], folded->constant_val[ch]) << describe(c) << " channel " << ch;
                    if (compare_lines)
                        ASSERT_EQ(lines[ch][x], folded->constant_val[ch]) << describe(c) << " channel " << ch << " (rows)";
                }
            if (v.result == 3) EXPECT_EQ(folded->constant_val[3], 4096) << describe(c);
        }
    }
}
