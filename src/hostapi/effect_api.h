#pragma once

// The effect interface between a compositing host and the engine: command numbers, host error
// codes, flag bits, the records handed across each call, the host's callbacks and the suites a
// host may offer by name and version. Plain C-compatible records and function pointers; the
// layouts are ours and stay stable once published, the numbers are the host protocol's.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Commands (the second argument of every entry call)

enum host_command : int32_t {
    CMD_ABOUT = 0,
    CMD_GLOBAL_SETUP = 1,
    CMD_RESERVED_2 = 2,
    CMD_GLOBAL_SETDOWN = 3,
    CMD_PARAMS_SETUP = 4,
    CMD_SEQUENCE_SETUP = 5,
    CMD_SEQUENCE_RESETUP = 6,
    CMD_SEQUENCE_FLATTEN = 7,
    CMD_SEQUENCE_SETDOWN = 8,
    CMD_DO_DIALOG = 9,
    CMD_FRAME_SETUP = 10,
    CMD_RENDER = 11,
    CMD_FRAME_SETDOWN = 12,
    CMD_USER_CHANGED_PARAM = 13,
    CMD_UPDATE_PARAMS_UI = 14,
    CMD_EVENT = 15,
    CMD_GET_EXTERNAL_DEPENDENCIES = 16,
    CMD_COMPLETELY_GENERAL = 17,
    CMD_QUERY_DYNAMIC_FLAGS = 18,
    CMD_AUDIO_RENDER = 19,
    CMD_AUDIO_SETUP = 20,
    CMD_AUDIO_SETDOWN = 21,
    CMD_ARBITRARY_CALLBACK = 22,
    CMD_SMART_PRE_RENDER = 23,
    CMD_SMART_RENDER = 24,
    CMD_COUNT = 25,
};

// ---------------------------------------------------------------------------------------------
// Host error codes (results of the entry point and of host callbacks)

enum : int32_t {
    HOST_ERR_NONE = 0,
    HOST_ERR_OUT_OF_MEMORY = 4,
    HOST_ERR_INTERNAL = 512,            // a message explaining it was shown before
    HOST_ERR_BAD_CALLBACK_PARAM = 516,  // the effect could not be evaluated
    HOST_ERR_INTERRUPT_CANCEL = 517,    // the user cancelled
};

// ---------------------------------------------------------------------------------------------
// Out-data flag bits

enum : uint32_t {
    OUT_FLAG_WIDE_TIME_INPUT = 0x2,         // the effect reads frames at other times
    OUT_FLAG_NON_PARAM_VARY = 0x4,          // the result varies over time without parameter changes
    OUT_FLAG_DISPLAY_ERROR_MESSAGE = 0x100, // the host shows out_data.return_msg
};
enum : uint32_t {
    OUT_FLAG2_REVEALS_ZERO_ALPHA = 0x80,
};

// ---------------------------------------------------------------------------------------------
// Host controls (parameter definitions)

enum param_type : int32_t {
    PARAM_LAYER = 0,
    PARAM_SLIDER_FIXED = 2,  // 16.16 fixed-point slider
    PARAM_ANGLE = 3,         // 16.16 degrees, shown as a dial
    PARAM_CHECKBOX = 4,
    PARAM_COLOR = 5,
    PARAM_POINT = 6,
    PARAM_POPUP = 7,
    PARAM_GROUP_START = 13,
    PARAM_GROUP_END = 14,
};

// Interface flags (param_def.ui_flags)
enum : int32_t {
    PARAM_UI_SEPARATOR_ABOVE = 0x10,
};

// Behaviour flags (param_def.flags)
enum : int32_t {
    PARAM_FLAG_CANNOT_TIME_VARY = 0x2,
    PARAM_FLAG_CANNOT_INTERP = 0x4,
    PARAM_FLAG_START_COLLAPSED = 0x20,
    PARAM_FLAG_SUPERVISE = 0x40,          // the host reports changes (CMD_USER_CHANGED_PARAM)
    PARAM_FLAG_NEW_COLUMN = 0x100000,     // Combustion: start a new column of controls
};

// Change flags in the first word of a parameter definition, set when a value was written.
enum : uint32_t {
    PARAM_CHANGED_VALUE = 0x2,
};

// Display flags of a fixed-point slider
enum : int16_t {
    SLIDER_DISPLAY_PERCENT = 0x1,
};

// Default of a layer control
enum : int32_t {
    LAYER_DEFAULT_NONE = 0,
    LAYER_DEFAULT_SELF = 1,
};

// ---------------------------------------------------------------------------------------------
// Application ids (in_data.appl_id: four characters, most significant byte first)

constexpr uint32_t host_fourcc(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

enum : uint32_t {
    APPL_ID_MOTION = 0x4D4F544E,          // "MOTN"
    APPL_ID_PIE_FX = 0x50494658,          // "PIFX"
    APPL_ID_FINAL_CUT = 0x4B657947,       // "KeyG"
    APPL_ID_PREMIERE = 0x50724D72,        // "PrMr"
    APPL_ID_MEDIA_100 = 0x38343478,       // "844x"
    APPL_ID_QUANTEL = 0x56445351,         // "VDSQ"
    APPL_ID_QUANTEL_RENDER = 0x56445352,  // "VDSR"
    APPL_ID_FUSION_1 = 0x43545846,        // "CTXF"
    APPL_ID_FUSION_2 = 0x2B584644,        // "+XFD"
    APPL_ID_FUSION_3 = 0x4446582B,        // "DFX+"
    APPL_ID_FUSION_4 = 0x4E534644,        // "NSFD"
    APPL_ID_FUSION_5 = 0x4446534E,        // "DFSN"
    APPL_ID_FUSION_RENDER_1 = 0x4E524644, // "NRFD"
    APPL_ID_FUSION_RENDER_2 = 0x4446524E, // "DFRN"
    APPL_ID_COMBUSTION = 0x43627374,      // "Cbst"
    APPL_ID_COMBUSTION_RENDER = 0x43624E4C, // "CbNL"
    APPL_ID_AFTER_EFFECTS = 0x46585443,   // "FXTC"
};

// ---------------------------------------------------------------------------------------------
// Suites, acquired by name and version through the basic suite

#define SUITE_HANDLE "PF Handle Suite"
#define SUITE_PARAM_UTILS "PF Param Utils Suite"
#define SUITE_APP "PF AE App Suite"
#define SUITE_ADV_APP "PF AE Adv App Suite"
#define SUITE_PATH_DATA "PF Path Data Suite"
#define SUITE_ANSI "PF ANSI Suite"
#define SUITE_BATCH_SAMPLING "PF Batch Sampling Suite"
#define SUITE_WORLD "PF World Suite"
#define SUITE_IMAGE_FORMAT "Image Format Negotiation Suite"
#define SUITE_NONEXISTENT "ANonexistentSuite"
#define SUITE_COMBUSTION_BASIC "Combustion Basic Suite"
#define SUITE_VDS_APP "VDS App Suite"

enum : int32_t {
    SUITE_HANDLE_VERSION = 1,
    SUITE_PARAM_UTILS_VERSION = 1,
    SUITE_APP_VERSION = 1,
    SUITE_APP_VERSION_2 = 2,         // carries the render-engine query
    SUITE_ADV_APP_VERSION = 1,
    SUITE_PATH_DATA_VERSION = 1,
    SUITE_ANSI_VERSION = 1,
    SUITE_BATCH_SAMPLING_VERSION = 1,
    SUITE_WORLD_VERSION = 2,
    SUITE_IMAGE_FORMAT_VERSION = 1,
    SUITE_NONEXISTENT_VERSION = 1,
    SUITE_COMBUSTION_BASIC_VERSION = 1,
    SUITE_VDS_APP_VERSION = 1,       // message display and plug-in information lines
    SUITE_VDS_APP_VERSION_2 = 2,     // render mode
};

// ---------------------------------------------------------------------------------------------
// Smart-render check-out ids and channel masks

// Input i (0..3) at the current time has id i.
enum : int32_t {
    CHECKOUT_ID_ALIGN_PROBE = 1000000,   // one-pixel alignment probe of input i: + 2i
    // Input i (0..3) at frame time t: a range of its own below zero, apart from every id above
    // and from the other inputs', + i span + zero + floor(2t). Each half frame from -span / 4 to
    // span / 4 frames has an id of its own (the nodes read frames 0 to 524288); a time beyond
    // keeps to its end of the range.
    CHECKOUT_ID_FRAME_BASE = INT32_MIN,
    CHECKOUT_ID_FRAME_SPAN = 1 << 29,
    CHECKOUT_ID_FRAME_ZERO = 1 << 28,    // time 0 within an input's range
};
enum : int32_t {
    CHANNEL_MASK_ALPHA = 1,
    CHANNEL_MASK_RED = 2,
    CHANNEL_MASK_GREEN = 4,
    CHANNEL_MASK_BLUE = 8,
    CHANNEL_MASK_RGB = 14,
    CHANNEL_MASK_ARGB = 15,
};

// ---------------------------------------------------------------------------------------------
// Pixel formats as the world suite reports them (four characters, least significant byte first)

enum : uint32_t {
    PIXEL_FORMAT_ARGB32 = 0x62677261,   // "argb": 8-bit channels
    PIXEL_FORMAT_ARGB64 = 0x36316561,   // "ae16": 16-bit channels
    PIXEL_FORMAT_ARGB128 = 0x32336561,  // "ae32": float channels
    PIXEL_FORMAT_BGRA32 = 0x61726762,   // "bgra": 8-bit channels, blue first (native layout)
};

// Layer world flags
enum : int32_t {
    WORLD_FLAG_DEEP = 0x1,   // 16-bit channels
};

// ---------------------------------------------------------------------------------------------
// Basic types

// A host memory handle: the address of the host's master pointer to the block.
typedef void **host_handle;

// The host's reference for one effect instance; passed back to every callback.
typedef struct host_effect_ref_opaque *host_effect_ref;

struct fixed_ratio {
    int32_t num;
    uint32_t den;   // 0: the numerator alone
};

struct short_rect {       // right and bottom exclusive
    int16_t top, left, bottom, right;
};

struct long_rect {        // right and bottom exclusive
    int32_t left, top, right, bottom;
};

struct fixed_point {      // 16.16
    int32_t x, y;
};

struct color8 {
    uint8_t alpha, red, green, blue;
};

// One raster of host pixels. Every layout has four slots per pixel.
struct layer_world {
    void *data;
    int32_t row_bytes;
    int32_t width, height;
    short_rect extent_hint;
    int32_t origin_x, origin_y;
    int32_t world_flags;       // WORLD_FLAG_*
    uint32_t host_format;      // the host's own record of the layout; engines ask the world suite
    void *host_private;
};

// ---------------------------------------------------------------------------------------------
// Parameter definitions

struct slider_value {          // PARAM_SLIDER_FIXED; all 16.16
    int32_t value;
    int32_t default_value;
    int32_t valid_min, valid_max;
    int32_t slider_min, slider_max;
    int16_t precision;         // decimals shown, 0..4
    int16_t display_flags;     // SLIDER_DISPLAY_*
};

struct angle_value {           // PARAM_ANGLE; 16.16 degrees
    int32_t value;
    int32_t default_value;
};

struct checkbox_value {        // PARAM_CHECKBOX
    int32_t value;
    int8_t default_value;
    const char *label;         // null: no label
};

struct color_value {           // PARAM_COLOR
    color8 value;
    color8 default_value;
};

struct point_value {           // PARAM_POINT
    int32_t x_value, y_value;      // 16.16 pixels from the layer's top left
    int32_t x_default, y_default;  // 16.16 percent of the layer
    int8_t restrict_bounds;
};

struct popup_value {           // PARAM_POPUP; counted from 1
    int32_t value;
    int16_t num_choices;
    int16_t default_value;
    const char *names;         // items joined with "|"; the host copies the text when it is added
};

struct layer_value {           // PARAM_LAYER
    layer_world world;
    int32_t default_layer;     // LAYER_DEFAULT_*
};

union param_value {
    layer_value layer;
    slider_value slider;
    angle_value angle;
    checkbox_value checkbox;
    color_value color;
    point_value point;
    popup_value popup;
};

enum { PARAM_NAME_SIZE = 32 };   // 31 characters and the terminating zero

struct param_def {
    uint32_t change_flags;     // first word: PARAM_CHANGED_VALUE
    int32_t id;
    int32_t ui_flags;          // PARAM_UI_*
    int32_t param_type;        // param_type
    char name[PARAM_NAME_SIZE];
    int32_t flags;             // PARAM_FLAG_*
    param_value u;
};

// ---------------------------------------------------------------------------------------------
// Callbacks the host offers through the in-data

struct custom_ui_info {
    int32_t values[11];        // all 0 except CUSTOM_UI_EVENT_MASK
};
enum {
    CUSTOM_UI_EVENT_MASK = 1,          // index into custom_ui_info.values
    CUSTOM_UI_EVENTS_COMP_AND_LAYER = 3,
};

struct interact_callbacks {
    // Appends the control at host index `index` (the next free index).
    int32_t (*add_param)(host_effect_ref ref, int32_t index, param_def *def);
    int32_t (*checkout_param)(host_effect_ref ref, int32_t index, int32_t what_time, int32_t time_step,
                              uint32_t time_scale, param_def *out);
    int32_t (*checkin_param)(host_effect_ref ref, param_def *def);
    int32_t (*register_ui)(host_effect_ref ref, custom_ui_info *info);
    int32_t (*abort)(host_effect_ref ref);   // non-zero: cancel, the value is the host's abort code
};

struct utility_callbacks {
    host_handle (*new_handle)(uint64_t size);
    void *(*lock_handle)(host_handle h);
    void (*unlock_handle)(host_handle h);
    void (*dispose_handle)(host_handle h);
    uint64_t (*get_handle_size)(host_handle h);
    // The drawing context of a window of an event (see event.h); the widget layer knows its type.
    void *(*get_drawing_context)(host_effect_ref ref, void *window_ref, int32_t flags);
};

struct basic_suite {
    int32_t (*acquire_suite)(const char *name, int32_t version, const void **suite);
    int32_t (*release_suite)(const char *name, int32_t version);
};

// ---------------------------------------------------------------------------------------------
// In-data and out-data

struct in_data {
    const interact_callbacks *inter;
    const utility_callbacks *utils;
    host_effect_ref effect_ref;
    int16_t version_major, version_minor;  // effect-API version, e.g. 12.11
    uint32_t appl_id;
    int32_t num_params;
    int32_t current_time;
    int32_t time_step;
    int32_t local_time_step;
    uint32_t time_scale;
    int32_t total_time;
    int32_t field;                          // 0 frames, 1 upper field first, other: lower
    int32_t width, height;                  // full-resolution layer size
    short_rect extent_hint;
    int32_t output_origin_x, output_origin_y;
    fixed_ratio downsample_x, downsample_y;
    fixed_ratio pixel_aspect_ratio;
    host_handle global_data;
    host_handle sequence_data;
    host_handle frame_data;
    int32_t pre_effect_source_origin_x, pre_effect_source_origin_y;
    const basic_suite *suites;              // null: the host offers no suites
};

enum { RETURN_MSG_SIZE = 256 };

struct out_data {
    uint32_t my_version;
    char name[32];
    host_handle global_data;
    int32_t num_params;
    host_handle sequence_data;
    int32_t flat_sdata_size;
    host_handle frame_data;
    int32_t width, height;
    int16_t origin_v, origin_h;             // vertical first
    uint32_t out_flags;
    uint32_t out_flags2;
    char return_msg[RETURN_MSG_SIZE];
};

// ---------------------------------------------------------------------------------------------
// Extra records of individual commands

struct user_changed_param_extra {           // CMD_USER_CHANGED_PARAM
    int32_t param_index;
};

struct render_request {
    long_rect rect;
    int32_t field;
    int32_t channel_mask;                   // CHANNEL_MASK_*
    uint8_t preserve_rgb_of_zero_alpha;
};

struct checkout_result {
    long_rect result_rect;
    long_rect max_result_rect;
    uint8_t solid;
    int32_t ref_width, ref_height;
};

struct pre_render_input {
    render_request output_request;
    int16_t bit_depth;
    void *pre_render_data;                  // handed back at smart render
};

struct pre_render_output {
    long_rect result_rect;
    long_rect max_result_rect;
    uint8_t solid;
    void *pre_render_data;
    void (*delete_pre_render_data)(void *data);
};

struct pre_render_callbacks {
    int32_t (*checkout_layer)(host_effect_ref ref, int32_t index, int32_t checkout_id,
                              const render_request *req, int32_t what_time, int32_t time_step,
                              uint32_t time_scale, checkout_result *result);
};

struct pre_render_extra {                   // CMD_SMART_PRE_RENDER
    pre_render_input *input;
    pre_render_output *output;
    const pre_render_callbacks *cb;
};

struct smart_render_callbacks {
    int32_t (*checkout_layer_pixels)(host_effect_ref ref, int32_t checkout_id, layer_world **pixels);
    int32_t (*checkout_output)(host_effect_ref ref, layer_world **output);
    int32_t (*checkin_layer_pixels)(host_effect_ref ref, int32_t checkout_id);
};

struct smart_render_extra {                 // CMD_SMART_RENDER
    pre_render_input *input;
    const smart_render_callbacks *cb;
};

// ---------------------------------------------------------------------------------------------
// Suite function tables

// Suites probed only to tell hosts apart, and the Combustion basic suite, are opaque.
struct opaque_suite {
    void (*unused)();
};

struct app_suite2 {                         // SUITE_APP version 2
    int32_t (*is_render_engine)(uint8_t *answer);
};

struct adv_app_suite1 {                     // SUITE_ADV_APP version 1
    int32_t (*info_draw_text)(const char *line1, const char *line2);
};

struct world_suite2 {                       // SUITE_WORLD version 2
    int32_t (*get_pixel_format)(const layer_world *world, uint32_t *format);
};

// Answer of the image-format negotiation: 16 bytes.
struct image_format_answer {
    uint8_t flag;
    char layout[5];                         // "BGRA" or "ARGB", NUL-terminated
    uint8_t reserved[6];
    uint32_t max_channel;                   // 0xFFFF or 0x8000
};
static_assert(sizeof(image_format_answer) == 16, "negotiation answer is 16 bytes");

struct image_format_suite1 {                // SUITE_IMAGE_FORMAT version 1
    int32_t (*query_format)(image_format_answer *answer);
    int32_t (*accept_format)(host_effect_ref ref);
};

enum { VDS_INFO_LINES = 8, VDS_INFO_LINE_SIZE = 128 };

struct vds_app_suite1 {                     // SUITE_VDS_APP version 1
    int32_t (*show_message)(host_effect_ref ref, const char *caption, const char *text);
    int32_t (*plugin_info)(host_effect_ref ref, char *lines[VDS_INFO_LINES]);
};

struct vds_app_suite2 {                     // SUITE_VDS_APP version 2
    int32_t (*show_message)(host_effect_ref ref, const char *caption, const char *text);
    int32_t (*plugin_info)(host_effect_ref ref, char *lines[VDS_INFO_LINES]);
    int32_t (*render_mode)(host_effect_ref ref, int32_t *answer);
};
