/*
 * Builds a function-call node in a caller-owned deque, whose element addresses stay put as it
 * grows. It looks the function up by name, wires in each argument's node, lines and constant
 * slots, and uses the first registered combination whose per-argument element counts match the
 * arguments to fix the node's result count and body.
 */
#include "support/node_build.h"

#include <stdexcept>
#include <string>

#include "genotype/defuns.h"

node *add_call_node(std::deque<node> &nodes, const char *name, const std::vector<node *> &args, bool exact_arity)
{
    const fun_info *f = find_fun_info(name);
    if (!f)
        throw std::runtime_error(std::string("no node function ") + name);
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_FUNCTION;
    n->fun_info = f;
    n->arg_number = (int8_t)args.size();
    n->counted_args = (int8_t)args.size();
    n->pass_arg = -1;
    for (size_t j = 0; j < args.size(); j++) {
        n->arg_nodes[j] = args[j];
        n->arg_lines[j] = args[j]->line;
        n->arg_values[j] = args[j]->constant_val;
    }
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    int match = -1;
    for (int k = 0; k < f->combo_count && match < 0; k++) {
        // With exact_arity, a count mismatch fails every combination, so two arguments to a
        // three-argument function throw.
        bool ok = !exact_arity || (int)args.size() == f->arg_number;
        for (size_t j = 0; j < args.size() && ok; j++)
            if (combo_arg_elnum(f->combo_codes[k], (int)j) != args[j]->elnum)
                ok = false;
        if (ok)
            match = k;
    }
    if (match < 0)
        throw std::runtime_error(std::string("no combination of ") + name);
    n->elnum = (int8_t)combo_result_elnum(f->combo_codes[match]);
    n->combo_fun = f->combo_funs[match];
    return n;
}
