// The node-function registry: the setter family the registrars use, lookup, and the placeholders
// for bodies and hooks whose subsystems are not linked yet.

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "genotype/genotype_state.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <cstdio>
#include <cstring>

std::atomic<int32_t> line_length{0};

static node_registry &reg() { return genotype_state.registry; }

void clear_node_registry()
{
    std::memset(&reg(), 0, sizeof(node_registry));
}

void register_node_functions()
{
    clear_node_registry();
    def_unary_math_node_funs();
    def_binary_math_node_funs();
    def_comp_node_funs();
    def_vector_node_funs();
    def_geom_color_node_funs();
    def_noise_node_funs();
    def_blur_node_funs();
    def_glow_node_funs();
    def_grad_node_funs();
    def_warp_node_funs();
    def_misc_node_funs();
    bind_node_functions();
}

int registered_fun_count() { return reg().fun_count; }

fun_info *fun_info_at(int index)
{
    if (index < 0 || index >= reg().fun_count)
        return nullptr;
    return &reg().fun_info_table[index];
}

fun_info *find_fun_info(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < reg().fun_count; i++)
        if (std::strcmp(reg().fun_info_table[i].name, name) == 0)
            return &reg().fun_info_table[i];
    return nullptr;
}

int fun_image_count(const fun_info *fun, int elnum)
{
    int c = fun->base_images + fun->images_per_element * elnum;
    if (c < fun->min_images)
        c = fun->min_images;
    if (c < elnum)
        c = elnum;
    return c;
}

fun_info *current_fun() { return reg().current_fun_info; }

void def_image_fun(int images_per_element, int base_images, int min_images, int share_arg)
{
    fun_info *f = reg().current_fun_info;
    f->is_image_fun = 1;
    f->images_per_element = (int8_t)images_per_element;
    f->base_images = (int8_t)base_images;
    f->min_images = (int8_t)min_images;
    f->share_arg = (int8_t)share_arg;
}

void def_node_fun(const char *name, int arg_number, int weight, int category, float value)
{
    if (reg().fun_count >= MAX_FUN_NUMBER) {
        report_message(MSG_ERROR, "ERROR: def_node_funs exceeded MAX_FUN_NUMBER, increase in defuns.");
        raise_abort(ABORT_USAGE);
    }
    if (arg_number > MAX_ARG_NUMBER || arg_number < 0) {
        report_message(MSG_ERROR, "def_node_fun %s, %d args is > MAX_ARG_NUMBER %d.", name, arg_number,
                       MAX_ARG_NUMBER);
        raise_abort(ABORT_USAGE);
    }
    if (std::strlen(name) > size_t(MAX_FUN_NAME_LEN)) {
        report_message(MSG_ERROR, "def_node_fun %s, name is > MAX_FUN_NAME_LEN.", name);
        raise_abort(ABORT_USAGE);
    }
    fun_info *f = &reg().fun_info_table[reg().fun_count];
    reg().current_fun_info = f;
    std::memcpy(f->name, name, std::strlen(name) + 1);
    f->arg_number = arg_number;
    f->category = int16_t(category);
    f->weight = int16_t(weight);
    f->aux_value = value;
    f->fun_flags2 |= FUN2_REGISTERED;
    f->arg_enable_runtime = -1;
    f->arg_scale_runtime = -1;
    f->arg_scale_passes = -1;
    reg().fun_count++;
}

void check_fun_arg_number(int n)
{
    fun_info *f = reg().current_fun_info;
    if (!f) {
        report_message(MSG_ERROR, "check_fun_arg_number: no fun_info");
        raise_abort(ABORT_USAGE);
    }
    if (f->arg_number != n) {
        report_message(MSG_ERROR, "called def_%darg_ but %s def_node_fun said %d args.", n, f->name,
                       f->arg_number);
        raise_abort(ABORT_USAGE);
    }
}

// The runtime argument bytes are only documentation; an index past the arguments is printed,
// not refused.
static void set_runtime_byte(int8_t fun_info::*field, const char *label, int i)
{
    fun_info *f = reg().current_fun_info;
    if (!f) {
        report_message(MSG_ERROR, "check_fun_arg_number: no fun_info");
        raise_abort(ABORT_USAGE);
    }
    if (i >= f->arg_number)
        std::printf("*** %s %s %d > arg_number %d \n", f->name, label, i, f->arg_number);
    f->*field = int8_t(i);
}

void set_arg_scale_passes(int i) { set_runtime_byte(&fun_info::arg_scale_passes, "arg_scale_passes", i); }
void set_arg_scale_runtime(int i) { set_runtime_byte(&fun_info::arg_scale_runtime, "arg_scale_runtime", i); }
void set_arg_enable_runtime(int i) { set_runtime_byte(&fun_info::arg_enable_runtime, "arg_enable_runtime", i); }

void set_current_fun_info_flags()
{
    fun_info *f = reg().current_fun_info;
    if (!f) {
        report_message(MSG_ERROR, "check_fun_arg_number: no fun_info");
        raise_abort(ABORT_USAGE);
    }
    f->fun_flags2 |= FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING;
}

static void store_arg_names(int n, const char *const *names)
{
    check_fun_arg_number(n);
    for (int i = 0; i < n; i++)
        reg().current_fun_info->arg_names[i] = names[i];
}

static void store_arg_kinds(int n, const int32_t *kinds)
{
    check_fun_arg_number(n);
    for (int i = 0; i < n; i++)
        reg().current_fun_info->arg_kinds[i] = kinds[i];
}

static void store_arg_combo(int n, const int *elnums, int r, const char *body)
{
    check_fun_arg_number(n);
    fun_info *f = reg().current_fun_info;
    int k = f->combo_count;
    if (k >= MAX_ARG_TYPE_COMBOS) {
        // Only reported; the combination is dropped, the entry keeps its 22 slots.
        report_message(MSG_ERROR, "%s: arg_type_combo_number > MAX_ARG_TYPE_COMBOS\n", f->name);
        return;
    }
    uint32_t code = uint32_t(r - 1) & 3u;
    for (int i = 0; i < n; i++)
        code |= (uint32_t(elnums[i] - 1) & 3u) << (2 + 2 * i);
    f->combo_codes[k] |= code;
    f->combo_keys[k] = body;
    f->combo_count = k + 1;
}

void def_0arg_combo(int r, const char *body)
{
    check_fun_arg_number(0);
    fun_info *f = reg().current_fun_info;
    f->combo_codes[0] |= uint32_t(r - 1) & 3u;
    f->combo_keys[0] = body;
    f->combo_count = 1;
}

void def_1arg_names(const char *a0)
{
    const char *v[] = {a0};
    store_arg_names(1, v);
}

void def_2arg_names(const char *a0, const char *a1)
{
    const char *v[] = {a0, a1};
    store_arg_names(2, v);
}

void def_3arg_names(const char *a0, const char *a1, const char *a2)
{
    const char *v[] = {a0, a1, a2};
    store_arg_names(3, v);
}

void def_4arg_names(const char *a0, const char *a1, const char *a2, const char *a3)
{
    const char *v[] = {a0, a1, a2, a3};
    store_arg_names(4, v);
}

void def_5arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4)
{
    const char *v[] = {a0, a1, a2, a3, a4};
    store_arg_names(5, v);
}

void def_6arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5};
    store_arg_names(6, v);
}

void def_7arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6};
    store_arg_names(7, v);
}

void def_8arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7};
    store_arg_names(8, v);
}

void def_9arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
    store_arg_names(9, v);
}

void def_10arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    store_arg_names(10, v);
}

void def_11arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    store_arg_names(11, v);
}

void def_12arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
    store_arg_names(12, v);
}

void def_13arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11, const char *a12)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    store_arg_names(13, v);
}

void def_14arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11, const char *a12, const char *a13)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
    store_arg_names(14, v);
}

void def_15arg_names(const char *a0, const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6, const char *a7, const char *a8, const char *a9, const char *a10, const char *a11, const char *a12, const char *a13, const char *a14)
{
    const char *v[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14};
    store_arg_names(15, v);
}

void def_1arg_kinds(int32_t k0)
{
    const int32_t v[] = {k0};
    store_arg_kinds(1, v);
}

void def_2arg_kinds(int32_t k0, int32_t k1)
{
    const int32_t v[] = {k0, k1};
    store_arg_kinds(2, v);
}

void def_3arg_kinds(int32_t k0, int32_t k1, int32_t k2)
{
    const int32_t v[] = {k0, k1, k2};
    store_arg_kinds(3, v);
}

void def_4arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3)
{
    const int32_t v[] = {k0, k1, k2, k3};
    store_arg_kinds(4, v);
}

void def_5arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4)
{
    const int32_t v[] = {k0, k1, k2, k3, k4};
    store_arg_kinds(5, v);
}

void def_6arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5};
    store_arg_kinds(6, v);
}

void def_7arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6};
    store_arg_kinds(7, v);
}

void def_8arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7};
    store_arg_kinds(8, v);
}

void def_9arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8};
    store_arg_kinds(9, v);
}

void def_10arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9};
    store_arg_kinds(10, v);
}

void def_11arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10};
    store_arg_kinds(11, v);
}

void def_12arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11};
    store_arg_kinds(12, v);
}

void def_13arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11, int32_t k12)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12};
    store_arg_kinds(13, v);
}

void def_14arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11, int32_t k12, int32_t k13)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12, k13};
    store_arg_kinds(14, v);
}

void def_15arg_kinds(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11, int32_t k12, int32_t k13, int32_t k14)
{
    const int32_t v[] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12, k13, k14};
    store_arg_kinds(15, v);
}

void def_1arg_combo(int e0, int r, const char *body)
{
    const int v[] = {e0};
    store_arg_combo(1, v, r, body);
}

void def_2arg_combo(int e0, int e1, int r, const char *body)
{
    const int v[] = {e0, e1};
    store_arg_combo(2, v, r, body);
}

void def_3arg_combo(int e0, int e1, int e2, int r, const char *body)
{
    const int v[] = {e0, e1, e2};
    store_arg_combo(3, v, r, body);
}

void def_4arg_combo(int e0, int e1, int e2, int e3, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3};
    store_arg_combo(4, v, r, body);
}

void def_5arg_combo(int e0, int e1, int e2, int e3, int e4, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4};
    store_arg_combo(5, v, r, body);
}

void def_6arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5};
    store_arg_combo(6, v, r, body);
}

void def_7arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6};
    store_arg_combo(7, v, r, body);
}

void def_8arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7};
    store_arg_combo(8, v, r, body);
}

void def_9arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8};
    store_arg_combo(9, v, r, body);
}

void def_10arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9};
    store_arg_combo(10, v, r, body);
}

void def_11arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10};
    store_arg_combo(11, v, r, body);
}

void def_12arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11};
    store_arg_combo(12, v, r, body);
}

void def_13arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int e12, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12};
    store_arg_combo(13, v, r, body);
}

void def_14arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int e12, int e13, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13};
    store_arg_combo(14, v, r, body);
}

void def_15arg_combo(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9, int e10, int e11, int e12, int e13, int e14, int r, const char *body)
{
    const int v[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14};
    store_arg_combo(15, v, r, body);
}


// ---- placeholders and the registry's own hook ---------------------------------------------

void missing_node_body(node *n)
{
    const char *name = "?";
    if (n && n->fun_info)
        name = n->fun_info->name;
    else if (n && n->node_name)
        name = n->node_name;
    report_message(MSG_ERROR, "%s: node function not available yet.", name);
    raise_abort(ABORT_USAGE);
}

int missing_needed_rect(node *) { return 0; }

int32_t missing_pass_arg(node *) { return -1; }

int32_t copy_pass_arg(node *) { return 0; }

// ---- line fetches of image nodes ----------------------------------------------------------

void fetch_image_node_line(node *n)
{
    const int32_t len = line_length.load(std::memory_order_relaxed);
    for (int c = 0; c < n->elnum; c++) {
        const int16_t *src = n->node_images[c] + n->row_offset;
        int32_t *dst = n->line[c];
        for (int32_t i = 0; i < len; i++)
            dst[i] = src[i];
    }
    n->row_offset += len;
}

void fetch_image_node_line_strided(node *n)
{
    const int32_t len = line_length.load(std::memory_order_relaxed);
    const int32_t step = render_env.engine_step;
    for (int c = 0; c < n->elnum; c++) {
        const int16_t *src = n->node_images[c] + n->row_offset;
        int32_t *dst = n->line[c];
        for (int32_t i = 0; i < len; i++)
            dst[i] = src[size_t(i) * size_t(step)];
    }
    n->row_offset += len * step;
}
