// Argument and plane checks of the image nodes.

#include "nodes/common/node_checks.h"

#include <cstdio>

#include "genotype/defuns.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

const char *node_label(const node *n)
{
    // The node's own name wins over its function's name; with neither, '?' is returned, so a
    // message always gets a string.
    if (n->node_name)
        return n->node_name;
    return n->fun_info ? n->fun_info->name : "?";
}

namespace {

// The argument signature: the first digit of every argument's element count, in order.
void arg_signature(const node *n, char *out, size_t size)
{
    // k stops one short of size so the terminator always fits; there are at most NODE_MAX_ARGS
    // digits, which matches the NODE_MAX_ARGS + 1 buffer in check_node_elnums.
    size_t k = 0;
    for (int i = 0; i < n->arg_number && i < NODE_MAX_ARGS && k + 1 < size; i++) {
        const node *a = n->arg_nodes[i];
        char digits[8];
        // Only the first character is kept: an element count of 12 shows as 1, a missing argument
        // as 0, and a negative count as its minus sign.
        std::snprintf(digits, sizeof digits, "%d", a ? a->elnum : 0);
        out[k++] = digits[0];
    }
    out[k] = 0;
}

}  // namespace

void check_node_elnums(const node *n, int e0, int e1, int e2, int result)
{
    const char *name = node_label(n);
    char sig[NODE_MAX_ARGS + 1];
    arg_signature(n, sig, sizeof sig);
    // A wrong argument count or result count only reports an error message; the checks go on to
    // the per-argument counts.
    if (n->arg_number != 3)
        report_message(MSG_ERROR, "%s has arg_number %d expected %d", printable(name).c_str(), n->arg_number, 3);
    if (n->elnum != result)
        report_message(MSG_ERROR, "%s_%s has return elnum %d expected %d", printable(name).c_str(), sig, n->elnum,
                       result);
    const int expected[3] = {e0, e1, e2};
    // Only arguments the node has: a node of fewer arguments has no node to read there.
    for (int i = 0; i < 3 && i < n->arg_number; i++) {
        const node *a = n->arg_nodes[i];
        const int have = a ? a->elnum : 0;
        // A missing argument counts as 0 elements, so it is reported unless 0 was expected.
        if (have != expected[i])
            report_message(MSG_WARNING, "%s_%s has arg %d elnum %d, expected %d", printable(name).c_str(), sig, i, have,
                           expected[i]);
    }
}

void require_node_planes(const node *n, int expected)
{
    const char *name = node_label(n);
    if (n->image_count != expected) {
        report_message(MSG_ERROR, "node %s has image_count %d, expected %d.", printable(name).c_str(), n->image_count,
                       expected);
        raise_abort(ABORT_USAGE);
    }
    // The loop is also bounded by MAX_NODE_IMAGE_COUNT, so it stops there even when expected is
    // larger.
    for (int i = 0; i < expected && i < MAX_NODE_IMAGE_COUNT; i++)
        if (!n->node_images[i]) {
            report_message(MSG_ERROR, "node %s has NULL image %d.", printable(name).c_str(), i);
            raise_abort(ABORT_USAGE);
        }
}
