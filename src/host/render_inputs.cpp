// Render inputs: which inputs take part, the source-image descriptions of the input layers, the
// parameters with reserved names, and the destination, render and temporary rectangles.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "convert/convert_state.h"
#include "genotype/effect_table.h"
#include "genotype/eval_frames.h"
#include "genotype/host_services.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "runtime/messages.h"
#include "runtime/tables.h"

namespace {

// Decides, from the effect table and genotypes held in the current globals, which of up to four
// host layers feed an effect, and fills the shared conversion and render state from them.
// Selection builds a mask of present inputs, adds the inputs every table column needs, and matches
// it against the columns to find the effect whose name the popup picks. setup_source_images and
// init_source_images map each genotype input k to a table slot through effect_input_slot and
// describe or initialise that slot's layer. setup_input_layers derives the render rectangle and
// then the larger temporary rectangle. apply_special_params sets opacity and alpha fields that
// source_kind and init_source_images read, so it must run before them.
bool empty_name(const char *s) { return !s || !*s; }

bool same_ci(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

bool starts_with(const char *s, const char *prefix)
{
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Null when there are no current globals, so every helper below also copes with a null table.
effect_table *table() { return current_globals() ? current_globals()->effect_table : nullptr; }

// An input bit is required when every column's mask has it; a null table or an empty column list
// counts as required. Example: columns with masks 0b011 and 0b001 require bit 0 but not bit 1.
bool required_by_all(const effect_table *t, int bit)
{
    if (!t)
        return true;
    for (const effect_column *c = t->columns; c; c = c->next)
        if (!(c->mask & (1u << bit)))
            return false;
    return true;
}

}  // namespace

namespace {

// An input joins the rectangle sums only if its layer exists, has pixel data and shapes the
// output.
bool included_input(int i, layer_world *layers[4])
{
    const Globals *gl = current_globals();
    return layers[i] && layers[i]->data && input_shapes_output(gl ? gl->effect_genotype : nullptr, table(), i);
}

// The extent hint's right and bottom are exclusive, so one is taken off to get inclusive bounds;
// left 0, right 100 at ox 10 gives 10..109.
roi_rect extent_rect(const layer_world *w, int ox, int oy)
{
    roi_rect r;
    make_roi_rect(&r, ox + w->extent_hint.left, oy + w->extent_hint.top, ox + w->extent_hint.right - 1,
                  oy + w->extent_hint.bottom - 1);
    return r;
}

}  // namespace

// Input 0 and a one-input table always count; "Matte" counts only for the genotype named "Drop
// Shadow", "Mask" and "Normals" never do, and any other name counts when its element number is not
// 0. A null table with i above 0 gives no name and so false; the last line can use t because a
// name was found.
bool input_shapes_output(const genotype *g, const effect_table *t, int i)
{
    // The layer the effect is applied to, whatever the table calls it; the others by their names.
    if (i == 0 || count_effect_inputs(t) == 1)
        return true;
    const char *name = t && i >= 0 && i < MAX_GENOTYPE_INPUTS ? t->input_names[i] : nullptr;
    if (!name)
        return false;
    if (std::strcmp(name, "Matte") == 0)
        return g && std::strcmp(g->name, "Drop Shadow") == 0;
    if (std::strcmp(name, "Mask") == 0 || std::strcmp(name, "Normals") == 0)
        return false;
    return input_elnum_by_name(g, name, t->plugin_name ? t->plugin_name : "") != 0;
}

// Counts names up to the first null or empty one, so a gap hides every later input; a null table
// counts 0.
int count_effect_inputs(const effect_table *t)
{
    int n = 0;
    while (t && n < MAX_GENOTYPE_INPUTS && !empty_name(t->input_names[n]))
        n++;
    return n;
}

// The checks run in order, so the masked "Matte" rule must come before the general "Matte" rule,
// and the prefix tests on "Source" and "Back" also catch longer names. A null or unknown name
// gives 4, the same as the source names.
int input_elnum_by_name(const genotype *g, const char *name, const char *plugin_name)
{
    if (!name)
        return 4;
    auto is = [&](const char *s) { return std::strcmp(name, s) == 0; };
    const bool mask_color = g && (g->flags_b & GFB_MASK_COLOR);
    const bool mask_rgba = g && (g->flags_b & GFB_MASK_RGBA);
    if (starts_with(name, "Source") || starts_with(name, "Back") || is("Front") || is("Foreground") ||
        is("From") || is("To") || is("Dummy"))
        return 4;
    if (is("Kernel"))
        return 0;
    if (is("EdgeGen") || is("ZBuffer"))
        return 1;
    if (is("Matte") && (mask_color || mask_rgba))
        return 3;
    if (is("Lens") || is("Track"))
        return 3;
    if (is("Matte") || is("Bumps") || is("Centers") || is("Displace") || is("Match") ||
        starts_with(name, "Depth"))
        return 0;
    if (starts_with(name, "FromObj") || starts_with(name, "ToObj"))
        return (g && g->input_count > 1 && starts_with(g->input_names[1], "Back")) ? 0 : 4;
    if (is("Ufo_Mask"))
        return starts_with(plugin_name, "Blur") ? 0 : 3;
    if (is("Mask"))
        return mask_color ? 3 : 0;
    if (is("Normals"))
        return 3;
    return 4;
}

// Keeps only the mask bits of existing inputs (three inputs means mask & 7), takes the first
// column whose mask equals that exactly, then returns the index of the entry whose name matches
// the popup's effect name case-insensitively. A missing table, column or match, or an out-of-range
// popup value, gives -1.
int find_effect_index(const effect_table *t, int popup_value, uint32_t mask)
{
    if (!t)
        return -1;
    const int n = count_effect_inputs(t);
    mask &= (n >= 32) ? 0xffffffffu : ((1u << n) - 1u);
    const effect_column *col = t->columns;
    while (col && col->mask != mask)
        col = col->next;
    if (!col)
        return -1;
    const char *want = (popup_value >= 0 && popup_value < MAX_EFFECTS_PER_PLUGIN) ? t->effect_names[popup_value]
                                                                                 : nullptr;
    for (const effect_entry *e = col->effects; e; e = e->next)
        if (want && same_ci(e->name, want))
            return e->effect_index;
    return -1;
}

// Adds each input that every column needs, whether connected or not: present 0b001 with bit 1
// required becomes 0b011 before the lookup.
int select_effect_for_inputs(int popup_value, int present_mask)
{
    effect_table *t = table();
    if (!t)
        return -1;
    const int n = count_effect_inputs(t);
    uint32_t mask = (uint32_t)present_mask;
    for (int i = 0; i < n; i++)
        if (required_by_all(t, i))
            mask |= 1u << i;
    const int effect = find_effect_index(t, popup_value, mask);
    // A host-side tool learns from this whether the inputs it connected chose the effect it
    // picked; none fitting, the effect selected before stays.
    Globals *gl = current_globals();
    // Records the choice in both the current globals and their parent. When nothing matches,
    // choice_rendered takes the current globals' selected effect, even in the parent.
    for (Globals *g : {gl, gl ? gl->parent : nullptr})
        if (g) {
            g->choice_made = 1;
            g->choice_popup = popup_value;
            g->choice_present = present_mask;
            g->choice_effect = effect;
            g->choice_rendered = effect >= 0 ? effect : gl->selected_effect;
        }
    return effect;
}

// Bit 0 is always set once the table has any input, whatever data_mask says. Example: three
// inputs, data_mask 0b010 and self bits 0b100 give 0b111, bit 1 for its data and bit 2 as a self
// input. A self input whose data is layer 0's own counts only when every column requires it.
int get_present_input_bits(int data_mask, layer_world *layers[4])
{
    effect_table *t = table();
    const Globals *gl = current_globals();
    const int n = count_effect_inputs(t);
    if (n == 0)
        return 0;
    int mask = 1;
    const genotype *g0 = gl ? gl->genotypes[0] : nullptr;
    for (int i = 1; i < n; i++) {
        const bool self = g0 && ((g0->default_self_inputs >> i) & 1);
        if (data_mask & (1 << i)) {
            bool present = true;
            if (self && layers[i] && layers[0] && layers[i]->data == layers[0]->data)
                present = required_by_all(t, i);
            if (present)
                mask |= 1 << i;
        } else if (self) {
            mask |= 1 << i;
        }
    }
    return mask;
}

void setup_source_images(in_data *in, layer_world *layers[4], const smart_pre_render_record *q,
                         int e, int smart)
{
    Globals *gl = current_globals();
    if (!gl)
        return;
    // An out-of-range effect index, or an empty genotype slot, falls back to the effect genotype.
    genotype *g = (e >= 0 && e < MAX_EFFECTS_PER_PLUGIN) ? gl->genotypes[e] : gl->effect_genotype;
    if (!g)
        g = gl->effect_genotype;
    int ox = 0, oy = 0;
    if (!smart)
        host_layer_origin(in, &ox, &oy);
    // The table's input count bounds the slots; with no table inputs the genotype's own count is
    // used.
    const int n = count_effect_inputs(gl->effect_table) > 0 ? count_effect_inputs(gl->effect_table)
                                                            : (g ? g->input_count : 0);
    // Source image k is the genotype's own input k, which reads the layer of its name's slot.
    const int inputs = g ? (g->input_count < 4 ? g->input_count : 4) : 0;
    for (int k = 0; k < inputs; k++) {
        source_image &s = conv.source_images[k];
        // Each source image is cleared before the checks, so a skipped input leaves no description
        // from an earlier render.
        s = source_image{};
        const int j = effect_input_slot(gl->effect_table, g, k);
        if (j < 0 || j >= n || j >= MAX_INPUTS || !layers[j])
            continue;
        // In smart rendering each layer carries its own origin instead of the host layer origin.
        if (smart) {
            ox = layers[j]->origin_x;
            oy = layers[j]->origin_y;
        }
        const bool solid = q ? q->solid[j] != 0 : false;
        describe_host_world(s.raster, in, layers[j], ox, oy, solid);
        s.pixels = static_cast<const uint8_t *>(layers[j]->data);
        // Only later inputs are moved: smart renders add the pre-render offsets to the origin,
        // others are centred on source image 0, which is cleared when input 0 was skipped.
        if (k > 0) {
            if (smart && q) {
                s.x_offset = q->x_offset[j];
                s.y_offset = q->y_offset[j];
                s.raster.x_origin += s.x_offset;
                s.raster.y_origin += s.y_offset;
            } else {
                centre_on_first_input(s.raster, conv.source_images[0].raster);
            }
        }
    }
}

// Resets every opacity, alpha and border field to its default before scanning, so a parameter that
// is absent leaves the default and not a stale value. use_first reads genotype 0's parameters
// instead of the effect genotype's.
void apply_special_params(in_data *in, int use_first)
{
    (void)in;
    Globals *gl = current_globals();
    if (!gl)
        return;
    genotype *g = use_first ? gl->genotypes[0] : gl->effect_genotype;
    gl->input_opacity_mode = 2;
    gl->alpha_mode_override = 0;
    gl->premultiply_input = 0;
    gl->unpremultiply_output = 0;
    gl->expand_borders = 0;
    gl->expand_borders_set = 0;
    if (!g)
        return;
    const bool native = gl->state_flags & STATE_NATIVE_LAYOUT;
    for (int i = 0; i < g->nparams && i < MAX_GENOTYPE_PARAMS; i++) {
        param *p = g->params[i];
        if (!p)
            continue;
        const char *name = p->name ? p->name : "";
        // Rounds half up by truncation: 1.4 gives 1, 1.6 gives 2, and -0.7 gives 0.
        auto v = [&]() { return (int32_t)std::trunc(p->value[0] + 0.5); };
        if (p->ptype == PTYPE_POPUP && (std::strcmp(name, "opacity") == 0 || std::strcmp(name, "input_opacity") == 0)) {
            refresh_param_once(p);
            gl->input_opacity_mode = v();
            if (v() == 0)
                gl->alpha_mode_override = 3;
            if (v() == 1 && !native)
                gl->premultiply_input = gl->unpremultiply_output = 1;
        } else if (std::strcmp(name, "output_opacity") == 0) {
            refresh_param_once(p);
            gl->alpha_mode_override = v() == 0 ? 3 : 0;
            if (!native)
                gl->unpremultiply_output = 0;
        } else if (host_context.host_id == HOST_FINAL_CUT || host_context.host_id == HOST_FUSION) {
            if (!use_first)
                refresh_param_once(p);
        } else if (std::strcmp(name, "soft_borders") == 0 || std::strcmp(name, "expand_borders") == 0) {
            refresh_param_once(p);
            gl->expand_borders = (int16_t)v();
            gl->expand_borders_set = 1;
        } else if (!use_first) {
            refresh_param_once(p);
        }
    }
}

void setup_input_layers(in_data *in, layer_world *output, layer_world *layers[4],
                        const smart_pre_render_record *q)
{
    Globals *gl = current_globals();
    int ox = 0, oy = 0;
    // With a pre-render record and an output world the output's origin is used, otherwise the host
    // layer origin.
    if (q && output) {
        ox = output->origin_x;
        oy = output->origin_y;
    } else {
        host_layer_origin(in, &ox, &oy);
    }
    raster_description &dest = conv.dest_raster_info;
    if (output)
        describe_host_world(dest, in, output, ox - in->output_origin_x, oy - in->output_origin_y, false);
    else
        dest = raster_description{};
    render_info &ri = render_env.info;
    ri = render_info{};
    ri.frame_width = in->width;
    ri.frame_height = in->height;
    // pixscale is the horizontal downsample ratio.
    ri.pixscale = ri.downsample_x = host_ratio(in->downsample_x);
    ri.downsample_y = host_ratio(in->downsample_y);
    ri.res = 1;
    render_env.render_info_ptr = &ri;

    roi_rect D;
    make_roi_rect(&D, dest.x_origin, dest.y_origin, dest.x_origin + dest.width - 1,
                  dest.y_origin + dest.height - 1);
    // Smart rendering takes the output world's rectangle as the render rectangle without any sums.
    if (q && output) {
        ri.render_x = output->origin_x;
        ri.render_y = output->origin_y;
        ri.render_width = output->width;
        ri.render_height = output->height;
    } else {
        // U collects the extents of the included inputs, each widened by its margin.
        roi_rect U{0, 0, 0, 0, 1};
        for (int i = 0; i < MAX_INPUTS; i++) {
            if (!included_input(i, layers))
                continue;
            roi_rect L = extent_rect(layers[i], ox, oy);
            if (L.empty)
                continue;
            const roi_rect &m = gl->input_margins[i];
            if (!m.empty)
                expand_roi_rect(&L, m.left, m.top, m.right, m.bottom);
            union_roi_rect(&L, &U);
        }
        // An effect that renders everywhere adds the whole destination, so its area is not limited
        // to where inputs have pixels.
        if (gl->effect_genotype && (gl->effect_genotype->flags_a & GFA_RENDERS_EVERYWHERE))
            union_roi_rect(&D, &U);
        int sx = 0, sy = 0;
        // On these hosts the output extent is also shifted by the negated output origin.
        if (host_context.host_id == HOST_MOTION || host_context.host_id == HOST_COMBUSTION) {
            sx = -in->output_origin_x;
            sy = -in->output_origin_y;
        }
        roi_rect E{0, 0, 0, 0, 1};
        if (output)
            make_roi_rect(&E, ox + sx + output->extent_hint.left, oy + sy + output->extent_hint.top,
                          ox + sx + output->extent_hint.right - 1, oy + sy + output->extent_hint.bottom - 1);
        // The render rectangle is the input union clipped to the output extent and then to the
        // destination.
        roi_rect R = U;
        intersect_roi_rect(&E, &R);
        intersect_roi_rect(&D, &R);
        ri.render_x = R.left;
        ri.render_y = R.top;
        // Bounds are inclusive: left 10 and right 109 give a width of 100; an empty result gives
        // 0.
        ri.render_width = R.empty ? 0 : R.right - R.left + 1;
        ri.render_height = R.empty ? 0 : R.bottom - R.top + 1;
    }
    if (ri.render_width > MAX_RENDER_SIZE)
        ri.render_width = MAX_RENDER_SIZE;
    if (ri.render_height > MAX_RENDER_SIZE)
        ri.render_height = MAX_RENDER_SIZE;
    // The second render rectangle copies the first after clamping.
    ri.render2_x = ri.render_x;
    ri.render2_y = ri.render_y;
    ri.render2_width = ri.render_width;
    ri.render2_height = ri.render_height;

    roi_rect T{0, 0, 0, 0, 1};
    roi_rect render_rect;
    make_roi_rect(&render_rect, ri.render_x, ri.render_y, ri.render_x + ri.render_width - 1,
                  ri.render_y + ri.render_height - 1);
    if (!q) {
        for (int i = 0; i < MAX_INPUTS; i++) {
            if (!included_input(i, layers))
                continue;
            const roi_rect &m = gl->input_margins[i];
            // Margins of 16383 or more in any direction take the whole layer instead of widening
            // its extent.
            const bool big = !m.empty && (std::abs(m.left) >= 16383 || std::abs(m.top) >= 16383 ||
                                          std::abs(m.right) >= 16383 || std::abs(m.bottom) >= 16383);
            roi_rect Lp;
            if (big) {
                make_roi_rect(&Lp, ox, oy, ox + layers[i]->width - 1, oy + layers[i]->height - 1);
            } else {
                // Otherwise an input contributes the render rectangle widened by its margin,
                // clipped to its widened extent: the part of the input the render reads.
                roi_rect S = render_rect, L = extent_rect(layers[i], ox, oy);
                if (!m.empty) {
                    if (!S.empty)
                        expand_roi_rect(&S, m.left, m.top, m.right, m.bottom);
                    if (!L.empty)
                        expand_roi_rect(&L, m.left, m.top, m.right, m.bottom);
                }
                Lp = L;
                intersect_roi_rect(&S, &Lp);
            }
            union_roi_rect(&Lp, &T);
        }
        // T always covers at least the render rectangle.
        union_roi_rect(&render_rect, &T);
        roi_rect O;
        make_roi_rect(&O, -in->output_origin_x, -in->output_origin_y, output ? output->width - 1 : -1,
                      output ? output->height - 1 : -1);
        if (!O.empty)
            offset_roi_rect(&O, ox, oy);
        const double fx = host_ratio(in->downsample_x), fy = host_ratio(in->downsample_y);
        // The frame size is rounded and kept at least 1 pixel: 1920 at ratio 0.5 gives 960, so F
        // spans 0..959.
        int fw = (int)std::trunc(in->width * fx + 0.5), fh = (int)std::trunc(in->height * fy + 0.5);
        roi_rect F;
        make_roi_rect(&F, 0, 0, (fw < 1 ? 1 : fw) - 1, (fh < 1 ? 1 : fh) - 1);
        union_roi_rect(&F, &O);
        // T is clipped to the output world joined with the frame, then the downsampled frame is
        // added back; P uses truncation, so 1919 × 0.5 gives 959.
        intersect_roi_rect(&O, &T);
        roi_rect P;
        make_roi_rect(&P, 0, 0, (int)std::trunc((in->width - 1) * fx), (int)std::trunc((in->height - 1) * fy));
        union_roi_rect(&P, &T);
    } else {
        // Smart rendering widens the render rectangle by each included input's result rectangle
        // from the pre-render record.
        T = render_rect;
        for (int i = 0; i < MAX_INPUTS; i++)
            if (included_input(i, layers) && !q->input_result[i].empty)
                union_roi_rect(&q->input_result[i], &T);
    }
    raster_description &t = conv.temp_raster_info;
    t.width = t.row_pixels = T.empty ? 0 : T.right - T.left + 1;
    t.height = t.rows = T.empty ? 0 : T.bottom - T.top + 1;
    t.x_origin = T.left;
    t.y_origin = T.top;
    // The temporary raster holds 32-bit samples at 16 bytes per pixel, four samples each.
    t.bits_per_sample = 32;
    t.bytes_per_pixel = 16;
    t.pixel_scale = 1;
    t.row_pad_samples = 0;
}

namespace {

// Stands for the image of an input that takes part without a layer.
const uint8_t placeholder_image[16] = {};

// The naming rule of the inputs read without their alpha: the first input of the matte
// operations (its mattes come from the other inputs), none of the mask effect's inputs (they are
// read for their alpha), else the inputs whose name asks for three channels.
bool input_read_without_alpha(const genotype *g, int j, const char *name, const char *plugin_name)
{
    if (std::strcmp(plugin_name, "Q_MatteOps") == 0 && j == 0)
        return true;
    if (std::strcmp(plugin_name, "Q_Mask") == 0)
        return false;
    return input_elnum_by_name(g, name, plugin_name) == 3;
}

// The channels read from source image k (3 or 4), for the table input j named `name`.
int source_kind(const Globals *gl, const genotype *g, int k, int j, const char *name, bool described)
{
    int kind = 3;
    // A nonzero alpha override, set to 3 by a zero opacity popup, wins over the genotype's own
    // RGBA mode.
    const int mode = gl->alpha_mode_override ? gl->alpha_mode_override : (g ? (int)g->rgba_mode : (int)RGBA_MODE_DEFAULT);
    if (mode == RGBA_MODE_OK || genotype_input_flag(g, k)) {
        // The layer's record: a layer read without alpha (alpha kind 1) has none to give, unless
        // it is flagged as read that way on purpose.
        const raster_description &r = conv.source_images[k].raster;
        // Without layers no record is read, so the type counts as 0 and the input gets 4 channels.
        const int type = described ? r.alpha_kind : 0;
        if (type == 0 || type == 2 || (described && (r.flags & RASTER_FLAG_NO_ALPHA)))
            kind = 4;
    }
    // Setting keep_all_inputs keeps the 4-channel kinds chosen above.
    if (!gl->keep_all_inputs) {
        const effect_table *t = gl->effect_table;
        if (input_read_without_alpha(g, j, name, t && t->plugin_name ? t->plugin_name : ""))
            kind = 3;
        // Mask-colour genotypes read their "Matte" and "Mask" inputs as three channels.
        if (g && (g->flags_b & GFB_MASK_COLOR) && k < g->input_count &&
            (std::strcmp(g->input_names[k], "Matte") == 0 || std::strcmp(g->input_names[k], "Mask") == 0))
            kind = 3;
    }
    return kind;
}

}  // namespace

// For each genotype input, finds its table slot and picks its image: the layer when the slot's
// present bit is set, the placeholder when the layer is missing, or the placeholder for an absent
// input that every column needs; other absent inputs are skipped. Source numbers start at 1.
// kinds_only just records each kind. Returns the output kind, or 3 without globals.
int init_source_images(layer_world *layers[4], int present_mask, int kinds_only)
{
    Globals *gl = current_globals();
    if (!gl)
        return 3;
    genotype *g = gl->effect_genotype;
    const effect_table *t = gl->effect_table;
    const int n = count_effect_inputs(t);
    // Source image k is the genotype's own input k, whatever place its name has in the table.
    const int inputs = g ? (g->input_count < MAX_INPUTS ? g->input_count : (int)MAX_INPUTS) : 0;
    for (int k = 0; k < inputs; k++) {
        const int j = effect_input_slot(t, g, k);
        // A null table counts no inputs, so every input stops here before its name is read.
        if (j < 0 || j >= n)
            continue;
        const char *name = t->input_names[j];
        const void *image = nullptr;
        if (present_mask & (1 << j)) {
            image = layers && layers[j] ? (const void *)layers[j] : (const void *)placeholder_image;
        } else {
            // A missing input still takes its place when every effect of the plug-in needs it.
            if (!required_by_all(t, j))
                continue;
            image = placeholder_image;
        }
        const int kind = source_kind(gl, g, k, j, name, layers != nullptr);
        if (kinds_only)
            gl->var_elnum[GVAR_INPUT_0 + k] = (uint8_t)kind;
        else
            init_source_image(image, k + 1, kind);
    }
    // The output gets four channels unless the input opacity mode is 0; the default mode 2 gives
    // 4.
    gl->var_elnum[GVAR_OUTPUT] = (uint8_t)(gl->input_opacity_mode != 0 ? 4 : 3);
    return gl->var_elnum[GVAR_OUTPUT];
}
