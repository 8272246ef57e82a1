#pragma once

// Genotypes: one effect definition read into its name, inputs, modifiers, parameters and the
// node array that holds its expression tree. Plain records; the reader, the tree analysis, the
// parameter reader and the effect table all work on these.

#include <cstdint>

#include "runtime/render_records.h"

struct fun_info;
struct param;
struct param_def;
struct genotype;
struct widget_enable;
struct genotype_widget;
// The rectangle of interest of a node (runtime/render_records.h): owned by the render driver, which
// allocates it with the engine's checked allocation; free_genotype releases it with std::free.
struct roi_rect;

// ---- limits -------------------------------------------------------------------------------

enum : int {
    MAX_NODE_IMAGE_COUNT = 27,
    MAX_PARAM_GROUP_NUMBER = 20,
    MAX_GENOTYPE_PARAMS = 90,
    MAX_PARAM_PAGES = 6,
    MAX_STATE_NAMES = 32,
    MAX_GENOTYPE_INPUTS = 4,
    MAX_INPUT_NAME_LEN = 11,        // characters, without the terminator
    MAX_GENOTYPE_NAME_LEN = 31,     // characters, without the terminator
    MAX_GENOTYPE_WIDGETS = 20,
    MAX_WIDGET_ENABLES = 12,        // enables of one widget item
    MAX_IF_NODES = 20,
    MAX_IMAGE_SLOTS = 100,          // temporary-image slots of one genotype (unshared, and shared)
    MAX_GENOTYPE_NODES = 4096,      // node array of one genotype; keeps indexes within 16 bits
    MAX_EXPRESSION_VARS = 7,
    NODE_MAX_ARGS = 15,             // equals MAX_ARG_NUMBER of the registry
};

// ---- nodes --------------------------------------------------------------------------------

enum node_kind : uint8_t {
    NODE_REFERENCE = 0,   // a name used before (or without) its assignment
    NODE_CONSTANT = 1,    // a number or vector, bound to a parameter when param_index is set
    NODE_FUNCTION = 2,    // a call of a registered node function
    NODE_VARIABLE = 4,    // x, y, xy or an input image
    NODE_OUTPUT = 5,      // "Output"
};

// node_flags bits
enum : uint8_t {
    NODE_HOST_MARK = 0x01,      // used by the host interface during a render
    NODE_LIVE = 0x02,           // evaluated in the pixel pass
    NODE_CONSTANT_P = 0x04,     // the value does not vary over the image
    NODE_CONSTANT_READ1 = 0x08, // copies of constant_p taken when the definition was read
    NODE_CONSTANT_READ2 = 0x10,
    NODE_CHANGED = 0x20,        // changed since the last render
    NODE_VOLATILE = 0x40,       // changes on every render
    NODE_CACHE_VALID = 0x80,    // cached images are valid
};

// Expression variables (var_index): 0 x, 1 y, 2 xy, 3..6 the four input images.
enum : int8_t {
    VAR_X = 0,
    VAR_Y = 1,
    VAR_XY = 2,
    VAR_INPUT1 = 3,
};

// One worker's expression-variable lines for one call of the pixel loop. xy reads the two
// line pointers from xy_lines[0], y from xy_lines[1], input k from input_lines[k].
struct expression_var_table {
    int32_t *xy_lines[2];
    int32_t y_value;      // the current row's y value
    int32_t row;          // the current row number
    int32_t *input_lines[4][4];
};

struct node {
    char *node_name;                  // owned; null for an unnamed node
    uint8_t kind;                     // node_kind
    int8_t elnum;                     // element count 1..4
    int8_t var_index;                 // expression variable of a NODE_VARIABLE node
    int8_t arg_number;
    int8_t counted_args;              // arg_number, less one for last_arg_type_only entries
    int32_t constant_val[4];          // fixed point, 4096 = 1.0
    int32_t *line[4];                 // current line per channel; else at constant_val
    int32_t **arg_lines[NODE_MAX_ARGS];   // per argument: address of the argument's line array
    int32_t *arg_values[NODE_MAX_ARGS];   // per argument: address of its constant_val
    int32_t row_offset;               // first sample of the current row in node_images
    int32_t pixel_index;              // frame index of the current row's first pixel
    const struct fun_info *fun_info;  // registry entry of a function node
    void (*eval_fun)(node *n);        // called per row by the pixel loop
    void (*combo_fun)(node *n);       // the chosen combination's function (line node)
    void (*image_fun)(node *n);       // the whole-image function (image node)
    node *arg_nodes[NODE_MAX_ARGS];
    int16_t arg_index[NODE_MAX_ARGS]; // index in the node array; 0 = unset
    uint8_t node_flags;
    int8_t image_count;               // planes the node is evaluated into; 0 = per row only
    int8_t image_index;               // first temporary-image slot
    int8_t image_end;                 // slot position after the node's subtree
    uint8_t shared_image;             // image_count >= 1 and ref_count >= 2
    int8_t ref_count;
    int8_t pass_arg;                  // argument passed through unchanged, -1 none
    int8_t if_kind;                   // -1, or the position of the alternative arm (2 or 3)
    uint8_t if_index;                 // the node's bit in the 'if' masks, 0..19
    uint32_t if_mask;                 // 'if' arms the node was reached in
    int32_t walk_mark;                // scratch mark of the tree walks
    int16_t *node_images[MAX_NODE_IMAGE_COUNT];
    expression_var_table *var_table;  // the calling worker's table (pixel loop)
    void *misc_ptr;                   // per-node scratch block of the pixel loop
    int16_t snap_index;               // a reference's target; later the node's own id
    int16_t assign_order;
    int32_t param_index;              // 1-based index of the bound parameter, 0 none
    struct roi_rect *roi_rect;        // rectangle of interest (render driver)
    const struct render_context *ctx; // the render the node is evaluated for (render_context_binding)
};

// ---- parameters ---------------------------------------------------------------------------

// ptype of a parameter (its host control), not the pixel type of the converters.
enum : int32_t {
    PTYPE_FLOAT = 1,
    PTYPE_INT = 2,
    PTYPE_COLOR = 3,
    PTYPE_POPUP = 4,
    PTYPE_BOOLEAN = 5,
    PTYPE_HOLD_LEVEL = 6,
    PTYPE_STRING = 7,
};

// param_flags
enum : uint8_t {
    PARAM_NAME_LENT = 0x02,
    PARAM_STATE_NAMES_LENT = 0x04,
    PARAM_HOLD_LEVEL_SET = 0x20,
    PARAM_ENABLES_LENT = 0x10,
    PARAM_SHARED = 0x80,
};

// list_flags
enum : uint8_t {
    LIST_POINTER_SET = 0x01,
    LIST_LENS_FLARES = 0x08,
    LIST_GLARES = 0x10,
    LIST_NEG_FILMS = 0x20,
    LIST_PRINT_FILMS = 0x40,
    LIST_FROM_LIBRARY = 0x80,
};

// mode_flags: bits 0-3 the screen mode, bit 4 ignore, bits 5-6 interpolation, bit 7 hold level
enum : uint8_t {
    MODE_SCREEN_MASK = 0x0f,
    MODE_IGNORE = 0x10,
    MODE_INTERP_MASK = 0x60,
    MODE_INTERP_SHIFT = 5,
    MODE_HOLD_LEVEL = 0x80,
};

enum : int {
    SCREEN_NONE = 0,
    SCREEN_SCREEN = 1,
    SCREEN_CENTER = 2,
    SCREEN_CENTER0 = 3,
    SCREEN_NORMALIZE = 4,
    SCREEN_NORMALIZE_SCALE = 5,
    SCREEN_TO_NORM = 6,
    SCREEN_CENTER_TO_NORM = 7,
    SCREEN_X = 8,
    SCREEN_Y = 9,
};

// layout_flags: bit 0 hold_level, bit 2 new_column, bit 3 percent, bit 4 hr, bits 5-7 the
// number of groups that start here
enum : uint8_t {
    LAYOUT_HOLD_LEVEL = 0x01,
    LAYOUT_NEW_COLUMN = 0x04,
    LAYOUT_PERCENT = 0x08,
    LAYOUT_HR = 0x10,
    LAYOUT_GROUP_START_SHIFT = 5,
};

// group_flags: bit 0 open, bits 1-3 the number of groups that end here, bit 4 doc_group,
// bit 5 page_open, bit 6 angle, bit 7 angle dial
enum : uint8_t {
    GROUP_OPEN = 0x01,
    GROUP_END_SHIFT = 1,
    GROUP_END_MASK = 0x0e,
    GROUP_DOC = 0x10,
    GROUP_PAGE_OPEN = 0x20,
    GROUP_ANGLE = 0x40,
    GROUP_ANGLE_DIAL = 0x80,
};

// id_flags
enum : uint8_t {
    ID_INSERT = 0x01,
    ID_PLUS = 0x02,
};

// Float fields hold this (or its negation) for a limit that is not set.
constexpr float PARAM_UNSET = 1000000.0f;

struct param {
    int32_t ptype;
    char *name;
    uint8_t nchannels;
    uint8_t host_param_count;
    int16_t share_count;
    float value[4];
    float default_value[4];
    float min_bound;
    float max_bound;
    float step;
    float scale;
    float cached_value[4];
    char *host_texts[4];              // host side; released with the param
    widget_enable *widget_enables;
    uint32_t refresh_stamp;           // host side: parameter generation of the last refresh
    uint8_t param_flags;
    uint8_t list_flags;
    uint8_t mode_flags;
    uint8_t layout_flags;
    uint8_t group_flags;
    int16_t angle_offset;
    int8_t nstate_names;
    uint8_t id_flags;
    int16_t param_id;
    int16_t host_index;
    char *state_names[MAX_STATE_NAMES];
    node *value_node;
    float slider_min;
    float slider_max;
    float big_slider_min;
    float big_slider_max;
    uint8_t page;                     // 0-based page, 255 none
    uint8_t group;                    // param group index, 255 none
    // Host side: a parameter no host control stands for (host_index < 0) keeps the controls a
    // host would be given for it, so that its value comes through the same reading as a
    // published one's. Made on the first refresh; owned, released with the param, never
    // shared by a copy of the record.
    param_def *own_controls;
    uint8_t own_control_count;
    uint8_t own_controls_made;
    // The pop-up item (from 1) of the effect whose definition holds the shared name, whose
    // default every sharer takes; 0 when the parameter is not shared.
    uint8_t shared_holder_item;
};

struct param_group {
    char *name;
    int32_t index;
    param_group *parent;
    int32_t indent;
};

// ---- widget enables -----------------------------------------------------------------------

// enable_flags: bits 1-2 the default state (0 off, 1 on, 3 not given), bit 3 texts lent by a
// copy, bit 4 "wenable here"
enum : uint8_t {
    ENABLE_STATE_SHIFT = 1,
    ENABLE_STATE_MASK = 0x06,
    ENABLE_COPIED = 0x08,
    ENABLE_WENABLE_HERE = 0x10,
};

struct widget_enable {
    widget_enable *next;
    char *part_name;
    char *widget_name;
    char *widget_type;
    char *param_name;
    char *enable_name;
    int8_t instance;                  // -1 none
    uint64_t effect_mask;             // bit p: the effect of popup index p uses the enable
    int8_t wenable_number;            // -1 none
    uint8_t enable_flags;
};

// widget_flags
enum : uint8_t {
    WIDGET_SHOWN = 0x01,
    WIDGET_STATE_GIVEN = 0x02,
};

struct genotype_widget {
    const char *widget_type;
    const char *widget_name;
    const char *enable_name;
    widget_enable *enables[MAX_WIDGET_ENABLES];
    param *show_param;
    param *wenable_here_param;
    int8_t nenables;
    int8_t instance;
    uint8_t widget_flags;
};

// ---- genotypes ----------------------------------------------------------------------------

// rgba_mode
enum : uint8_t {
    RGBA_MODE_OK = 1,
    RGBA_MODE_DEFAULT = 2,
    RGBA_MODE_ALPHA_ONE = 3,
};

// flags_a
enum : uint8_t {
    GFA_OWN_ARGUMENTS = 0x01,
    GFA_OTHER_FRAMES = 0x02,
    GFA_KEPT_IMAGES = 0x04,
    GFA_TIME_VARYING = 0x08,
    GFA_SHARE_ALL = 0x10,
    GFA_WONT_MAKE_COLORS_ILLEGAL = 0x20,
    GFA_RENDERS_EVERYWHERE = 0x40,
    GFA_LUMA_ALPHA_OK = 0x80,
};

// flags_b
enum : uint8_t {
    GFB_SELECT_WITH_RADIO = 0x01,
    GFB_SELECT_WITH_YES_NO = 0x02,
    GFB_MASK_COLOR = 0x04,
    GFB_MASK_RGBA = 0x08,
    GFB_GENERATES_COLOR = 0x10,
    GFB_GENERATES_ALPHA = 0x20,
    GFB_SOURCE_ALPHA_AFFECTS_RGB = 0x40,
    GFB_NEEDS_BG_PIXEL = 0x80,
};

// flags_c
enum : uint8_t {
    GFC_COMBINES_2_INPUTS = 0x01,
    GFC_CAN_SUBTRACT_ALPHA = 0x04,
    GFC_INPUT_DEPENDENT_OWN_ARGS = 0x08,
    GFC_CACHE_ALT_FRAMES = 0x40,
    GFC_WIDGETS_BUILT = 0x80,
};

struct genotype {
    char name[MAX_GENOTYPE_NAME_LEN + 1];                  // '_' shown as blanks
    char input_names[MAX_GENOTYPE_INPUTS][MAX_INPUT_NAME_LEN + 1];
    int32_t node_count;
    int32_t node_capacity;
    node *nodes;                                          // owned; node 0 is "dest"
    int32_t nparams;
    param *params[MAX_GENOTYPE_PARAMS];
    int32_t image_slots;
    int32_t shared_image_slots;
    int32_t npages;
    char *pages[MAX_PARAM_PAGES];                         // pages[p]: name of 0-based page p
    int32_t ngroups;
    param_group param_groups[MAX_PARAM_GROUP_NUMBER];
    uint8_t rgba_mode;
    uint8_t rgba_ok_inputs;
    uint8_t default_none_inputs;
    uint8_t default_self_inputs;
    int32_t warp_crop;
    int8_t background_input;
    uint8_t z_mode;                                       // 0, 1 process, 2 no inputs, 3 min
    uint8_t mask_input;
    uint8_t flags_a;
    uint8_t flags_b;
    uint8_t flags_c;
    int8_t input_count;
    uint8_t input_elnums[MAX_GENOTYPE_INPUTS];
    uint8_t output_elnum;
    int32_t nwidgets;
    genotype_widget *widgets;                             // owned heap array
    genotype *copied_from;                                // null unless an instance copy
    char *effect_popup_name;                              // owned
    int32_t has_opacity_param;
    // A later form of an effect whose controls are named otherwise than those of the effect's
    // first form: the message the engine gave when the form took the first form's controls,
    // slot by slot. Null for a form that reads controls of its own names. Owned like the name texts.
    char *form_mismatch;
};

// Bit i of the genotype's rgba_ok inputs: input i keeps its alpha (0 for none or out of range).
inline int genotype_input_flag(const genotype *g, int i)
{
    if (!g || i < 0 || i > 7)
        return 0;
    return (g->rgba_ok_inputs >> i) & 1;
}

// ---- operations ---------------------------------------------------------------------------

// Reads every definition of the current plug-in (Globals) into its genotypes.
void load_effects_from_strings();

// Reads one form whose name token was just read; null after a reported error.
genotype *read_genotype(const char *effect_name);

// After the node array moved: line pointers back at constant_val, argument pointers re-linked.
void set_genotype_arg_ptrs(genotype *g);

// Frees the genotype with everything it owns (a copy does not own its names, groups and pages).
void free_genotype(genotype *g);

// Releases one parameter record with the texts it owns.
void free_param(param *p);

