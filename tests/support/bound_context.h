#pragma once

// What a render does before it evaluates nodes: a context of the render the records describe
// now, bound to a node and what it reads while a rig runs its body by hand.

#include <utility>

#include "genotype/render_context.h"

template <class F>
decltype(auto) with_render_context(node *n, F &&body)
{
    const render_context ctx = make_render_context();
    render_context_binding bind(n, ctx);
    return std::forward<F>(body)();
}
