#pragma once

// The node-function registry: every function a definition can call, with the element-count
// combinations it accepts and the code of each, its flags, image needs and render hooks. Each
// node family declares its nodes in tables of node_decl rows beside their bodies; the registry is
// filled once at start-up from those tables, read-only afterwards.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/lane_rows.h"

struct node;

// ---- limits -------------------------------------------------------------------------------

enum : int {
    MAX_FUN_NUMBER = 208,
    MAX_ARG_NUMBER = 15,
    MAX_FUN_NAME_LEN = 31,        // characters, plus the terminator in a 32-byte field
    MAX_ARG_TYPE_COMBOS = 22,
    REGISTERED_FUN_COUNT = 207,   // entries the node families declare
};

// ---- function types -----------------------------------------------------------------------

// A line function: called once per row with the worker's copy of the node; writes line_length
// fixed-point values into line[0 .. elnum-1]; reads argument j through arg_lines[j], or through
// arg_values[j] when that argument is constant_p (one value for the whole row). A function of a
// constant node is called once per render instead and writes the node's constant_val.
typedef void (*node_line_fun)(node *n);
// An image function: called once per render to fill the node's image_count planes.
typedef void (*node_image_fun)(node *n);
// Sets the rectangles of interest that the node's arguments must supply; result unused.
typedef int (*needed_rect_hook)(node *n);
// The 0-based index of an argument whose value equals the node's result, or -1.
typedef int32_t (*pass_arg_hook)(node *n);

// Pixels in the current row of the pixel loop; every line function reads it.
extern std::atomic<int32_t> line_length;

// ---- flags --------------------------------------------------------------------------------

// fun_flags
enum : uint8_t {
    FUN_NEVER_CONSTANT = 0x01,   // N
    FUN_TIME_VARYING = 0x02,     // T
    FUN_OWN_ARGUMENTS = 0x08,    // O
    FUN_OTHER_FRAMES = 0x10,     // F
    FUN_REMAPS_TIME = 0x20,      // R
    FUN_KEPT_IMAGES = 0x40,      // K
    FUN_NO_CACHE = 0x80,         // C
};

// fun_flags2
enum : uint8_t {
    FUN2_REGISTERED = 0x01,
    FUN2_FLOAT_BUFFER = 0x02,      // B
    FUN2_WARPS_IMAGE = 0x04,       // W
    FUN2_FILTERED_SAMPLING = 0x08, // M
    FUN2_LAST_ARG_TYPE_ONLY = 0x10,// L
};

// Argument kind words (0: not declared).
enum : int32_t {
    ARG_KIND_PLAIN = 16,
    ARG_KIND_COORDS = 32,
    ARG_KIND_IMAGE = 64,
};

// ---- the entry ----------------------------------------------------------------------------

struct fun_info {
    char name[MAX_FUN_NAME_LEN + 1];
    int32_t arg_number;
    int16_t category;
    int16_t weight;
    float aux_value;
    uint8_t is_image_fun;
    int8_t share_arg;                      // -1 none
    int8_t images_per_element;
    int8_t base_images;
    int8_t min_images;
    int32_t combo_count;
    uint32_t combo_codes[MAX_ARG_TYPE_COMBOS];
    int32_t arg_kinds[MAX_ARG_NUMBER];
    const char *arg_names[MAX_ARG_NUMBER];
    node_line_fun combo_funs[MAX_ARG_TYPE_COMBOS];
    uint8_t fun_flags;
    uint8_t fun_flags2;
    int8_t arg_enable_runtime;             // -1 none
    int8_t arg_scale_runtime;              // -1 none
    int8_t arg_scale_passes;               // -1 none
    uint8_t extra_bytes[2];
    needed_rect_hook needed_rect_fun;      // null: the node sets no rectangle
    pass_arg_hook pass_arg_fun;            // null: no argument passes through
    bool pointwise;                        // pixel i reads only pixel i of the arguments
    bool per_channel;                      // channel i reads only channel i (see node_decl)
    lane_op lanes;                         // the operator's lane form (see node_decl)
};

// Packed combination code: bits 0-1 the result's element count - 1, bits 2+2i and 3+2i
// argument i's element count - 1.
constexpr int combo_result_elnum(uint32_t code) { return int(code & 3u) + 1; }
constexpr int combo_arg_elnum(uint32_t code, int i) { return int((code >> (2 + 2 * i)) & 3u) + 1; }

// Planes an image node of element count e needs.
int fun_image_count(const fun_info *fun, int elnum);

// ---- declarations ------------------------------------------------------------------------
// A node is declared once, by one constant row beside its body:
//
//     {.name = "blur", .arg_number = 5, .weight = 5, .category = 16, .value = 1.0f,
//      .args = {{"image", ARG_KIND_IMAGE}, {"amount", ARG_KIND_PLAIN}, ...},
//      .combos = {{{1, 1, 1, 1, 1}, 1, blur_nodes::blur}, ...},
//      .image = image_fun(1, 0, 0, 0), .fun_flags = FUN_OWN_ARGUMENTS, ...},
//
// Fields left out keep the defaults below. A family hands its rows over in runs; a run's section
// and place within the section fix where its rows go in the table, so that the table's order does
// not depend on how the families are listed.

struct node_arg {
    const char *name;
    int32_t kind;
};

// One combination: the arguments' element counts (1-4, as many as the node has arguments; 0
// ends the list), the result's element count and the body that computes it.
struct node_combo {
    uint8_t args[MAX_ARG_NUMBER];
    uint8_t result;
    node_line_fun body;
};

struct node_image {
    bool is_image_fun;
    int8_t images_per_element;
    int8_t base_images;
    int8_t min_images;
    int8_t share_arg;   // -1 none
};

// An image node with its plane counts and the argument whose planes it may take over (-1 none).
constexpr node_image image_fun(int images_per_element, int base_images, int min_images, int share_arg)
{
    return {true, int8_t(images_per_element), int8_t(base_images), int8_t(min_images), int8_t(share_arg)};
}

struct node_decl {
    const char *name;
    int arg_number;
    int weight;
    int category;
    float value;
    node_arg args[MAX_ARG_NUMBER] = {};          // named when arg_number > 0
    node_combo combos[MAX_ARG_TYPE_COMBOS] = {}; // ends at the first with result 0
    node_image image = {};
    uint8_t fun_flags = 0;
    uint8_t fun_flags2 = 0;                      // FUN2_REGISTERED is added by the registry
    int8_t arg_enable_runtime = -1;
    int8_t arg_scale_runtime = -1;
    int8_t arg_scale_passes = -1;
    uint8_t extra_bytes[2] = {0, 0};
    needed_rect_hook needed_rect = nullptr;
    pass_arg_hook pass_arg = nullptr;
    // The line function's pixel i reads only pixel i of its arguments (no position, no state),
    // so rows of a tree made only of such nodes may be evaluated in strips.
    bool pointwise = false;
    // Besides: when every argument that varies along the row has the result's element count,
    // channel i of the result reads only channel i of those arguments (and constants), so a
    // tree of such nodes is one function per channel.
    bool per_channel = false;
    // The operator in vector lanes, when its bodies for arguments of one element or of the
    // result's element count compute exactly that formula per channel; LANE_NONE otherwise.
    lane_op lanes = LANE_NONE;
};

using node_decls = std::span<const node_decl>;

// The groups of the table, in table order.
enum node_section : uint8_t {
    SECTION_UNARY_MATH,
    SECTION_BINARY_MATH,
    SECTION_COMPOSITING,
    SECTION_VECTOR,
    SECTION_GEOMETRY_COLOR,
    SECTION_NOISE,
    SECTION_BLUR,
    SECTION_GLOW,
    SECTION_GRADIENT,
    SECTION_WARP,
    SECTION_MISC,
};

// A family's rows for one stretch of the table: runs go in by section, then by place.
struct node_run {
    node_section section;
    uint8_t place;
    const node_decls *decls;
};

struct node_family {
    const char *name;
    std::span<const node_run> runs;
};

// The genotype engine's own nodes (copy, the render-environment getters, frames at other times).
extern const node_family builtin_family;

// ---- the table ----------------------------------------------------------------------------

struct node_registry {
    fun_info fun_info_table[MAX_FUN_NUMBER];
    int32_t fun_count;
    fun_info *current_fun_info;    // the entry added last
    const node_family *const *families;    // the families the table was built from
    size_t family_count;
};

// Zeroes the table and fills it from the builtin family and the families given, run by run in
// section and place order; the table keeps the list, which must outlive it. Two runs at one place, or two entries of one name, are internal errors
// (level 9, abort code 1).
void register_node_functions(std::span<const node_family *const> families);
// Zeroes the table only.
void clear_node_registry();
// Adds one entry after the last (limits and argument counts are level-8 messages and abort
// code 1) and returns it.
fun_info *register_node_decl(const node_decl &decl);

int registered_fun_count();
// Entry i, or null outside 0 .. fun_count-1.
fun_info *fun_info_at(int index);
// The first entry whose name equals the text exactly, or null.
fun_info *find_fun_info(const char *name);
// The families the table was built from, the builtin family first.
size_t node_family_count();
const node_family *node_family_at(size_t index);
// The first of those families whose rows name the body, or null.
const node_family *body_family(node_line_fun body);

// ---- placeholders -------------------------------------------------------------------------

// Stands in for a combination declared without a body: reports at level 8 that the node is not
// available and raises abort code 1; never produces pixels.
void missing_node_body(node *n);

// The pass-through hook of copy and force_no_cache: always argument 0.
int32_t copy_pass_arg(node *n);

// Line fetches of image nodes: copy the current row of each plane into the node's lines (the
// strided form when the engine step is above 1).
void fetch_image_node_line(node *n);
void fetch_image_node_line_strided(node *n);
