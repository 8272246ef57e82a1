// Reading definition forms into genotypes: forms and inputs, modifiers, assignments,
// expressions, calls and vectors, then the preparation of the node array (references resolved,
// unused nodes dropped, ordering, combinations, constness, 'if' numbering, images and slots).

#include "genotype/definition_reader.h"
#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "genotype/genotype_state.h"
#include "genotype/node_tree.h"
#include "genotype/params.h"
#include "runtime/reader.h"
#include "runtime/settings.h"
#include "genotype/widget_enable.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/tables.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each row gives two accepted spellings of one variable, and the row index is what var_index
// holds. Node names for variables come from the first column, including for inputs (row VAR_INPUT1
// + p), so an input node is named from this table rather than from its declared input name.
const char *const expression_var_names[MAX_EXPRESSION_VARS][2] = {
    {"x", "X"},           {"y", "Y"},           {"xy", "XY"},         {"_image", "_clip1"},
    {"_image2", "_clip2"}, {"_image3", "_clip3"}, {"_image4", "_clip4"},
};

// Element counts of the output and the variables when no Globals is current.
const uint8_t default_var_elnums[GVAR_COUNT] = {4, 1, 1, 2, 3, 3, 3, 3};

// The gvar index must be below GVAR_COUNT. Callers pass GVAR_X + var, GVAR_OUTPUT or GVAR_INPUT_0
// + p. A current Globals takes precedence over the fixed defaults.
int global_var_elnum(int gvar)
{
    Globals *gl = current_globals();
    return gl ? gl->var_elnum[gvar] : default_var_elnums[gvar];
}

// Compares whole tokens, so "(" matches only the one-character token "(", never "(x".
bool token_is(const char *t, const char *s) { return std::strcmp(t, s) == 0; }

// Frees a genotype being read unless it is handed out: an abort inside the reading (too many
// images, an internal error) must not leak it.
struct genotype_holder {
    // Owned genotype while non-null; release() nulls it, which turns the destructor into a no-op.
    genotype *g;
    ~genotype_holder()
    {
        if (g) {
            // A failed reading leaves no open group pointing into the freed genotype.
            clear_param_group_state();
            free_genotype(g);
        }
    }
    // Called only on the success path of read_genotype, handing ownership to the caller. Every
    // earlier return lets the destructor free the genotype.
    genotype *release()
    {
        genotype *r = g;
        g = nullptr;
        return r;
    }
};

// Linear scan that returns the lowest index with that name and skips unnamed nodes; -1 when
// absent. Node 0 is named "dest", but read_expression_node rejects that token before it gets here.
int find_node_by_name(const genotype *g, const char *name)
{
    for (int i = 0; i < g->node_count; i++)
        if (g->nodes[i].node_name && std::strcmp(g->nodes[i].node_name, name) == 0)
            return i;
    return -1;
}

// Appends one node (with room for it) and returns its index, -1 when the array is full.
int append_node(genotype *g)
{
    if (grow_genotype_nodes(g, 1) < 0)
        return -1;
    // grow_genotype_nodes rebinds pointers only when it reallocates, and it does so before the
    // count is raised, so the new slot's line pointers are set here to its own constant values.
    int k = g->node_count++;
    node *n = &g->nodes[k];
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    return k;
}

// Nodes a and b exchange places (whole records), and every function node's links follow them.
void exchange_nodes(genotype *g, int a, int b)
{
    // Whole records move, line pointers included, so after an exchange they still address the slot
    // each node came from. read_genotype therefore calls set_genotype_arg_ptrs after its
    // exchanges.
    node t = g->nodes[a];
    g->nodes[a] = g->nodes[b];
    g->nodes[b] = t;
    // Only function nodes carry argument links. Each exchange costs one full pass; exchanging 2
    // and 5 turns arg_index {5,3} into {2,3}.
    for (int k = 0; k < g->node_count; k++) {
        node *q = &g->nodes[k];
        if (q->kind != NODE_FUNCTION)
            continue;
        for (int j = 0; j < q->arg_number; j++) {
            if (q->arg_index[j] == a)
                q->arg_index[j] = int16_t(b);
            else if (q->arg_index[j] == b)
                q->arg_index[j] = int16_t(a);
        }
    }
}

}  // namespace

// Null stays null. Otherwise the copy includes the terminator and is allocated through
// alloc_or_abort, so no null check follows. free_genotype releases node names with std::free.
char *copy_text(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char *c = static_cast<char *>(alloc_or_abort(n));
    std::memcpy(c, s, n);
    return c;
}

// ---- numbers ------------------------------------------------------------------------------

bool parse_definition_number(const char *t, double *value)
{
    // Skips the same whitespace characters that isspace accepts in the C locale.
    const char *p = t;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    } else if (*p == '+') {
        p++;
    }
    // The integer part accumulates in the double, while fraction digits are added with a float
    // scale. For "12.5": v reaches 12, the point is seen, scale becomes 0.1 and v becomes 12.5.
    // Digits on either side count, so ".5" parses but "." does not.
    double v = 0.0;
    float scale = 1.0f;
    bool point = false;
    int digits = 0;
    for (;; p++) {
        if (*p >= '0' && *p <= '9') {
            int d = *p - '0';
            if (point) {
                scale *= 0.1f;
                v += float(d) * scale;
            } else {
                v = 10.0 * v + d;
            }
            digits++;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A sign with no digits, or text such as "e5", fails here. Characters after the number are
    // never checked, so "3abc" parses as 3.
    if (digits == 0)
        return false;
    // "1.5e3" gives 1500. "2e" and "2e+" leave the exponent 0 and v unchanged. A huge exponent can
    // make v infinite or 0, and fixed_from_number saturates the infinite case.
    if (*p == 'e' || *p == 'E') {
        // The rest of the token as a decimal integer; anything else counts as 0.
        const char *q = p + 1;
        bool eneg = false;
        if (*q == '-' || *q == '+') {
            eneg = *q == '-';
            q++;
        }
        long e = 0;
        while (*q >= '0' && *q <= '9') {
            if (e < 100000)
                e = e * 10 + (*q - '0');
            q++;
        }
        if (eneg)
            e = -e;
        if (e != 0)
            v *= std::pow(10.0, double(e));
    }
    *value = negative ? -v : v;
    return true;
}

// Scales by 4096, leaving 12 fractional bits, and rounds half away from zero by adding 0.5 toward
// the sign before truncation. 0.5 gives 2048.5, then 2048; -1.25 gives -5120.5, then -5120. NaN
// gives 0, and out-of-range values (infinities too) saturate.
int32_t fixed_from_number(double v)
{
    double f = v * 4096.0;
    f = f < 0 ? f - 0.5 : f + 0.5;
    if (std::isnan(f))
        return 0;
    if (f >= 2147483647.0)
        return INT32_MAX;
    if (f <= -2147483648.0)
        return INT32_MIN;
    return int32_t(f);   // truncation toward zero
}

// Inherits the parser's prefix rule, so "3d" and "-.5x" count as numbers. This is what stops names
// starting with a digit from being assigned.
bool looks_like_number(const char *token)
{
    double v;
    return parse_definition_number(token, &v);
}

// True only for a one-character token that is one of the six delimiters; "((" and the empty token
// give false.
bool is_delimiter_token(const char *t)
{
    return t[0] && !t[1] &&
           (t[0] == '"' || t[0] == '(' || t[0] == ')' || t[0] == '=' || t[0] == '[' || t[0] == ']');
}

// Stops at the first non-digit, so "2x" gives 2. A lone sign fails. Digits are dropped once v
// reaches 100000000, so "1234567890" yields 123456789. plus may be null and reports only a leading
// '+'.
bool parse_leading_integer(const char *t, long *value, bool *plus)
{
    const char *p = t;
    bool neg = *p == '-';
    if (plus)
        *plus = *p == '+';
    if (*p == '-' || *p == '+')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (v < 100000000L)
            v = v * 10 + (*p - '0');
    *value = neg ? -v : v;
    return true;
}

// ---- node array ---------------------------------------------------------------------------

void set_genotype_arg_ptrs(genotype *g)
{
    // First pass points every line back at its own constant values, undoing any links. The second
    // pass binds argument pointers. Index 0 means "no argument", since node 0 is the root.
    // Out-of-range indexes leave the old pointers untouched. The node array holds raw pointers
    // into itself, so this must run after any reallocation or reordering.
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        for (int c = 0; c < 4; c++)
            n->line[c] = &n->constant_val[c];
    }
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        // An argument count outside 0..NODE_MAX_ARGS means the record was never set up, and the
        // reading is aborted instead of binding garbage.
        if (n->arg_number > NODE_MAX_ARGS || n->arg_number < 0) {
            report_message(MSG_ERROR, "node %d, set_genotype_arg_ptrs: uncleared node", i);
            raise_abort(ABORT_USAGE);
        }
        for (int j = 0; j < NODE_MAX_ARGS; j++) {
            int a = n->arg_index[j];
            if (a > 0 && a < g->node_count) {
                node *arg = &g->nodes[a];
                n->arg_nodes[j] = arg;
                n->arg_values[j] = arg->constant_val;
                n->arg_lines[j] = arg->line;
            } else if (a == 0) {
                n->arg_nodes[j] = nullptr;
                n->arg_values[j] = nullptr;
                n->arg_lines[j] = nullptr;
            }
        }
    }
}

// Returns -1 past the limit, 0 when there is room, and 1 after moving the array. On 1, every node
// pointer held by a caller is stale and must be fetched again.
int grow_genotype_nodes(genotype *g, int extra)
{
    // Checked before the spare room is looked at, so that the limit is the same whatever the
    // array's growth left spare.
    if (g->node_count + extra > MAX_GENOTYPE_NODES) {
        report_message(MSG_ERROR, "In %s: too many nodes (more than %d).", printable(g->name).c_str(),
                       MAX_GENOTYPE_NODES);
        return -1;
    }
    if (g->node_count + extra <= g->node_capacity)
        return 0;
    // Leaves 12 spare slots. With 12 nodes, capacity 12 and extra 3, the new capacity is 27.
    // zalloc_or_abort zeroes the slots beyond the copied ones.
    int capacity = g->node_count + extra + 12;
    node *nodes = static_cast<node *>(zalloc_or_abort(size_t(capacity), sizeof(node)));
    if (g->node_count > 0)
        std::memcpy(nodes, g->nodes, sizeof(node) * size_t(g->node_count));
    std::free(g->nodes);
    g->nodes = nodes;
    g->node_capacity = capacity;
    set_genotype_arg_ptrs(g);
    return 1;
}

// ---- freeing ------------------------------------------------------------------------------

void free_genotype(genotype *g)
{
    // Null is accepted. When copied_from is set, node names, group names, pages, the popup name
    // and form_mismatch are not freed here. Widgets, ROI rects, the node array and the param holds
    // are released either way.
    if (!g)
        return;
    std::free(g->widgets);
    g->widgets = nullptr;
    g->nwidgets = 0;
    if (!g->copied_from) {
        for (int i = 0; i < g->node_count && g->nodes; i++)
            std::free(g->nodes[i].node_name);
        for (int i = 0; i < g->ngroups && i < MAX_PARAM_GROUP_NUMBER; i++)
            std::free(g->param_groups[i].name);
        for (int i = 0; i < MAX_PARAM_PAGES; i++)
            std::free(g->pages[i]);
        std::free(g->effect_popup_name);
        std::free(g->form_mismatch);
    }
    for (int i = 0; i < g->nparams && i < MAX_GENOTYPE_PARAMS; i++) {
        param *p = g->params[i];
        if (!p)
            continue;
        // A record shared between effects is released by its last holder.
        if (--p->share_count <= 0)
            free_param(p);
    }
    for (int i = 0; i < g->node_count && g->nodes; i++)
        std::free(g->nodes[i].roi_rect);
    std::free(g->nodes);
    std::free(g);
}

// ---- modifiers ----------------------------------------------------------------------------

namespace {

// What follows a keyword: nothing, an input number 0 to 3, any single token, or the z mode word.
enum modifier_arg { MOD_NONE, MOD_NUMBER, MOD_TOKEN, MOD_Z };

// One keyword's row. bits is read only by the SET_FLAGS_* cases and ORed into the matching flag
// byte.
struct modifier_entry {
    const char *keyword;
    modifier_arg arg;
    int which;   // what it sets, below
    uint8_t bits;
};

enum {
    SET_RGBA_OK, SET_ALPHA_ONE, SET_WARP_CROP, SET_RGBA_OK_INPUT, SET_DEFAULT_NONE,
    SET_DEFAULT_SELF, SET_POPUP_NAME, SET_COPY_ALPHA_Z, SET_BACKGROUND, SET_MASK_INPUT, SET_Z,
    SET_FLAGS_A, SET_FLAGS_B, SET_FLAGS_C,
};

// Searched linearly, and the keywords are distinct. effect_select_with_yes_no also sets the radio
// bit, and mask_rgba also sets the mask_color bit.
const modifier_entry modifier_table[] = {
    {"rgba_ok", MOD_NONE, SET_RGBA_OK, 0},
    {"set_alpha_to_one", MOD_NONE, SET_ALPHA_ONE, 0},
    {"warp_crop", MOD_NONE, SET_WARP_CROP, 0},
    {"rgba_ok_for_input", MOD_NUMBER, SET_RGBA_OK_INPUT, 0},
    {"default_input_none", MOD_NUMBER, SET_DEFAULT_NONE, 0},
    {"default_input_self", MOD_NUMBER, SET_DEFAULT_SELF, 0},
    {"cache_alt_frames", MOD_NONE, SET_FLAGS_C, GFC_CACHE_ALT_FRAMES},
    {"effect_popup_name", MOD_TOKEN, SET_POPUP_NAME, 0},
    {"copy_alpha_z", MOD_NUMBER, SET_COPY_ALPHA_Z, 0},
    {"background_input", MOD_NUMBER, SET_BACKGROUND, 0},
    {"mask_input", MOD_NUMBER, SET_MASK_INPUT, 0},
    {"z", MOD_Z, SET_Z, 0},
    {"share_all", MOD_NONE, SET_FLAGS_A, GFA_SHARE_ALL},
    {"wont_make_colors_illegal", MOD_NONE, SET_FLAGS_A, GFA_WONT_MAKE_COLORS_ILLEGAL},
    {"renders_everywhere", MOD_NONE, SET_FLAGS_A, GFA_RENDERS_EVERYWHERE},
    {"luma_alpha_ok", MOD_NONE, SET_FLAGS_A, GFA_LUMA_ALPHA_OK},
    {"effect_select_with_radio", MOD_NONE, SET_FLAGS_B, GFB_SELECT_WITH_RADIO},
    {"effect_select_with_yes_no", MOD_NONE, SET_FLAGS_B, GFB_SELECT_WITH_RADIO | GFB_SELECT_WITH_YES_NO},
    {"mask_color", MOD_NONE, SET_FLAGS_B, GFB_MASK_COLOR},
    {"mask_rgba", MOD_NONE, SET_FLAGS_B, GFB_MASK_COLOR | GFB_MASK_RGBA},
    {"generates_color", MOD_NONE, SET_FLAGS_B, GFB_GENERATES_COLOR},
    {"generates_alpha", MOD_NONE, SET_FLAGS_B, GFB_GENERATES_ALPHA},
    {"source_alpha_affects_rgb", MOD_NONE, SET_FLAGS_B, GFB_SOURCE_ALPHA_AFFECTS_RGB},
    {"needs_bg_pixel", MOD_NONE, SET_FLAGS_B, GFB_NEEDS_BG_PIXEL},
    {"combines_2_inputs", MOD_NONE, SET_FLAGS_C, GFC_COMBINES_2_INPUTS},
    {"can_subtract_alpha", MOD_NONE, SET_FLAGS_C, GFC_CAN_SUBTRACT_ALPHA},
};

// Runs when the list closes. The luma_alpha check only warns, and the list still counts as read.
int modifier_list_end(genotype *g)
{
    if ((g->flags_a & GFA_LUMA_ALPHA_OK) && g->rgba_mode != RGBA_MODE_OK)
        report_message(MSG_ERROR, "\n*** Warning: %s has luma_alpha but not rgba_ok. \n", printable(g->name).c_str());
    return 0;
}

}  // namespace

// rgba_mode and z_mode are reset first, so they hold their defaults even when the form has no
// list. With no "(" the token is pushed back and 0 is returned. -1 means end of input or a bad
// number; 0 means the list closed.
int read_genotype_modifiers(genotype *g)
{
    char tok[READER_TOKEN_SIZE];
    g->rgba_mode = RGBA_MODE_DEFAULT;
    g->z_mode = 0;
    if (get_next_char(tok) < 0)
        return -1;
    if (!token_is(tok, "(")) {
        unread_token(tok);
        return 0;
    }
    for (;;) {
        if (get_next_char(tok) < 0)
            return -1;
        if (token_is(tok, ")"))
            return modifier_list_end(g);
        const modifier_entry *m = nullptr;
        for (const modifier_entry &e : modifier_table)
            if (token_is(tok, e.keyword)) {
                m = &e;
                break;
            }
        if (!m) {
            report_message(MSG_ERROR, "\n*** Warning: %s unknown genotype modifier: %s \n", printable(g->name).c_str(),
                           printable(tok).c_str());
            // An unknown keyword is skipped alone, so an argument following it is read as the next
            // keyword.
            continue;
        }
        char arg[READER_TOKEN_SIZE];
        long n = 0;
        if (m->arg != MOD_NONE) {
            // End of input where an argument is due. For z and mask_input this ends the list
            // normally; effect_popup_name reports it; every other case returns -1 silently.
            if (get_next_char(arg) < 0) {
                if (m->which == SET_POPUP_NAME) {
                    report_message(MSG_ERROR, "EOF while reading effect_popup_name");
                    return -1;
                }
                if (m->which == SET_Z || m->which == SET_MASK_INPUT)
                    return modifier_list_end(g);
                return -1;
            }
        }
        if (m->arg == MOD_NUMBER) {
            if (!parse_leading_integer(arg, &n)) {
                report_message(MSG_ERROR, "For %s non-number following %s: '%s'.", printable(g->name).c_str(),
                               m->keyword, printable(arg).c_str());
                return -1;
            }
            // Inputs are numbered 0 to 3: another number would set no input's bit, or name an
            // input that does not exist.
            if (n < 0 || n >= MAX_GENOTYPE_INPUTS) {
                report_message(MSG_ERROR, "For %s input number following %s out of range (0 to %d): '%s'.",
                               printable(g->name).c_str(), m->keyword, MAX_GENOTYPE_INPUTS - 1, printable(arg).c_str());
                return -1;
            }
        }
        switch (m->which) {
        case SET_RGBA_OK: g->rgba_mode = RGBA_MODE_OK; break;
        case SET_ALPHA_ONE: g->rgba_mode = RGBA_MODE_ALPHA_ONE; break;
        case SET_WARP_CROP: g->warp_crop = 1; break;
        // One bit per input: "rgba_ok_for_input 2" ORs in 1 << 2, which is 4.
        case SET_RGBA_OK_INPUT: g->rgba_ok_inputs |= uint8_t(1u << n); break;
        case SET_DEFAULT_NONE: g->default_none_inputs |= uint8_t(1u << n); break;
        case SET_DEFAULT_SELF: g->default_self_inputs |= uint8_t(1u << n); break;
        case SET_POPUP_NAME:
            std::free(g->effect_popup_name);
            g->effect_popup_name = copy_text(arg);
            break;
        // Sets background_input only. background_input below sets mask_input as well.
        case SET_COPY_ALPHA_Z: g->background_input = int8_t(n); break;
        case SET_BACKGROUND:
            g->background_input = int8_t(n);
            g->mask_input = uint8_t(n);
            break;
        case SET_MASK_INPUT: g->mask_input = uint8_t(n); break;
        // Only "process" and "min" change z_mode. Any other word warns and leaves z_mode at 0,
        // which read_genotype may later default.
        case SET_Z:
            if (token_is(arg, "process"))
                g->z_mode = 1;
            else if (token_is(arg, "min"))
                g->z_mode = 3;
            else
                report_message(MSG_ERROR, "\n*** Warning: %s unknown z mode: %s \n", printable(g->name).c_str(),
                               printable(arg).c_str());
            break;
        case SET_FLAGS_A: g->flags_a |= m->bits; break;
        case SET_FLAGS_B: g->flags_b |= m->bits; break;
        case SET_FLAGS_C: g->flags_c |= m->bits; break;
        }
    }
}

// ---- expressions --------------------------------------------------------------------------

int read_vector_literal(genotype *g, int i)
{
    char tok[READER_TOKEN_SIZE];
    // Entered after "[" has been read. p is null unless add_genotype_param was called for this
    // node beforehand, which happens only for named vectors.
    g->nodes[i].kind = NODE_CONSTANT;
    param *p = node_param(g, &g->nodes[i]);
    int n = 0;
    for (;;) {
        get_next_char(tok);
        node *nd = &g->nodes[i];
        // On "]" the element count becomes elnum, and a param's channel count and defaults are
        // taken from the values read. Three elements get a fourth of 4096, which is
        // fixed_from_number(1.0). Fewer repeat the last one: [1 2] becomes {4096, 8192, 8192,
        // 8192}.
        if (token_is(tok, "]")) {
            nd->elnum = int8_t(n);
            if (n == 0) {
                report_message(MSG_ERROR, "In %s: a vector has 0 elements.", printable(g->name).c_str());
                return -1;
            }
            if (p) {
                p->nchannels = uint8_t(n);
                p->host_param_count = uint8_t(n);
                for (int c = 0; c < 4; c++)
                    p->default_value[c] = p->value[c];
            }
            if (n == 3)
                nd->constant_val[3] = 4096;
            else if (n < 3)
                for (int c = n; c < 4; c++)
                    nd->constant_val[c] = nd->constant_val[n - 1];
            return 0;
        }
        // Checked only when the token is not "]", so four elements are accepted and a fifth is
        // refused.
        if (n == 4) {
            report_message(MSG_ERROR, "In %s: a vector has > %d elements.", printable(g->name).c_str(), 4);
            return -1;
        }
        double v;
        if (!parse_definition_number(tok, &v)) {
            report_message(MSG_ERROR, "In %s: non number '%s' in a vector, (use v2, v3, or v4 function).",
                           printable(g->name).c_str(), printable(tok).c_str());
            return -1;
        }
        // The param keeps the float value and the node keeps the fixed-point form of the same
        // number.
        if (p)
            p->value[n] = float(v);
        nd->constant_val[n] = fixed_from_number(v);
        n++;
    }
}

int read_function_call_node(genotype *g, int i)
{
    // Entered after "(" has been read. Returns 0 once the closing ")" is consumed, or -1 on an
    // unknown function, a wrong argument count or an error inside an argument.
    char name[READER_TOKEN_SIZE];
    char tok[READER_TOKEN_SIZE];
    get_next_char(name);
    fun_info *fun = find_fun_info(name);
    if (!fun) {
        report_message(MSG_ERROR, "In %s node %d: unknown function '%s'", printable(g->name).c_str(), i,
                       printable(name).c_str());
        return -1;
    }
    // The argument slots are reserved as one block before any argument is read, so nested calls
    // append after them. With node_count 5, "(f x 1)" read into node 3 places x at 5 and 1 at 6.
    int a = fun->arg_number;
    if (grow_genotype_nodes(g, a) < 0)
        return -1;
    int f = g->node_count;
    g->node_count += a;
    // These slots bypass append_node, so their line pointers are set here for the same reason.
    for (int j = 0; j < a; j++) {
        node *arg = &g->nodes[f + j];
        for (int c = 0; c < 4; c++)
            arg->line[c] = &arg->constant_val[c];
    }
    // Fetched only after grow_genotype_nodes, which may have moved the array.
    node *nd = &g->nodes[i];
    nd->kind = NODE_FUNCTION;
    // An unnamed call node is named "_" plus the function name, e.g. "_add".
    if (!nd->node_name) {
        std::string s = std::string("_") + name;
        nd->node_name = copy_text(s.c_str());
    }
    nd->fun_info = fun;
    nd->arg_number = int8_t(a);
    // counted_args leaves out a final argument that only carries a type, so set_constness_and_ifs
    // ignores it.
    nd->counted_args = int8_t((fun->fun_flags2 & FUN2_LAST_ARG_TYPE_ONLY) ? a - 1 : a);
    if (fun->fun_flags & FUN_OTHER_FRAMES)
        g->flags_a |= GFA_OTHER_FRAMES;
    if (fun->fun_flags & FUN_KEPT_IMAGES)
        g->flags_a |= GFA_KEPT_IMAGES;
    if (fun->fun_flags & FUN_TIME_VARYING)
        g->flags_a |= GFA_TIME_VARYING;
    for (int j = 0; j < a; j++) {
        // Indexed through g->nodes on every pass because reading an argument can append nodes and
        // move the array. A return of 1 means ")" came before all arguments were read.
        g->nodes[i].arg_index[j] = int16_t(f + j);
        int r = read_expression_node(g, f + j);
        if (r == 1) {
            report_message(MSG_ERROR, "In %s: %s has too few args: %d, needs %d.", printable(g->name).c_str(),
                           printable(name).c_str(), j, a);
            return -1;
        }
        if (r < 0)
            return -1;
    }
    // One more token must close the call. Anything else means more arguments than the function
    // takes.
    get_next_char(tok);
    if (!token_is(tok, ")")) {
        report_message(MSG_ERROR, "In %s: %s has too many args with '%s', needs %d.", printable(g->name).c_str(),
                       printable(name).c_str(), printable(tok).c_str(), a);
        return -1;
    }
    return 0;
}

int read_expression_node(genotype *g, int i)
{
    char tok[READER_TOKEN_SIZE];
    // Nodes read within one assignment all get the count of assignments completed before it.
    g->nodes[i].assign_order = int16_t(genotype_state.assignments_read);
    if (get_next_char(tok) < 0)
        return -1;
    // A ")" here is returned as 1, leaving callers to decide whether it ends a list or is a
    // missing expression.
    if (token_is(tok, ")"))
        return 1;
    if (token_is(tok, "]") || token_is(tok, "=")) {
        report_message(MSG_ERROR, "In %s: expected an expression but got '%s'.", printable(g->name).c_str(),
                       printable(tok).c_str());
        return -1;
    }
    if (token_is(tok, "dest")) {
        report_message(MSG_ERROR, "In %s: 'dest' can not be referenced.", printable(g->name).c_str());
        return -1;
    }
    if (token_is(tok, "("))
        return read_function_call_node(g, i);
    if (token_is(tok, "[")) {
        // Only a named vector, i.e. an assignment target, becomes a param. An unnamed vector used
        // as an argument does not.
        if (g->nodes[i].node_name && !add_genotype_param(g, i))
            return -1;
        return read_vector_literal(g, i);
    }
    double v;
    if (parse_definition_number(tok, &v)) {
        node *nd = &g->nodes[i];
        nd->kind = NODE_CONSTANT;
        nd->elnum = 1;
        // A named number becomes a one-element param whose four defaults all equal the value, and
        // param_value_to_node_value copies it into the node. constant_val[0] is written from v
        // afterwards in either case.
        if (nd->node_name) {
            param *p = add_genotype_param(g, i);
            if (!p)
                return -1;
            for (int c = 0; c < 4; c++)
                p->default_value[c] = float(v);
            param_value_to_node_value(p);
        }
        g->nodes[i].constant_val[0] = fixed_from_number(v);
        return 0;
    }
    // Declared input names are checked before the built-in variables, so an input declared as "x"
    // resolves to the input.
    int var = -1;
    for (int p = 0; p < MAX_GENOTYPE_INPUTS && var < 0; p++)
        if (g->input_names[p][0] && token_is(tok, g->input_names[p]))
            var = VAR_INPUT1 + p;
    for (int k = 0; k < MAX_EXPRESSION_VARS && var < 0; k++)
        if (token_is(tok, expression_var_names[k][0]) || token_is(tok, expression_var_names[k][1]))
            var = k;
    if (var >= 0) {
        node *nd = &g->nodes[i];
        nd->kind = NODE_VARIABLE;
        nd->var_index = int8_t(var);
        if (!nd->node_name)
            nd->node_name = copy_text(expression_var_names[var][0]);
        nd->elnum = int8_t(global_var_elnum(GVAR_X + var));
        // For inputs, any earlier node already fetching the same input turns this one into a
        // reference to it via snap_index.
        if (var >= VAR_INPUT1) {
            // Each input is fetched once: later mentions refer to the first.
            // Node 0 is left out: a reference to it would read as unset.
            for (int k = 1; k < g->node_count; k++)
                if (k != i && g->nodes[k].kind == NODE_VARIABLE && g->nodes[k].var_index == var) {
                    nd->kind = NODE_REFERENCE;
                    nd->var_index = 0;
                    nd->snap_index = int16_t(k);
                    break;
                }
        }
        return 0;
    }
    if (token_is(tok, "Output")) {
        node *nd = &g->nodes[i];
        nd->kind = NODE_OUTPUT;
        std::free(nd->node_name);
        nd->node_name = copy_text("Output");
        nd->elnum = int8_t(global_var_elnum(GVAR_OUTPUT));
        return 0;
    }
    // A name already present only records its index in snap_index. References are resolved later,
    // in read_genotype.
    int k = find_node_by_name(g, tok);
    if (k >= 0) {
        g->nodes[i].snap_index = int16_t(k);
        return 0;
    }
    // An unnamed node (a function argument) takes the unknown name itself. A later assignment of
    // that name finds this node through find_node_by_name and reads into it if it is still of kind
    // NODE_REFERENCE.
    if (!g->nodes[i].node_name) {
        g->nodes[i].node_name = copy_text(tok);
        return 0;
    }
    // A named node referring to a name not seen yet gets a new node carrying that name. In "a = b"
    // before b is assigned, b's node is appended and later filled by "b = ...".
    int n = append_node(g);
    if (n < 0)
        return -1;
    g->nodes[n].node_name = copy_text(tok);
    g->nodes[i].snap_index = int16_t(n);
    return 0;
}

// ---- assignments --------------------------------------------------------------------------

int goto_def(const char *name, genotype *g)
{
    // Finds the entry whose first word equals name; both must end at a space or terminator
    // together, so "blur" matches "blur 3 ..." but not "blurx". Reading resumes just after that
    // word, taken from the entry's offset in the table base plus the name length. Assignments are
    // read until ")" or an error, and the old position is restored in both cases.
    int position = get_reading_from_position();
    reading_from_info_record &r = reading_from_info;
    if (!r.all_defs_table) {
        report_message(MSG_ERROR, "goto_def: no all_defs_table! \n");
        // Nothing can be found: the assignment fails rather than reading on as if it had.
        return -1;
    }
    size_t len = std::strlen(name);
    const char *found = nullptr;
    for (int e = 0; e < r.all_defs_table_length && !found; e++) {
        const char *w = r.all_defs_table[e];
        size_t k = 0;
        for (;; k++) {
            bool name_end = name[k] == 0 || name[k] == ' ';
            bool word_end = w[k] == 0 || w[k] == ' ';
            if (name_end || word_end) {
                if (name_end && word_end)
                    found = w;
                break;
            }
            if (name[k] != w[k])
                break;
        }
    }
    if (!found) {
        report_message(MSG_ERROR, "Did not find reference to %s. \n", printable(name).c_str());
        return -1;
    }
    set_reading_from_position(int(found - r.all_defs_table_base) + int(len));
    int result;
    do {
        result = read_genotype_assignment(g);
    } while (result == 0);
    set_reading_from_position(position);
    return result < 0 ? -1 : 0;
}

int read_genotype_assignment(genotype *g)
{
    char name[READER_TOKEN_SIZE];
    char tok[READER_TOKEN_SIZE];
    if (get_next_char(name) < 0) {
        report_message(MSG_ERROR, "Eof reading genotype assignment.");
        return -1;
    }
    if (token_is(name, ")"))
        return 1;
    if (token_is(name, "#ref")) {
        if (get_next_char(tok) < 0)
            return -1;
        return goto_def(tok, g);
    }
    if (is_delimiter_token(name)) {
        report_message(MSG_ERROR, "In %s: expected variable name or ')' but got %s.", printable(g->name).c_str(),
                       printable(name).c_str());
        return -1;
    }
    if (get_next_char(tok) < 0) {
        report_message(MSG_ERROR, "In %s: expected '%s =' but got eof.", printable(g->name).c_str(),
                       printable(name).c_str());
        return -1;
    }
    if (!token_is(tok, "=")) {
        report_message(MSG_ERROR, "In %s: expected '%s =' but got '%s %s'.", printable(g->name).c_str(),
                       printable(name).c_str(), printable(name).c_str(), printable(tok).c_str());
        return -1;
    }
    // Input names, built-in variable names in either spelling, and anything that parses as a
    // number may not be targets.
    bool refused = false;
    for (int p = 0; p < MAX_GENOTYPE_INPUTS; p++)
        if (g->input_names[p][0] && token_is(name, g->input_names[p]))
            refused = true;
    for (int k = 0; k < MAX_EXPRESSION_VARS; k++)
        if (token_is(name, expression_var_names[k][0]) || token_is(name, expression_var_names[k][1]))
            refused = true;
    if (refused || looks_like_number(name)) {
        report_message(MSG_ERROR, "In %s: '%s' should not be assigned.", printable(g->name).c_str(),
                       printable(name).c_str());
        return -1;
    }
    int k = find_node_by_name(g, name);
    // An existing reference node is the placeholder from an earlier mention and is filled in
    // place. Any other kind means a second assignment.
    if (k >= 0 && g->nodes[k].kind != NODE_REFERENCE) {
        report_message(MSG_ERROR, "In %s: '%s' is assigned more than once (type %d).", printable(g->name).c_str(),
                       printable(name).c_str(), g->nodes[k].kind);
        return -1;
    }
    if (k < 0) {
        k = append_node(g);
        if (k < 0)
            return -1;
        g->nodes[k].node_name = copy_text(name);
    }
    int r = read_expression_node(g, k);
    if (r == 1) {
        report_message(MSG_ERROR, "In %s: expected an expression after '%s =' but got ')'.", printable(g->name).c_str(),
                       printable(name).c_str());
        return -1;
    }
    if (r < 0)
        return -1;
    // Raised only after the expression is read, so its nodes carry the index of this assignment as
    // assign_order.
    genotype_state.assignments_read++;
    if (maybe_read_param_info_for_node_i(g, k) != 0)
        return -1;
    return 0;
}

// ---- read_genotype ------------------------------------------------------------------------

namespace {

// The input list after the name.
void read_input_names(genotype *g)
{
    char tok[READER_TOKEN_SIZE];
    // Without "(" the token is pushed back and input_count stays at the zeroed 0. End of input
    // inside the list also leaves 0.
    if (get_next_char(tok) < 0)
        return;
    if (!token_is(tok, "(")) {
        unread_token(tok);
        return;
    }
    int count = 0;
    for (;;) {
        if (get_next_char(tok) < 0) {
            g->input_count = 0;
            return;
        }
        if (token_is(tok, ")"))
            break;
        // A too-long name is still counted, so its slot stays empty and the name lookups skip it.
        if (std::strlen(tok) > size_t(MAX_INPUT_NAME_LEN)) {
            report_message(MSG_ERROR, "%s, input name %s is too long. \n", printable(g->name).c_str(),
                           printable(tok).c_str());
        } else if (count < MAX_GENOTYPE_INPUTS) {
            std::strcpy(g->input_names[count], tok);
            // "Background" is recognised in any position except the first.
            if (count > 0 && token_is(tok, "Background"))
                g->background_input = int8_t(count);
        }
        count++;
    }
    if (count > MAX_GENOTYPE_INPUTS) {
        report_message(MSG_ERROR, "*** %s warning: too many input names.\n", printable(g->name).c_str());
        count = MAX_GENOTYPE_INPUTS;   // only four are stored
    }
    g->input_count = int8_t(count);
}

// The invalid-combination report of one node.
void report_invalid_combo(const genotype *g, const char *effect_name, const node *n)
{
    // Builds one line such as "mix arg elnums: a has 3, b has 1.", using "?" where an argument has
    // no name. Each piece is cut to the 160-byte buffer.
    const fun_info *fun = n->fun_info;
    std::string s = std::string(fun->name) + " arg elnums: ";
    for (int j = 0; j < n->arg_number; j++) {
        const node *a = &g->nodes[n->arg_index[j]];
        const char *an = fun->arg_names[j] ? fun->arg_names[j] : "?";
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s has %d%s", an, a->elnum, j + 1 < n->arg_number ? ", " : "");
        s += buf;
    }
    s += ".\n";
    report_message(MSG_ERROR, "%s", s.c_str());
    report_message(MSG_ERROR, "In %s: %s has an invalid combo of arg types.", printable(effect_name).c_str(),
                   printable(n->node_name).c_str());
}

bool choose_combinations(genotype *g, const char *effect_name)
{
    // Walks backwards: after order_nodes every argument stands after its function, so argument
    // elnums are known before their users are examined. The first combo code whose per-argument
    // elnums all match wins and gives the result elnum.
    for (int i = g->node_count - 1; i >= 0; i--) {
        node *n = &g->nodes[i];
        if (n->kind != NODE_FUNCTION)
            continue;
        const fun_info *fun = n->fun_info;
        int match = -1;
        for (int k = 0; k < fun->combo_count && match < 0; k++) {
            uint32_t code = fun->combo_codes[k];
            bool ok = true;
            for (int j = 0; j < n->arg_number && ok; j++)
                ok = combo_arg_elnum(code, j) == g->nodes[n->arg_index[j]].elnum;
            if (ok)
                match = k;
        }
        if (match < 0) {
            report_invalid_combo(g, effect_name, n);
            return false;
        }
        n->elnum = int8_t(combo_result_elnum(fun->combo_codes[match]));
        // A plain function evaluates its combo function directly. For an image function the combo
        // function is stored as image_fun, and eval_fun becomes a line fetcher chosen by
        // render_env.engine_step.
        if (!fun->is_image_fun) {
            n->eval_fun = fun->combo_funs[match];
            n->combo_fun = fun->combo_funs[match];
            n->image_fun = nullptr;
        } else {
            n->image_fun = fun->combo_funs[match];
            n->eval_fun = render_env.engine_step == 1 ? fetch_image_node_line
                                                      : fetch_image_node_line_strided;
        }
    }
    return true;
}

bool arg_constant(const genotype *g, const node *n, int j)
{
    // The argument's flag must already be set, which the reverse walk in set_constness_and_ifs
    // ensures.
    return (g->nodes[n->arg_index[j]].node_flags & NODE_CONSTANT_P) != 0;
}

void set_constness_and_ifs(genotype *g)
{
    int if_count = 0;
    // Reverse order settles arguments first. Constants and Output are constant and variables never
    // are. A function is constant when it lacks FUN_NEVER_CONSTANT and all counted arguments are
    // constant. Other kinds keep their flags.
    for (int i = g->node_count - 1; i >= 0; i--) {
        node *n = &g->nodes[i];
        switch (n->kind) {
        case NODE_CONSTANT:
        case NODE_OUTPUT:
            n->node_flags |= NODE_CONSTANT_P;
            break;
        case NODE_VARIABLE:
            n->node_flags &= uint8_t(~NODE_CONSTANT_P);
            break;
        case NODE_FUNCTION: {
            bool c = !(n->fun_info->fun_flags & FUN_NEVER_CONSTANT);
            for (int j = 0; j < n->counted_args && c; j++)
                c = arg_constant(g, n, j);
            if (c)
                n->node_flags |= NODE_CONSTANT_P;
            else
                n->node_flags &= uint8_t(~NODE_CONSTANT_P);
            break;
        }
        default:
            break;
        }
        if (n->node_flags & NODE_CONSTANT_P)
            n->node_flags |= NODE_CONSTANT_READ1 | NODE_CONSTANT_READ2;
        else
            n->node_flags &= uint8_t(~(NODE_CONSTANT_READ1 | NODE_CONSTANT_READ2));
        if (n->kind != NODE_FUNCTION)
            continue;
        n->if_kind = -1;
        const char *fname = n->fun_info->name;
        // Only non-constant functions whose names begin with "if" are considered. if+ needs a
        // constant first argument; if> and if_eq need constant first and second arguments.
        if ((n->node_flags & NODE_CONSTANT_P) || std::strncmp(fname, "if", 2) != 0)
            continue;
        if (token_is(fname, "if+") && n->arg_number >= 1 && arg_constant(g, n, 0))
            n->if_kind = 2;
        else if ((token_is(fname, "if>") || token_is(fname, "if_eq")) && n->arg_number >= 2 &&
                 arg_constant(g, n, 0) && arg_constant(g, n, 1))
            n->if_kind = 3;
        if (n->if_kind < 0)
            continue;
        // Numbered in reverse node order: with qualifying ifs at nodes 4 and 9, node 9 gets index
        // 0 and node 4 gets 1. Beyond MAX_IF_NODES a node is warned about and left with if_kind
        // -1.
        if_count++;
        if (if_count > MAX_IF_NODES) {
            report_message(MSG_WARNING, "%s has %d 'if' funs, expected < %d. \n", printable(g->name).c_str(), if_count,
                           MAX_IF_NODES);
            n->if_kind = -1;
            continue;
        }
        n->if_index = uint8_t(if_count - 1);
    }
}

// Passes of exchanges until every function node stands before its arguments. The work is
// bounded (each exchange renumbers the whole array), so no array can keep it going for ever.
bool order_nodes(genotype *g)
{
    // With 99 nodes the budget is 2,000,000 exchanges. Each exchange swaps a function with its
    // lowest-indexed argument; for a function at 5 with args {2,7} it moves to 2 and the argument
    // to 5. Passes repeat until one makes no exchange; a cyclic array uses up the budget.
    long budget = 200000000L / (g->node_count + 1);
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 0; i < g->node_count; i++) {
            node *n = &g->nodes[i];
            if (n->kind != NODE_FUNCTION)
                continue;
            // The start value exceeds any node index, so a function with no arguments is never
            // moved.
            int m = 10000;
            for (int j = 0; j < n->arg_number; j++)
                if (n->arg_index[j] < m)
                    m = n->arg_index[j];
            if (m >= i)
                continue;
            if (--budget < 0) {
                report_message(MSG_ERROR, "In %s: the nodes can not be ordered.", printable(g->name).c_str());
                return false;
            }
            exchange_nodes(g, i, m);
            changed = true;
        }
    }
    return true;
}

bool own_args_depend_on_input(const genotype *g, bool *any_own)
{
    // any_own is only ever set to true, so the caller must start it at false.
    bool dep = false;
    for (int i = 0; i < g->node_count; i++) {
        const node *n = &g->nodes[i];
        if (n->kind != NODE_FUNCTION || !(n->fun_info->fun_flags & FUN_OWN_ARGUMENTS))
            continue;
        *any_own = true;
        if (depends_on_input(n))
            dep = true;
    }
    return dep;
}

}  // namespace

genotype *read_genotype(const char *effect_name)
{
    if (!tables_and_globals_done()) {
        report_message(MSG_ERROR, "read_genotype: need to set_tables_and_globals.");
        return nullptr;
    }
    // From here on, every early return frees the genotype through the holder.
    genotype_holder holder{static_cast<genotype *>(zalloc_or_abort(1, sizeof(genotype)))};
    genotype *g = holder.g;
    // Names are cut to MAX_GENOTYPE_NAME_LEN and underscores become spaces, so "soft_glow" is
    // stored as "soft glow".
    size_t len = std::strlen(effect_name);
    if (len > size_t(MAX_GENOTYPE_NAME_LEN))
        len = MAX_GENOTYPE_NAME_LEN;
    for (size_t k = 0; k < len; k++)
        g->name[k] = effect_name[k] == '_' ? ' ' : effect_name[k];
    // Node 0, named "dest", is the root that every later stage starts from.
    g->nodes = static_cast<node *>(zalloc_or_abort(12, sizeof(node)));
    g->node_capacity = 12;
    g->node_count = 1;
    g->nodes[0].node_name = copy_text("dest");
    set_genotype_arg_ptrs(g);
    // Cleared so that a param group left open by an earlier reading cannot attach to this
    // genotype.
    clear_param_group_state();
    genotype_state.assignments_read = 0;

    // Same order as the form: inputs, then modifiers, then assignments until ")".
    read_input_names(g);
    read_genotype_modifiers(g);

    int r;
    do {
        r = read_genotype_assignment(g);
    } while (r == 0);
    if (r < 0)
        return nullptr;

    if (param_group *open = genotype_state.current_param_group) {
        report_message(MSG_ERROR, "Unclosed param group %s (index %d) in %s\n", printable(open->name).c_str(),
                       open->index, printable(g->name).c_str());
        clear_param_group_state();
        return nullptr;
    }
    // A reference still at snap_index 0 is a name that was mentioned but never assigned.
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        if (n->kind == NODE_REFERENCE && n->snap_index == 0) {
            report_message(MSG_ERROR, "In %s: the variable '%s' is not assigned.", printable(effect_name).c_str(),
                           printable(n->node_name).c_str());
            return nullptr;
        }
    }
    // Every other node points to itself, so afterwards snap_index 0 belongs only to node 0.
    for (int i = 0; i < g->node_count; i++)
        if (g->nodes[i].snap_index == 0)
            g->nodes[i].snap_index = int16_t(i);

    // Resolve from the root.
    node *root = &g->nodes[0];
    // Marking the root while resolving detects a cycle back to it. A resolved root is exchanged
    // into slot 0 so the root stays at index 0. For a function root, each argument is replaced by
    // its resolved index.
    if (root->kind == NODE_REFERENCE) {
        root->walk_mark = 1;
        int res = snap_node_tree_references(g, root->snap_index);
        g->nodes[0].walk_mark = 0;
        if (res < 0) {
            report_message(MSG_ERROR, "In %s: cyclic variable references!", printable(g->name).c_str());
            return nullptr;
        }
        if (res > 0)
            exchange_nodes(g, 0, res);
    } else if (root->kind == NODE_FUNCTION) {
        root->walk_mark = 1;
        for (int j = 0; j < root->arg_number; j++) {
            int res = snap_node_tree_references(g, g->nodes[0].arg_index[j]);
            if (res < 0) {
                report_message(MSG_ERROR, "In %s: cyclic variable references!", printable(g->name).c_str());
                return nullptr;
            }
            g->nodes[0].arg_index[j] = int16_t(res);
        }
        g->nodes[0].walk_mark = 0;
    }

    // Nodes not reachable from the root are dropped, with a warning for named non-reference ones.
    // A node whose param has MODE_IGNORE is kept in place without a warning.
    clear_walk_marks(g);
    mark_node_reachable(g, 0);
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        if (n->walk_mark)
            continue;
        param *p = node_param(g, n);
        if (p && (p->mode_flags & MODE_IGNORE))
            continue;
        if (n->node_name && n->kind != NODE_REFERENCE) {
            size_t nl = std::strlen(n->node_name);
            if (nl > 100)
                report_message(MSG_ERROR, "*** Warning: in %s, node_name len= %ld! is not referenced.",
                               printable(g->name).c_str(), long(nl));
            else
                report_message(MSG_ERROR, "*** Warning: in %s, '%s' is not referenced.", printable(g->name).c_str(),
                               printable(n->node_name).c_str());
        }
        std::free(n->node_name);
        // A zeroed record has no arguments and 0 links, so order_nodes and the pointer binding
        // pass over it.
        std::memset(n, 0, sizeof(node));
    }
    // A dropped node may have been an unused argument slot of a kept node: nothing refers to it.
    if (!order_nodes(g))
        return nullptr;
    set_genotype_arg_ptrs(g);

    // With no inputs, modes that the modifiers left unset receive these defaults.
    if (g->input_count == 0) {
        if (g->rgba_mode == RGBA_MODE_DEFAULT)
            g->rgba_mode = RGBA_MODE_ALPHA_ONE;
        if (g->z_mode == 0)
            g->z_mode = 2;
    }
    if (!choose_combinations(g, effect_name))
        return nullptr;

    for (int p = 0; p < g->input_count && p < MAX_GENOTYPE_INPUTS; p++)
        g->input_elnums[p] = uint8_t(global_var_elnum(GVAR_INPUT_0 + p));
    g->output_elnum = uint8_t(global_var_elnum(GVAR_OUTPUT));
    set_constness_and_ifs(g);

    if (genotype_state.node_caching)
        mark_changed_nodes(g, 1);
    // Only non-constant image functions get image counts here. A count above MAX_NODE_IMAGE_COUNT
    // aborts the whole reading.
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        n->image_count = 0;
        if (n->kind != NODE_FUNCTION || (n->node_flags & NODE_CONSTANT_P) || !n->fun_info->is_image_fun)
            continue;
        int c = fun_image_count(n->fun_info, n->elnum);
        if (c > MAX_NODE_IMAGE_COUNT) {
            report_message(MSG_ERROR, "%s has image_count %d > MAX_NODE_IMAGE_COUNT %d",
                           printable(n->node_name).c_str(), c, MAX_NODE_IMAGE_COUNT);
            raise_abort(ABORT_USAGE);
        }
        n->image_count = int8_t(c);
    }
    count_node_references(g);
    // A non-constant, non-image function used by two or more nodes gets an image count equal to
    // its elnum, so place_genotype_image_slots gives it slots too.
    for (int i = 0; i < g->node_count; i++) {
        node *n = &g->nodes[i];
        if (n->kind == NODE_FUNCTION && !(n->node_flags & NODE_CONSTANT_P) && n->image_count == 0 &&
            n->ref_count >= 2)
            n->image_count = n->elnum;
    }
    // place_genotype_image_slots is entered with all walk marks cleared.
    clear_walk_marks(g);
    if (!place_genotype_image_slots(g))
        return nullptr;

    // Every node starts live before mark_live_nodes runs from the root.
    for (int i = 0; i < g->node_count; i++)
        g->nodes[i].node_flags |= NODE_LIVE;
    mark_live_nodes(&g->nodes[0], 1);

    bool any_own = false;
    if (own_args_depend_on_input(g, &any_own))
        g->flags_c |= GFC_INPUT_DEPENDENT_OWN_ARGS;
    if (any_own)
        g->flags_a |= GFA_OWN_ARGUMENTS;

    // The current genotype is set only once the reading cannot fail any more, so a failed
    // reading leaves no pointer to a freed genotype behind.
    if (Globals *gl = current_globals()) {
        gl->effect_genotype = g;
        // A negative total means none has been recorded yet; only the first genotype to finish
        // sets the total and the input count.
        if (gl->temp_image_total < 0) {
            gl->temp_image_total = int16_t(g->image_slots + g->shared_image_slots);
            gl->temp_image_inputs = int16_t(g->input_count);
        }
    }
    return holder.release();
}

// ---- forms --------------------------------------------------------------------------------

bool find_next_form(char *name)
{
    // Scans tokens until "(" is followed by def_effect or define, then copies the next token into
    // name. Other forms are skipped token by token, contents included. Returns false at end of
    // input.
    char tok[READER_TOKEN_SIZE];
    for (;;) {
        if (get_next_char(tok) < 0)
            return false;
        if (!token_is(tok, "("))
            continue;
        if (get_next_char(tok) < 0)
            return false;
        if (!token_is(tok, "def_effect") && !token_is(tok, "define"))
            continue;
        return get_next_char(name) >= 0;
    }
}

void load_effects_from_strings()
{
    // Each definition string is read with its own reader_source_guard, scoped to that string. A
    // missing string or a failed reading aborts, so every stored genotype is non-null.
    Globals *gl = current_globals();
    if (!gl || gl->n_effects <= 0) {
        report_message(MSG_ERROR, "load_effects_from_strings: Globals->n_effects <= 0.");
        return;
    }
    ensure_tables_and_globals();
    read_config_file();
    // Counts above MAX_EFFECTS_PER_PLUGIN are cut to it, and later definitions are ignored.
    int n = gl->n_effects < int(MAX_EFFECTS_PER_PLUGIN) ? int(gl->n_effects) : int(MAX_EFFECTS_PER_PLUGIN);
    for (int j = 0; j < n; j++) {
        genotype *g = nullptr;
        const char *text = gl->def_strings[j];
        if (!text) {
            report_message(MSG_ERROR, "load_effects_from_strings: definition %d is missing.", j);
        } else {
            reader_source_guard guard;
            open_reading_from_string(text);
            char name[READER_TOKEN_SIZE];
            if (!find_next_form(name))
                report_message(MSG_ERROR, "Eof reading genotype define from string.");
            else
                g = read_genotype(name);
        }
        if (!g) {
            report_message(MSG_ERROR, "Failed loading effect from string.");
            raise_abort(ABORT_USAGE);
        }
        gl->genotypes[j] = g;
    }
    // n is at least 1 here and every loaded genotype is non-null, so the first genotype exists.
    // Its mask bits and combines_2_inputs bit are copied to all others so every effect agrees on
    // them.
    genotype *first = gl->genotypes[0];
    for (int j = 1; j < n; j++) {
        genotype *g = gl->genotypes[j];
        g->flags_b = uint8_t((g->flags_b & ~(GFB_MASK_COLOR | GFB_MASK_RGBA)) |
                             (first->flags_b & (GFB_MASK_COLOR | GFB_MASK_RGBA)));
        g->flags_c = uint8_t((g->flags_c & ~GFC_COMBINES_2_INPUTS) | (first->flags_c & GFC_COMBINES_2_INPUTS));
    }
    gl->effect_genotype = first;
    gl->selected_effect = -1;
}
