#pragma once

// Shared shapes of the pixel operators' line bodies.
//
// A body is called once per row with the node; it writes line_length values into each of its
// first elnum lines. A constant argument is one value for the whole row (read at element 0 of
// its constant_val); a varying one is a full line. Channel i of the result reads channel
// min(i, elnum - 1) of a shorter argument. Loops are chosen once per channel and row according to
// which arguments are constant, never per pixel.

#include <cstdint>
#include <cstring>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "nodes/common/fixnum.h"
#include "nodes/common/node_checks.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/wide_vectors.h"

namespace pix {

// One argument as a body sees it.
struct arg_ref {
    int32_t *const *lines;    // the argument's line array
    const int32_t *values;    // its constant_val
    int elnum;
    bool cst;

    // Line of channel i by the channel rule (a constant's line is its single value).
    const int32_t *chan(int i) const {
        int c = i < elnum ? i : elnum - 1;
        return cst ? values + c : lines[c];
    }
    // Row-uniform read: element 0 of channel i by the channel rule.
    int32_t first(int i) const { return chan(i)[0]; }
};

inline bool node_is_constant(const node *n) { return (n->node_flags & NODE_CONSTANT_P) != 0; }

inline arg_ref arg(const node *n, int k) {
    const node *a = n->arg_nodes[k];
    arg_ref r;
    r.lines = n->arg_lines[k];
    r.values = n->arg_values[k];
    r.elnum = a ? a->elnum : 1;
    r.cst = a ? node_is_constant(a) : true;
    // During folding every line is the constant_val itself; reading through values is the same.
    return r;
}

// For the pass-through predicates: argument k is constant and all four slots equal c.
using ::arg_constant_all;
inline bool arg_constant(const node *n, int k) {
    const node *a = n->arg_nodes[k];
    return a && node_is_constant(a);
}
inline int arg_elnum(const node *n, int k) {
    const node *a = n->arg_nodes[k];
    return a ? a->elnum : 1;
}

inline int row_length() { return line_length.load(std::memory_order_relaxed); }

// A channel of an argument ready for a per-pixel loop: the line and whether it is one value.
// Indexing through the mask reads element 0 of a constant without a branch.
struct src {
    const int32_t *p;
    bool cst;
    int mask;
    int32_t operator[](int i) const { return p[i & mask]; }
};
inline src make_src(const int32_t *p, bool cst) { return src{p, cst, cst ? 0 : -1}; }
inline src chan_src(const arg_ref &a, int i) { return make_src(a.chan(i), a.cst); }
inline src value_src(const int32_t *one) { return make_src(one, true); }

// Writes the row from a source: a block copy of a line, or a fill of a constant.
inline void copy_src(int32_t *out, src s, int n) {
    if (s.cst) {
        int32_t v = s.p[0];
        for (int i = 0; i < n; i++) out[i] = v;
    } else if (out != s.p) {
        std::memmove(out, s.p, sizeof(int32_t) * (size_t)n);
    }
}
inline void fill(int32_t *out, int32_t v, int n) {
    for (int i = 0; i < n; i++) out[i] = v;
}

// out[i] = f(a[i]) with the loop chosen once.
template <class F> CORVID_INLINE_BODY void map1_loops(int32_t *out, src a, int n, F f) {
    if (a.cst) {
        fill(out, f(a.p[0]), n);
    } else {
        const int32_t *pa = a.p;
        for (int i = 0; i < n; i++) out[i] = f(pa[i]);
    }
}

// out[i] = f(a[i], b[i]) with one of four loops chosen once.
template <class F> CORVID_INLINE_BODY void map2_loops(int32_t *out, src a, src b, int n, F f) {
    const int32_t *pa = a.p, *pb = b.p;
    if (a.cst && b.cst) {
        fill(out, f(pa[0], pb[0]), n);
    } else if (a.cst) {
        int32_t va = pa[0];
        for (int i = 0; i < n; i++) out[i] = f(va, pb[i]);
    } else if (b.cst) {
        int32_t vb = pb[0];
        for (int i = 0; i < n; i++) out[i] = f(pa[i], vb);
    } else {
        for (int i = 0; i < n; i++) out[i] = f(pa[i], pb[i]);
    }
}

#if defined(CORVID_WIDE_VECTORS)
// The same loops in 256-bit vectors (a 32-bit multiply is one instruction there, several in the
// baseline set); integer formulas give the same values either way.
template <class F> CORVID_WIDE void map1_wide(int32_t *out, src a, int n, F f) { map1_loops(out, a, n, f); }
template <class F> CORVID_WIDE void map2_wide(int32_t *out, src a, src b, int n, F f) {
    map2_loops(out, a, b, n, f);
}
#endif

template <class F> inline void map1(int32_t *out, src a, int n, F f) {
#if defined(CORVID_WIDE_VECTORS)
    if (wide_vectors()) return map1_wide(out, a, n, f);
#endif
    map1_loops(out, a, n, f);
}
template <class F> inline void map2(int32_t *out, src a, src b, int n, F f) {
#if defined(CORVID_WIDE_VECTORS)
    if (wide_vectors()) return map2_wide(out, a, b, n, f);
#endif
    map2_loops(out, a, b, n, f);
}

// Three sources: the constant-ness of each is decided once; the loop reads through src, whose
// test the compiler hoists out of the loop.
template <class F> inline void map3(int32_t *out, src a, src b, src c, int n, F f) {
    if (a.cst && b.cst && c.cst) {
        fill(out, f(a.p[0], b.p[0], c.p[0]), n);
        return;
    }
    if (!a.cst && !b.cst && !c.cst) {
        for (int i = 0; i < n; i++) out[i] = f(a.p[i], b.p[i], c.p[i]);
        return;
    }
    if (!a.cst && b.cst && c.cst) {
        int32_t vb = b.p[0], vc = c.p[0];
        for (int i = 0; i < n; i++) out[i] = f(a.p[i], vb, vc);
        return;
    }
    for (int i = 0; i < n; i++) out[i] = f(a[i], b[i], c[i]);
}

// Pixels a per-pixel body computes: only pixel 0 when every input is constant (the rest of the
// row is then that value, see spread_first), else the whole row.
inline int pixels_to_compute(bool all_const, int len) { return all_const ? (len > 0 ? 1 : 0) : len; }
// Completes `lines` result lines of which only pixel 0 was computed.
inline void spread_first(int32_t *const *out, int lines, int computed, int len) {
    if (computed == 1 && len > 1)
        for (int j = 0; j < lines; j++) fill(out[j] + 1, out[j][0], len - 1);
}

// Several argument channels in, several result lines out, per pixel: f(in_values, out_values).
// When every input is constant the value is computed once and filled.
template <int NI, int NO, class F>
inline void pixelwise(const src (&in)[NI], int32_t *const (&out)[NO], int n, F f) {
    bool all_const = true;
    for (int k = 0; k < NI; k++) all_const = all_const && in[k].cst;
    const int count = pixels_to_compute(all_const, n);
    int32_t v[NI], r[NO];
    for (int x = 0; x < count; x++) {
        for (int k = 0; k < NI; k++) v[k] = in[k][x];
        f(v, r);
        for (int j = 0; j < NO; j++) out[j][x] = r[j];
    }
    spread_first(out, NO, count, n);
}

// An image node's planes: one per result channel, none missing. Otherwise the level-8 message and
// abort code 1 (a node set up wrongly by the engine).
inline void require_node_images(const node *n) {
    const char *name = n->node_name ? n->node_name : (n->fun_info ? n->fun_info->name : "?");
    if (n->image_count != n->elnum) {
        report_message(MSG_ERROR, "node %s has image_count %d, expected %d.", name, n->image_count, n->elnum);
        raise_abort(1);
    }
    for (int c = 0; c < n->elnum; c++)
        if (!n->node_images[c]) {
            report_message(MSG_ERROR, "node %s has NULL image %d.", name, c);
            raise_abort(1);
        }
}

}  // namespace pix
