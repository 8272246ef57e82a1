/*
 * Evaluates a registered operator by name. find_body picks the combination whose argument element
 * counts equal the given ones, and a pixel_rig builds the argument and result nodes around it.
 * eval_pixel runs the body over a row and returns one value per result channel. fold_value runs it
 * as a constant fold. pass_answer asks the function's pass-through predicate about the built node.
 */
#include "support/pixel_eval.h"

#include <gtest/gtest.h>

node_line_fun find_body(const char *name, const std::vector<int> &elnums, int *result_elnum)
{
    ensure_pixel_engine();
    const fun_info *f = find_fun_info(name);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return nullptr;
    for (int k = 0; k < f->combo_count; k++) {
        combo_view v = combo_of(f, k);
        // The counts must match in number and order, so {3, 1} does not match {1, 3}.
        if (v.arg_elnums == elnums) {
            *result_elnum = v.result;
            return v.body;
        }
    }
    ADD_FAILURE() << name << ": no combination for these element counts";
    return nullptr;
}

std::vector<int32_t> eval_pixel(const char *name, const std::vector<argv> &args, int len)
{
    pixel_rig rig;
    std::vector<int> elnums;
    std::vector<node *> nodes;
    for (const argv &a : args) {
        elnums.push_back((int)a.v.size());
        nodes.push_back(rig.arg_of(a.v, a.cst, len));
    }
    int r = 0;
    node_line_fun body = find_body(name, elnums, &r);
    if (!body) return {};
    channels out = rig.run(body, rig.op(r, nodes, len), len);
    std::vector<int32_t> px;
    for (int c = 0; c < r; c++) {
        // Equal arguments on every pixel must give equal results, so each pixel is compared
        // against pixel 0.
        for (int x = 1; x < len; x++) EXPECT_EQ(out[c][x], out[c][0]) << name << " channel " << c;
        px.push_back(out[c][0]);
    }
    return px;
}

std::vector<int32_t> fold_value(const char *name, const std::vector<std::vector<int32_t>> &args)
{
    pixel_rig rig;
    std::vector<int> elnums;
    std::vector<node *> nodes;
    for (const auto &a : args) {
        elnums.push_back((int)a.size());
        nodes.push_back(rig.const_arg(a));
    }
    int r = 0;
    node_line_fun body = find_body(name, elnums, &r);
    if (!body) return {};
    node *out = rig.op(r, nodes, 1);
    rig.fold(body, out);
    return std::vector<int32_t>(out->constant_val, out->constant_val + 4);
}

int pass_answer(const char *name, const std::vector<argv> &args, int result_elnum)
{
    ensure_pixel_engine();
    const fun_info *f = find_fun_info(name);
    EXPECT_NE(f, nullptr);
    // Returns -2 when the function or its pass-through predicate is missing.
    if (!f || !f->pass_arg_fun) return -2;
    pixel_rig rig;
    std::vector<node *> nodes;
    std::vector<int> elnums;
    for (const argv &a : args) {
        nodes.push_back(rig.arg_of(a.v, a.cst, 4));
        elnums.push_back((int)a.v.size());
    }
    int r = result_elnum;
    // A result count of 0 means it is taken from the combination that matches the arguments.
    if (r == 0) find_body(name, elnums, &r);
    return f->pass_arg_fun(rig.op(r, nodes, 4));
}
