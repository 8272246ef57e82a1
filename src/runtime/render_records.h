#pragma once

// The records every layer reads during a render: the per-plug-in / per-instance `Globals` (held
// in host handles and copied whole, so it stays trivially copyable), the host context with the
// current record, and the per-render values. The host interface writes them; the runtime, the
// genotype engine, the converters and the node families only read them.

#include <cstdint>
#include <type_traits>

#include "hostapi/effect_api.h"

struct genotype;
struct node;
struct effect_table;
struct smart_render_extra;
class WidgetList;

enum : int {
    MAX_EFFECTS_PER_PLUGIN = 49,
};

enum {
    MAX_EVAL_IMAGE_NODES = 100,
    MAX_INPUTS = 4,
    TEMP_SET_COUNT = 2,
    TEMP_SET_PLANES = 4,
};

// Host ids (engine-wide, fixed after detection)
enum host_id_value : int32_t {
    HOST_UNKNOWN = 0,
    HOST_AFTER_EFFECTS = 1,
    HOST_COMBUSTION = 2,
    HOST_FINAL_CUT = 3,
    HOST_PREMIERE = 4,
    HOST_MEDIA_100 = 5,
    HOST_FUSION = 6,
    HOST_LIBERTY = 7,
    HOST_QUANTEL = 8,
    HOST_MOTION = 9,
    HOST_PIE_FX = 10,
    HOST_OTHER = 11,
};

// First word of a flattened sequence-data handle.
enum : uint32_t {
    FLAT_SEQUENCE_MARKER = 0x77777777u,
    FLAT_SEQUENCE_VERSION = 2,
    FLAT_SEQUENCE_SIZE = 12,
};

// Slots of var_elnum / var_is_image / var_changed: the output first, then the expression
// variables in their own order (x, y, xy, the four inputs), so variable v is slot v + 1.
enum {
    GVAR_OUTPUT = 0,
    GVAR_X = 1,
    GVAR_Y = 2,
    GVAR_XY = 3,
    GVAR_INPUT_0 = 4,   // .. GVAR_INPUT_0 + 3
    GVAR_COUNT = 8,
};

// Rectangle of interest: edges in whole pixels within -32767..32767.
struct roi_rect {
    int16_t left, right, top, bottom;
    uint8_t empty;
};

enum { ROI_LIMIT = 32767 };   // an edge at the limit means unbounded

// The record operations (runtime/roi_rect.cpp). Edges are clamped to the limit; a rectangle whose
// edges cross is empty.
roi_rect *make_roi_rect(roi_rect *r, int left, int top, int right, int bottom);
void expand_roi_rect(roi_rect *r, int ml, int mt, int mr, int mb);
roi_rect *offset_roi_rect(roi_rect *r, int dx, int dy);
int roi_rect_is_unbounded(const roi_rect *r);
void intersect_roi_rect(const roi_rect *a, roi_rect *b);
void union_roi_rect(const roi_rect *a, roi_rect *b);
void set_roi_unbounded(roi_rect *r);

// One cached set of an instance's history planes (the previous frame's output).
struct temp_set {
    int16_t alloc_width, alloc_height;
    int16_t last_width, last_height;
    int8_t count;                       // planes held, 0..4
    uint8_t valid;
    int32_t last_time;                  // -1000000 when empty
    int32_t run_start;
    int16_t *planes[TEMP_SET_PLANES];   // locked addresses
    host_handle handles[TEMP_SET_PLANES];
};

// Globals.state_flags
enum : uint8_t {
    STATE_IN_HOST_HANDLE = 0x02,
    STATE_CUSTOM = 0x04,
    STATE_RENDERED = 0x10,
    STATE_PREVIEW = 0x20,
    STATE_NATIVE_LAYOUT = 0x40,
    STATE_FULL_RANGE_16 = 0x80,
};
// Globals.mode_flags
enum : uint8_t {
    MODE_RENDER_GEOMETRY = 0x01,   // the in-data describes a frame being rendered
};
// Globals.node_flags
enum : uint8_t {
    NODE_FLAGS_IMAGE_LIST_BUILT = 0x01,
    NODE_FLAGS_USES_LONG_IMAGE = 0x02,   // bits 1..4: the four effect node flags
    NODE_FLAGS_EFFECT_2 = 0x04,
    NODE_FLAGS_EFFECT_3 = 0x08,
    NODE_FLAGS_EFFECT_4 = 0x10,
    NODE_FLAGS_PERCENT_TIME = 0x40,
};

struct Globals {
    uint32_t marker;                    // 0 in a live record
    uint32_t creation_stamp;            // the process's stamp; see host_state.first_setup_time
    const char *plugin_name;
    const char *def_strings[MAX_EFFECTS_PER_PLUGIN];
    const char *doc_text;
    uint16_t owned_strings[4];          // bit i: def_strings[i] is the engine's own copy
    int16_t n_effects;
    int16_t selected_effect;            // -1 after the definitions were read
    int16_t rendered_effect;            // -1 initially
    uint8_t var_elnum[GVAR_COUNT];       // output 4, x 1, y 1, xy 2, inputs 3 each
    uint8_t var_changed[GVAR_COUNT];     // bit 0: the variable's source changed since the last render
    genotype *effect_genotype;
    genotype *genotypes[MAX_EFFECTS_PER_PLUGIN];
    genotype *temp_image_owner;
    int32_t n_inputs;                   // -1 initially
    node *eval_image_nodes[MAX_EVAL_IMAGE_NODES];
    int32_t n_eval_image_nodes;
    uint8_t var_is_image[GVAR_COUNT];
    uint8_t node_flags;
    uint8_t state_flags;
    uint8_t mode_flags;
    temp_set temp_sets[TEMP_SET_COUNT];
    int16_t temp_sets_extra;            // cleared with the sets
    temp_set *current_temp_set;
    struct effect_table *effect_table;
    Globals *parent;                    // the plug-in's record, in an instance copy
    struct in_data *in_data;
    param_def **params;                 // null during smart pre-render and smart render
    uint8_t popup_param_index;
    uint8_t first_layer_param_index;
    uint8_t first_effect_param_index;
    int16_t last_frame_width, last_frame_height;
    int16_t last_temp_origin_x, last_temp_origin_y;
    roi_rect input_margins[MAX_INPUTS];
    int32_t input_opacity_mode;         // 2 when there is no opacity pop-up
    int32_t alpha_mode_override;        // 0: the genotype's rgba_mode
    int32_t premultiply_input;
    int32_t unpremultiply_output;
    int16_t expand_borders;
    int16_t expand_borders_set;
    struct smart_render_extra *smart_render_extra;
    WidgetList *widget_list;

    // Further per-record state read by the runtime, reader and converters.
    int16_t temp_image_total;           // negative until the first genotype read sets it
    int16_t temp_image_inputs;
    int32_t keep_all_inputs;
    int32_t use_alt_rect;               // mipmaps use the temporary raster's second rectangle
    int32_t alt_16bit_ptype;            // host worlds use the blue-first layouts
    int32_t dither_seed;
    uint8_t prev_result_elnum;
    int16_t *prev_result_planes[4];
    int32_t host_offers_smart_render;
    int32_t present_inputs;             // mask of the inputs present at the latest render
    // The latest choice of an effect by the present inputs (frame set-up, render, smart
    // pre-render), kept for the host-side listing of the plug-in: the pop-up item asked for
    // (from 0), the inputs present, the effect they chose (-1: none of that item's forms takes
    // them) and the effect rendered. `choice_made` is 0 before any.
    int32_t choice_made;
    int32_t choice_popup;
    int32_t choice_present;
    int32_t choice_effect;
    int32_t choice_rendered;
};

static_assert(std::is_trivially_copyable_v<Globals>, "Globals is copied whole between handles");

// Fills a zeroed record with its defaults (runtime start-up code).
void init_globals_record(Globals *g);

// ---------------------------------------------------------------------------------------------
// The host context: who the host is and which instance record the current command works on.
// One record, written by the host interface's detection and dispatch.

struct host_context_rec {
    int32_t host_id;                    // host_id_value
    int32_t host_api_mode;              // After Effects 1/2, Premiere 3
    const void *combustion_suite;       // Combustion: held once per set-up until its set-down
    const char *command_line_override;  // tests: stands for the process's command line
    Globals *current_globals;
};

extern host_context_rec host_context;

inline Globals *current_globals() { return host_context.current_globals; }
inline int get_host_id() { return host_context.host_id; }

// ---------------------------------------------------------------------------------------------
// Per-render values (engine-wide, one record). The render set-up fills them for every frame;
// node functions, converters and the pixel loop read them. Saved and restored around nested host
// calls during a render.

struct render_info {
    int32_t frame_x, frame_y;
    int32_t frame_width, frame_height;   // full-resolution in-data size
    int32_t render_x, render_y;
    int32_t render_width, render_height; // at most 30000 each
    int32_t render2_x, render2_y, render2_width, render2_height;
    double pixscale;                     // horizontal downsampling
    double downsample_x;
    double downsample_y;
    int32_t res;                         // row step, 1
    int32_t pixel_phase;                 // 0
};

struct render_env_rec {
    render_info info;
    render_info *render_info_ptr;        // &info while a render is prepared

    int32_t render_width, render_height;
    int32_t frame_width, frame_height;   // after downsampling, at least 1
    int32_t temp_width, temp_height, temp_pixel_count;
    int32_t short_image_size;            // bytes of one 16-bit plane
    int32_t temp_offset_x, temp_offset_y;
    float frame_aspect;
    int32_t frame_aspect_fixed, frame_aspect_inv_fixed;

    double pixel_aspect_ratio;           // the engine's pixel aspect ratio
    float pixel_y_scale, pixel_y_scale_inv;
    int32_t pixel_y_scale_fixed, pixel_y_scale_inv_fixed;
    int32_t aspect_ratio_fixed, aspect_ratio_inv_fixed;
    int32_t pixel_aspect_not_one;
    int32_t pixel_y_scale_large;

    double downsample_x, downsample_y;   // of the current render

    float frames_per_second;
    float frame_number;
    float total_frames;
    float frame_time;
    float percent_time;
    int32_t fields_on, field_is_upper;
    int32_t run_start_time;
    int32_t frame_seed_offset;           // frame number x a prime product: the static noises' seed
    float reset_float;                   // 0.0 at every render

    void *dest_pixels;
    int32_t in_output_pass;
    int32_t skip_other_field;
    int32_t background_alpha_available;
    int32_t engine_step;                 // 1 from start-up
    int32_t field_render, second_field;
    int32_t temp_tables_changed;         // nodes must be handed their planes again

    // The level the averaging nodes measured in the latest render, for the hold-level buttons:
    // a channel count and the first three channels' averages (4096 = 1.0).
    int32_t saved_level_channels;
    int32_t saved_level[3];
};

extern render_env_rec render_env;

// Puts the host context and the per-render values back to their process-start values.
void reset_render_records();
