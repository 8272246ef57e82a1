// The node-function registry: the table built from the families' declarations, lookup, and the
// placeholders for bodies and hooks whose subsystems are not linked yet.

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "genotype/genotype_state.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Builds the node-function table from the families' declaration runs and lets callers find an
// entry by index or name. It also maps a body back to the family that declares it.
// register_node_functions clears the table and puts the runs in section-then-place order. It then
// feeds each declaration to register_node_decl, which packs every type combination into a code.
// The file also holds the placeholder body and the line fetches that image nodes use. line_length
// is read once per fetch call, so each call copies exactly that many samples per element.
std::atomic<int32_t> line_length{0};

static node_registry &reg() { return genotype_state.registry; }

void clear_node_registry()
{
    // Zeroing the whole registry resets fun_count, so lookups find nothing until the next
    // registration.
    std::memset(&reg(), 0, sizeof(node_registry));
}

namespace {

// Keeps each run's family beside it, so the duplicate-place message can name both families.
struct placed_run {
    const node_run *run;
    const node_family *family;
};

// Every run of the builtin family and the families given, in table order.
std::vector<placed_run> runs_in_table_order(std::span<const node_family *const> families)
{
    std::vector<placed_run> runs;
    auto add = [&runs](const node_family *fam) {
        for (const node_run &r : fam->runs)
            runs.push_back({&r, fam});
    };
    // The builtin family goes in first, so a stable sort keeps it ahead only within equal keys,
    // and equal keys abort anyway.
    add(&builtin_family);
    for (const node_family *fam : families)
        add(fam);
    // Runs are ordered by section, then place; for example, runs at (1,3) and (1,2) come out as
    // (1,2) then (1,3).
    std::stable_sort(runs.begin(), runs.end(), [](const placed_run &a, const placed_run &b) {
        return a.run->section != b.run->section ? a.run->section < b.run->section : a.run->place < b.run->place;
    });
    // After sorting, two runs with the same section and place sit side by side, so comparing
    // neighbours finds every clash.
    for (size_t i = 1; i < runs.size(); i++) {
        const node_run &a = *runs[i - 1].run, &b = *runs[i].run;
        if (a.section == b.section && a.place == b.place) {
            report_message(MSG_FATAL, "register_node_functions: runs of %s and %s both at section %d place %d.",
                           runs[i - 1].family->name, runs[i].family->name, int(a.section), int(a.place));
            raise_abort(ABORT_USAGE);
        }
    }
    return runs;
}

}  // namespace

void register_node_functions(std::span<const node_family *const> families)
{
    clear_node_registry();
    const std::vector<placed_run> runs = runs_in_table_order(families);
    for (const placed_run &r : runs)
        for (const node_decl &d : *r.run->decls) {
            // A name seen in any earlier declaration, from any family, aborts; find_fun_info scans
            // the table built so far.
            if (find_fun_info(d.name)) {
                report_message(MSG_FATAL, "register_node_functions: %s declared twice (%s).", d.name, r.family->name);
                raise_abort(ABORT_USAGE);
            }
            register_node_decl(d);
        }
    // Only the span's data pointer is kept, so the caller's array of families must outlive the
    // registry.
    reg().families = families.data();
    reg().family_count = families.size();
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

// Zero before any registration; otherwise the given families plus the builtin one, e.g. 3 families
// give 4.
size_t node_family_count() { return reg().fun_count ? reg().family_count + 1 : 0; }

const node_family *node_family_at(size_t index)
{
    if (index >= node_family_count())
        return nullptr;
    return index == 0 ? &builtin_family : reg().families[index - 1];
}

// Searches the declarations rather than the table, returning the first family in
// builtin-then-given order; before registration node_family_count is 0, so it finds nothing.
const node_family *body_family(node_line_fun body)
{
    if (!body)
        return nullptr;
    for (size_t i = 0; i < node_family_count(); i++) {
        const node_family *fam = node_family_at(i);
        for (const node_run &r : fam->runs)
            for (const node_decl &d : *r.decls)
                for (const node_combo &c : d.combos)
                    if (c.body == body)
                        return fam;
    }
    return nullptr;
}

int fun_image_count(const fun_info *fun, int elnum)
{
    // For example, base 1 and 2 per element with 3 elements give 7; a result below min_images or
    // below elnum is raised to that floor.
    int c = fun->base_images + fun->images_per_element * elnum;
    if (c < fun->min_images)
        c = fun->min_images;
    if (c < elnum)
        c = elnum;
    return c;
}

// A row's argument names, and each combination's element counts, must number arg_number.
static void check_arg_count(const fun_info *f, int n)
{
    if (f->arg_number != n) {
        report_message(MSG_ERROR, "called def_%darg_ but %s def_node_fun said %d args.", n, f->name, f->arg_number);
        raise_abort(ABORT_USAGE);
    }
}

// The runtime argument bytes are only documentation; an index past the arguments is printed,
// not refused.
static void set_runtime_byte(fun_info *f, int8_t fun_info::*field, const char *label, int i)
{
    if (i >= f->arg_number)
        std::printf("*** %s %s %d > arg_number %d \n", f->name, label, i, f->arg_number);
    // The value is stored even when out of range, truncated to int8_t.
    f->*field = int8_t(i);
}

static int leading_count(const uint8_t *elnums)
{
    int n = 0;
    // Counts only the nonzero counts at the front; the first 0 ends the count.
    while (n < MAX_ARG_NUMBER && elnums[n])
        n++;
    return n;
}

fun_info *register_node_decl(const node_decl &d)
{
    const char *name = d.name;
    if (reg().fun_count >= MAX_FUN_NUMBER) {
        report_message(MSG_ERROR, "ERROR: def_node_funs exceeded MAX_FUN_NUMBER, increase in defuns.");
        raise_abort(ABORT_USAGE);
    }
    if (d.arg_number > MAX_ARG_NUMBER || d.arg_number < 0) {
        report_message(MSG_ERROR, "def_node_fun %s, %d args is > MAX_ARG_NUMBER %d.", name, d.arg_number,
                       MAX_ARG_NUMBER);
        raise_abort(ABORT_USAGE);
    }
    if (std::strlen(name) > size_t(MAX_FUN_NAME_LEN)) {
        report_message(MSG_ERROR, "def_node_fun %s, name is > MAX_FUN_NAME_LEN.", name);
        raise_abort(ABORT_USAGE);
    }
    fun_info *f = &reg().fun_info_table[reg().fun_count];
    // Setting current_fun_info here is how the def_* calls after def_node_fun reach this entry.
    reg().current_fun_info = f;
    // The length check above ran first, and the copy includes the terminating zero.
    std::memcpy(f->name, name, std::strlen(name) + 1);
    f->arg_number = d.arg_number;
    f->category = int16_t(d.category);
    f->weight = int16_t(d.weight);
    f->aux_value = d.value;
    f->fun_flags = d.fun_flags;
    f->fun_flags2 = FUN2_REGISTERED | d.fun_flags2;
    // -1 marks a runtime byte as unset; only values of 0 or more from the declaration replace it
    // below.
    f->arg_enable_runtime = -1;
    f->arg_scale_runtime = -1;
    f->arg_scale_passes = -1;
    reg().fun_count++;

    int named = 0;
    while (named < MAX_ARG_NUMBER && d.args[named].name)
        named++;
    // Names are optional, but if any are given, their count must equal arg_number.
    if (named > 0) {
        check_arg_count(f, named);
        for (int i = 0; i < named; i++) {
            f->arg_names[i] = d.args[i].name;
            f->arg_kinds[i] = d.args[i].kind;
        }
    }
    int k = 0;
    // A combination whose result is 0 ends the list.
    for (; k < MAX_ARG_TYPE_COMBOS && d.combos[k].result; k++) {
        const node_combo &c = d.combos[k];
        check_arg_count(f, leading_count(c.args));
        // Counts 1 to 4 become 0 to 3 in two bits: the result in bits 0–1, argument i at bit 2+2i.
        // For example, result 1 with arguments (2,2,1,1) gives 0 | 1<<2 | 1<<4 = 20. Counts beyond
        // 4 share codes with smaller ones.
        uint32_t code = uint32_t(c.result - 1) & 3u;
        for (int i = 0; i < d.arg_number; i++)
            code |= (uint32_t(c.args[i] - 1) & 3u) << (2 + 2 * i);
        f->combo_codes[k] = code;
        // A combination without a body gets the placeholder, so calling it reports the node
        // instead of jumping through null.
        f->combo_funs[k] = c.body ? c.body : &missing_node_body;
    }
    f->combo_count = k;
    if (d.image.is_image_fun) {
        f->is_image_fun = 1;
        f->images_per_element = d.image.images_per_element;
        f->base_images = d.image.base_images;
        f->min_images = d.image.min_images;
        f->share_arg = d.image.share_arg;
    }
    if (d.arg_enable_runtime >= 0)
        set_runtime_byte(f, &fun_info::arg_enable_runtime, "arg_enable_runtime", d.arg_enable_runtime);
    if (d.arg_scale_runtime >= 0)
        set_runtime_byte(f, &fun_info::arg_scale_runtime, "arg_scale_runtime", d.arg_scale_runtime);
    if (d.arg_scale_passes >= 0)
        set_runtime_byte(f, &fun_info::arg_scale_passes, "arg_scale_passes", d.arg_scale_passes);
    f->extra_bytes[0] = d.extra_bytes[0];
    f->extra_bytes[1] = d.extra_bytes[1];
    f->needed_rect_fun = d.needed_rect;
    f->pass_arg_fun = d.pass_arg;
    f->pointwise = d.pointwise;
    f->per_channel = d.per_channel;
    f->lanes = d.lanes;
    return f;
}


// ---- placeholders and the registry's own hook ---------------------------------------------

void missing_node_body(node *n)
{
    // The name falls back from the entry's name to the node's own name to "?".
    const char *name = "?";
    if (n && n->fun_info)
        name = n->fun_info->name;
    else if (n && n->node_name)
        name = n->node_name;
    report_message(MSG_ERROR, "%s: node function not available yet.", name);
    raise_abort(ABORT_USAGE);
}

// A pass-arg hook that always yields 0.
int32_t copy_pass_arg(node *) { return 0; }

// ---- line fetches of image nodes ----------------------------------------------------------

void fetch_image_node_line(node *n)
{
    // Each call copies len samples of every element, widening int16 to int32, then moves
    // row_offset past them so the next call reads the following stretch.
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
    // The call takes every step-th sample and advances by len*step; for example, len 4 and step 2
    // read offsets 0, 2, 4 and 6 and move row_offset on by 8.
    const int32_t step = render_env.engine_step;
    for (int c = 0; c < n->elnum; c++) {
        const int16_t *src = n->node_images[c] + n->row_offset;
        int32_t *dst = n->line[c];
        for (int32_t i = 0; i < len; i++)
            dst[i] = src[size_t(i) * size_t(step)];
    }
    n->row_offset += len * step;
}
