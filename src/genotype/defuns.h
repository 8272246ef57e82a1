#pragma once

// The node-function registry: every function a definition can call, with the element-count
// combinations it accepts and the code of each, its flags, image needs and render hooks. Filled
// once at start-up by the registrars through the setter family below, read-only afterwards.

#include <atomic>
#include <cstddef>
#include <cstdint>

struct node;

// ---- limits -------------------------------------------------------------------------------

enum : int {
    MAX_FUN_NUMBER = 208,
    MAX_ARG_NUMBER = 15,
    MAX_FUN_NAME_LEN = 31,        // characters, plus the terminator in a 32-byte field
    MAX_ARG_TYPE_COMBOS = 22,
    REGISTERED_FUN_COUNT = 207,   // entries the eleven registrars make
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

// Argument kind words.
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
    node_line_fun combo_funs[MAX_ARG_TYPE_COMBOS];   // bound from combo_keys at registration
    const char *combo_keys[MAX_ARG_TYPE_COMBOS];     // the body each combination names
    uint8_t fun_flags;
    uint8_t fun_flags2;
    int8_t arg_enable_runtime;             // -1 none
    int8_t arg_scale_runtime;              // -1 none
    int8_t arg_scale_passes;               // -1 none
    uint8_t extra_bytes[2];
    needed_rect_hook needed_rect_fun;      // null when needed_rect_key is null
    pass_arg_hook pass_arg_fun;            // null when pass_arg_key is null
    const char *needed_rect_key;
    const char *pass_arg_key;
};

// Packed combination code: bits 0-1 the result's element count - 1, bits 2+2i and 3+2i
// argument i's element count - 1.
constexpr int combo_result_elnum(uint32_t code) { return int(code & 3u) + 1; }
constexpr int combo_arg_elnum(uint32_t code, int i) { return int((code >> (2 + 2 * i)) & 3u) + 1; }

// Planes an image node of element count e needs.
int fun_image_count(const fun_info *fun, int elnum);

// ---- the table ----------------------------------------------------------------------------

struct node_registry {
    fun_info fun_info_table[MAX_FUN_NUMBER];
    int32_t fun_count;
    fun_info *current_fun_info;    // the entry opened last by def_node_fun
};

// Zeroes the table, runs the eleven registrars in their order and binds the keys they name.
void register_node_functions();
// Zeroes the table only.
void clear_node_registry();

int registered_fun_count();
// Entry i, or null outside 0 .. fun_count-1.
fun_info *fun_info_at(int index);
// The first entry whose name equals the text exactly, or null.
fun_info *find_fun_info(const char *name);

// ---- the registrars, in their order -------------------------------------------------------

void def_unary_math_node_funs();
void def_binary_math_node_funs();
void def_comp_node_funs();
void def_vector_node_funs();
void def_geom_color_node_funs();
void def_noise_node_funs();
void def_blur_node_funs();
void def_glow_node_funs();
void def_grad_node_funs();
void def_warp_node_funs();
void def_misc_node_funs();

// ---- setters ------------------------------------------------------------------------------

// Opens the next entry (limits are level-8 messages and abort code 1).
void def_node_fun(const char *name, int arg_number, int weight, int category, float value);
// Checks that the current entry has n arguments (else level 8 and abort code 1).
void check_fun_arg_number(int n);
void set_arg_scale_passes(int i);
void set_arg_scale_runtime(int i);
void set_arg_enable_runtime(int i);
void set_current_fun_info_flags();
// The current entry (the one opened last).
fun_info *current_fun();
// Marks the current entry as an image function with its plane counts and the argument whose
// planes it may take over (-1 none).
void def_image_fun(int images_per_element, int base_images, int min_images, int share_arg);

// def_<N>arg_names: argument names; def_<N>arg_kinds: kind words; def_<N>arg_combo: one
// combination (argument element counts, result element count, function).
void def_1arg_names(const char *a0);
void def_2arg_names(const char *a0, const char *a1);
void def_3arg_names(const char *a0, const char *a1, const char *a2);
void def_4arg_names(const char *a0, const char *a1, const char *a2, const char *a3);
void def_5arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4);
void def_6arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5);
void def_7arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6);
void def_8arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7);
void def_9arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8);
void def_10arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9);
void def_11arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10);
void def_12arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11);
void def_13arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11, const char *a12);
void def_14arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11, const char *a12, const char *a13);
void def_15arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11, const char *a12, const char *a13, const char *a14);
void def_1arg_kinds(int32_t k0);
void def_2arg_kinds(int32_t k0, int32_t k1);
void def_3arg_kinds(int32_t k0, int32_t k1, int32_t k2);
void def_4arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3);
void def_5arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4);
void def_6arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
void def_7arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6);
void def_8arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7);
void def_9arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8);
void def_10arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9);
void def_11arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10);
void def_12arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11);
void def_13arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11, int32_t k12);
void def_14arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11, int32_t k12, int32_t k13);
void def_15arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11, int32_t k12, int32_t k13, int32_t k14);
void def_0arg_combo(int r, const char *body);
void def_1arg_combo(int e0, int r, const char *body);
void def_2arg_combo(int e0, int e1, int r, const char *body);
void def_3arg_combo(int e0, int e1, int e2, int r, const char *body);
void def_4arg_combo(int e0, int e1, int e2, int e3, int r, const char *body);
void def_5arg_combo(int e0, int e1, int e2, int e3, int e4, int r, const char *body);
void def_6arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int r, const char *body);
void def_7arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int r, const char *body);
void def_8arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int r, const char *body);
void def_9arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int r, const char *body);
void def_10arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int r, const char *body);
void def_11arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int r, const char *body);
void def_12arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int r, const char *body);
void def_13arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int e12, int r, const char *body);
void def_14arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int e12, int e13, int r, const char *body);
void def_15arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int e12, int e13, int e14, int r, const char *body);

// ---- binding ------------------------------------------------------------------------------
// The registrars name each combination's body and each entry's hooks by a key; every node family
// binds its keys to its functions through one binding table in its own folder, listed in the
// registry's list of families. A key that no family binds keeps the placeholder below.

struct body_binding { const char *key; node_line_fun body; };
struct needed_rect_binding { const char *key; needed_rect_hook hook; };
struct pass_arg_binding { const char *key; pass_arg_hook hook; };

struct family_bindings {
    const char *family;
    const body_binding *bodies;
    size_t body_count;
    const needed_rect_binding *needed_rects;
    size_t needed_rect_count;
    const pass_arg_binding *pass_args;
    size_t pass_arg_count;
};

// The families whose tables the registry binds, in binding order.
extern const family_bindings *const node_families[];
extern const size_t node_family_count;

// Binds every key of the registry from the families' tables; unbound keys get the placeholders.
// A key that two families bind is an internal error (level 9, abort code 1).
void bind_node_functions();
// The family whose table binds a body key, or null.
const family_bindings *body_family(const char *key);

// ---- placeholders -------------------------------------------------------------------------

// Stands in for a node body whose subsystem is not linked yet: reports at level 8 that the node
// is not available and raises abort code 1; never produces pixels.
void missing_node_body(node *n);
// Stand-ins for hooks whose subsystem is not linked yet: no rectangle is set, no argument is
// passed through.
int missing_needed_rect(node *n);
int32_t missing_pass_arg(node *n);

// The pass-through hook of copy and force_no_cache: always argument 0.
int32_t copy_pass_arg(node *n);

// Line fetches of image nodes: copy the current row of each plane into the node's lines (the
// strided form when the engine step is above 1).
void fetch_image_node_line(node *n);
void fetch_image_node_line_strided(node *n);
