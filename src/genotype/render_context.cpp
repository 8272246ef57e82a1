/*
 * Takes a snapshot of the render globals into a render_context and lets a render bind that context
 * to a genotype or a node tree for the life of a scoped object. A binding object saves the
 * contexts it replaces and puts them back when destroyed, so bindings can nest. Changes to
 * render_env after make_render_context are not seen by a context already made.
 */
#include "genotype/render_context.h"

#include <algorithm>
#include <cstdio>

#include "convert/convert_state.h"
#include "genotype/genotype.h"
#include "platform/printable.h"
#include "runtime/abort.h"

render_context make_render_context()
{
    const render_env_rec &e = render_env;
    render_context c{};
    c.temp_raster = conv.temp_raster_info;
    c.temp_width = e.temp_width;
    c.temp_height = e.temp_height;
    c.temp_pixel_count = e.temp_pixel_count;
    c.temp_offset_x = e.temp_offset_x;
    c.temp_offset_y = e.temp_offset_y;
    // For example, a short_image_size of 1000 gives 500; a size of 0 or below gives 0.
    c.plane_samples = e.short_image_size > 0 ? (size_t)e.short_image_size / 2 : 0;
    c.plane_stride = plane_row_stride(c.temp_raster);
    c.info = e.info;
    c.render_width = e.render_width;
    c.render_height = e.render_height;
    c.frame_width = e.frame_width;
    c.frame_height = e.frame_height;
    c.frame_aspect = e.frame_aspect;
    c.aspect_ratio_fixed = e.aspect_ratio_fixed;
    c.aspect_ratio_inv_fixed = e.aspect_ratio_inv_fixed;
    c.downsample_x = e.downsample_x;
    c.downsample_y = e.downsample_y;
    c.pixel_aspect_ratio = e.pixel_aspect_ratio;
    c.pixel_y_scale = e.pixel_y_scale;
    c.pixel_y_scale_inv = e.pixel_y_scale_inv;
    c.pixel_y_scale_fixed = e.pixel_y_scale_fixed;
    c.pixel_y_scale_inv_fixed = e.pixel_y_scale_inv_fixed;
    c.pixel_aspect_not_one = e.pixel_aspect_not_one;
    c.pixel_y_scale_large = e.pixel_y_scale_large;
    c.frame_number = e.frame_number;
    c.fields_on = e.fields_on;
    c.field_is_upper = e.field_is_upper;
    c.second_field = e.second_field;
    c.frame_seed_offset = e.frame_seed_offset;
    c.reset_float = e.reset_float;
    c.engine_step = e.engine_step;
    return c;
}

namespace {

// Gives every node reachable from n whose context is `from` the context `to`; a node already
// moved is not walked again, so shared arguments cost one visit.
void rebind(node *n, const render_context *from, const render_context *to)
{
    // A node that has another context is neither moved nor walked, so its own arguments keep their
    // contexts too.
    if (!n || n->ctx != from || from == to)
        return;
    n->ctx = to;
    // At most NODE_MAX_ARGS arguments are followed, whatever arg_number says.
    const int args = std::min<int>(n->arg_number, NODE_MAX_ARGS);
    for (int j = 0; j < args; j++)
        rebind(n->arg_nodes[j], from, to);
}

}  // namespace

void unbound_node_context(const node *n)
{
    // The node name is cut to 80 characters and passed through printable before the fatal report.
    const std::string name = n && n->node_name ? printable(std::string_view(n->node_name).substr(0, 80)) : "a node";
    report_fatal((name + " was evaluated outside a render: no render context is bound to it.").c_str());
}

render_context_binding::render_context_binding(genotype *g, const render_context &ctx) : g_(g), bound_(&ctx)
{
    // Each node gets its own context back: a nested render of the same genotype can start while
    // part of it is bound to a reduced render.
    const int count = g_ && g_->nodes ? std::max(g_->node_count, 0) : 0;
    previous_nodes_.reserve((size_t)count);
    for (int i = 0; i < count; i++) {
        previous_nodes_.push_back(g_->nodes[i].ctx);
        g_->nodes[i].ctx = bound_;
    }
}

render_context_binding::render_context_binding(node *root, const render_context &ctx)
    : root_(root), bound_(&ctx), previous_(root ? root->ctx : nullptr)
{
    // Only nodes sharing the root's current context are moved; for a null root, rebind returns at
    // once.
    rebind(root_, previous_, bound_);
}

render_context_binding::~render_context_binding()
{
    // The restore count is capped by the contexts saved, so a node_count that has grown since
    // binding cannot index past them.
    const int count = g_ && g_->nodes ? std::min<int>(g_->node_count, (int)previous_nodes_.size()) : 0;
    for (int i = 0; i < count; i++)
        g_->nodes[i].ctx = previous_nodes_[(size_t)i];
    // Only nodes still holding the bound context are moved back; if the root already had that
    // context, nothing changes.
    rebind(root_, bound_, previous_);
}
