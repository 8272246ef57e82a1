// Parameters and their param-info lists: the param record, the keywords of a list, pages,
// columns and groups, screen modes and the current value from the defined value.

#include "genotype/params.h"
#include "genotype/definition_reader.h"
#include "genotype/genotype_state.h"
#include "runtime/reader.h"
#include "genotype/widget_enable.h"
#include "platform/printable.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// starts is a prefix test, so every keyword sharing a prefix, such as "angle_no_dial" under
// "angle", reaches the same branch unless an earlier branch takes it.
bool is(const char *t, const char *s) { return std::strcmp(t, s) == 0; }
bool starts(const char *t, const char *s) { return std::strncmp(t, s, std::strlen(s)) == 0; }
bool has(const char *t, const char *s) { return std::strstr(t, s) != nullptr; }

// The same six characters that isspace accepts in the C locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number of a param-info list.
bool parse_info_number(const char *t, float *out)
{
    // Takes an optional sign, digits with at most one point, and an optional exponent clamped to
    // ±400, applied by repeated multiply or divide. Text after the number is ignored. Example:
    // "-1.5e2x" gives -150. "." alone has no digits and fails. "1e999" becomes infinity when
    // narrowed to float.
    const char *p = t;
    while (is_blank(*p))
        p++;
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        p++;
    }
    // A sign followed by nothing or by a blank fails.
    if (*p == 0 || is_blank(*p))
        return false;
    double v = 0.0, w = 1.0;
    bool point = false;
    int digits = 0;
    for (;; p++) {
        if (*p >= '0' && *p <= '9') {
            if (point) {
                w *= 0.1;
                v += (*p - '0') * w;
            } else {
                v = v * 10.0 + (*p - '0');
            }
            digits++;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        long e = std::strtol(p + 1, nullptr, 10);
        if (e > 400)
            e = 400;
        if (e < -400)
            e = -400;
        for (; e > 0; e--)
            v *= 10.0;
        for (; e < 0; e++)
            v /= 10.0;
    }
    *out = float(neg ? -v : v);
    return true;
}

int screen_mode(const param *p) { return p->mode_flags & MODE_SCREEN_MASK; }

const char *node_name_or_empty(const genotype *g, int i)
{
    const char *n = g->nodes[i].node_name;
    return n ? n : "";
}

// One state name after "popup".
void add_state_name(genotype *g, param *p, const char *text)
{
    // Each name is copied once per channel, with underscores turned into spaces, and stored
    // state-major at s*n+c. The next row must end within the first 32 entries; with one channel
    // that allows 32 names. max_bound becomes the newest state's index, so values range over 0..s.
    int n = p->nchannels;
    int s = p->nstate_names;
    if (n * s + n > 31) {
        report_message(MSG_ERROR, "%s %s state_name overflow: %s.", printable(g->name).c_str(),
                       printable(p->name).c_str(), printable(text).c_str());
        return;
    }
    for (int c = 0; c < n; c++) {
        if (n == 4)
            report_message(MSG_WARNING, "set_elnum_name: bad vars e %d  elnum %d \n", c, 4);
        char *copy = copy_text(text);
        for (char *q = copy; *q; q++)
            if (*q == '_')
                *q = ' ';
        // Frees any name already at that entry before storing the copy.
        std::free(p->state_names[s * n + c]);
        p->state_names[s * n + c] = copy;
    }
    p->max_bound = float(s);
    p->step = 0.01f;
    p->nstate_names = int8_t(s + 1);
}

// Channel by channel, each followed by an empty slot.
void regroup_state_names(param *p)
{
    // Reorders the names from state-major to channel-major, with a null after each channel's list.
    // Example: n=2, s=3: [a0,a1,b0,b1,c0,c1] becomes [a0,b0,c0,null,a1,b1,c1,null]. Names that no
    // longer fit are freed rather than kept.
    int n = p->nchannels;
    int s = p->nstate_names;
    char *old[MAX_STATE_NAMES];
    std::memcpy(old, p->state_names, sizeof old);
    std::memset(p->state_names, 0, sizeof p->state_names);
    // Too many names are reported, but regrouping goes on and drops the entries past the end.
    int needed = n * (s + 1);
    if (needed > MAX_STATE_NAMES)
        report_message(MSG_ERROR, "%s: Too many state names (%d, should be <%d)", printable(p->name).c_str(), needed,
                       MAX_STATE_NAMES);
    int k = 0;
    for (int c = 0; c < n; c++) {
        for (int i = 0; i < s; i++) {
            int from = i * n + c;
            char *name = from < MAX_STATE_NAMES ? old[from] : nullptr;
            if (from < MAX_STATE_NAMES)
                old[from] = nullptr;
            if (k < MAX_STATE_NAMES)
                p->state_names[k++] = name;
            else
                std::free(name);
        }
        if (k < MAX_STATE_NAMES)
            p->state_names[k++] = nullptr;
    }
    for (char *left : old)
        std::free(left);
}

void finish_param(genotype *g, param *p)
{
    // Slider ends are pulled inside the bounds, but bounds are never widened here.
    if (p->min_bound > p->slider_min)
        p->slider_min = p->min_bound;
    if (p->max_bound < p->slider_max)
        p->slider_max = p->max_bound;
    // A parameter read before any page belongs to page 0, and a first page is created implicitly.
    if (g->npages < 1)
        g->npages = 1;
    p->page = uint8_t(g->npages - 1);
    if (p->ptype == PTYPE_POPUP)
        regroup_state_names(p);
    if (screen_mode(p) == SCREEN_NORMALIZE_SCALE && p->nchannels >= 2 && p->min_bound >= 0)
        report_message(MSG_WARNING, "%s.%s is normalize_scale but has min %g >=0", printable(g->name).c_str(),
                       printable(p->name).c_str(), double(p->min_bound));
    if (screen_mode(p) == SCREEN_NONE) {
        // Unset slider ends are taken as ±5000 steps for this check. Example: step 0.001 gives a
        // range of -5 to 5.
        float lo = p->slider_min == -PARAM_UNSET ? -5000.0f * p->step : p->slider_min;
        float hi = p->slider_max == PARAM_UNSET ? 5000.0f * p->step : p->slider_max;
        for (int c = 0; c < p->nchannels && c < 4; c++) {
            float v = p->default_value[c];
            if (v > hi || v < lo)
                print_printable(stdout, "***** %s  Warning: default_value[%d] %g is outside slider range %g - %g.\n",
                                printable(p->name).c_str(), c, double(v), double(lo), double(hi));
        }
    }
}

// Reads one token; returns -1 on a read failure or a bad number. The message receives the genotype
// name and the token.
int read_info_number(genotype *g, float *out, const char *message)
{
    char tok[READER_TOKEN_SIZE];
    if (get_next_char(tok) < 0)
        return -1;
    if (!parse_info_number(tok, out)) {
        report_message(MSG_ERROR, message, printable(g->name).c_str(), printable(tok).c_str());
        return -1;
    }
    return 0;
}

// The table is checked before any token is read. The keyword's "open" and "indent" substrings set
// the flags. The new group becomes current and is chained to the one before it. The number of
// group starts at this parameter is kept, modulo 8, at LAYOUT_GROUP_START_SHIFT, and the low five
// layout bits are kept.
int start_group(genotype *g, param *p, const char *keyword)
{
    char name[READER_TOKEN_SIZE];
    if (g->ngroups >= MAX_PARAM_GROUP_NUMBER) {
        // The table holds no more: the list fails rather than writing past it.
        report_message(MSG_ERROR, "Too many groups in %s, up MAX_PARAM_GROUP_NUMBER", printable(g->name).c_str());
        return -1;
    }
    // Nesting is allowed, with a warning.
    if (genotype_state.current_param_group)
        report_message(MSG_WARNING, "Nested groups in %s", printable(g->name).c_str());
    if (has(keyword, "open"))
        p->group_flags |= GROUP_OPEN;
    if (get_next_char(name) < 0)
        return -1;
    param_group *grp = &g->param_groups[g->ngroups];
    grp->name = copy_text(name);
    grp->index = g->ngroups;
    grp->parent = genotype_state.current_param_group;
    grp->indent = has(keyword, "indent") ? 1 : 0;
    genotype_state.current_param_group = grp;
    g->ngroups++;
    p->group = uint8_t(grp->index);
    int starts_here = ((p->layout_flags >> LAYOUT_GROUP_START_SHIFT) + 1) & 7;
    p->layout_flags = uint8_t((p->layout_flags & 0x1f) | (starts_here << LAYOUT_GROUP_START_SHIFT));
    return 0;
}

// Without an open group this is an error, yet the list goes on (0 is returned). A wrong name only
// warns, and the innermost group is closed anyway. The number of ends at this parameter is kept,
// modulo 8, in the GROUP_END field.
int end_group(genotype *g, param *p)
{
    char name[READER_TOKEN_SIZE];
    if (get_next_char(name) < 0)
        return -1;
    param_group *open = genotype_state.current_param_group;
    if (!open) {
        report_message(MSG_ERROR, "%s %s group_end without group_start", printable(g->name).c_str(),
                       printable(p->name).c_str());
        return 0;
    }
    if (!is(name, open->name))
        report_message(MSG_WARNING, "%s %s group_end %s, expected %s", printable(g->name).c_str(),
                       printable(p->name).c_str(), printable(name).c_str(), printable(open->name).c_str());
    genotype_state.current_param_group = open->parent;
    int ends_here = (((p->group_flags & GROUP_END_MASK) >> GROUP_END_SHIFT) + 1) & 7;
    p->group_flags = uint8_t((p->group_flags & ~GROUP_END_MASK) | (ends_here << GROUP_END_SHIFT));
    return 0;
}

// Makes a group with no parent that never becomes current, so later parameters do not join it.
int doc_group_name(genotype *g, param *p)
{
    char name[READER_TOKEN_SIZE];
    p->group_flags |= GROUP_DOC;
    if (genotype_state.current_param_group) {
        report_message(MSG_ERROR, "Can't use doc_group_name with param that's in a group!");
        return -1;
    }
    if (g->ngroups >= MAX_PARAM_GROUP_NUMBER) {
        report_message(MSG_ERROR, "%s has too many param groups. Increase MAX_PARAM_GROUP_NUMBER",
                       printable(g->name).c_str());
        return -1;
    }
    if (get_next_char(name) < 0)
        return -1;
    param_group *grp = &g->param_groups[g->ngroups];
    grp->name = copy_text(name);
    grp->index = g->ngroups;
    grp->parent = nullptr;
    grp->indent = 0;
    g->ngroups++;
    p->group = uint8_t(grp->index);
    return 0;
}

// "_top" gives an empty page name, anything else a single space. With "_n", skip = column -
// npages. Example: npages 2 and column 2 give skip 0 and page 3; column 1 gives skip -1, which
// adds no page and gives no warning.
int column_keyword(genotype *g, param *p, int node_index, const char *keyword)
{
    const char *page_name = has(keyword, "_top") ? "" : " ";
    long skip = 0;
    if (has(keyword, "_n")) {
        char tok[READER_TOKEN_SIZE];
        if (get_next_char(tok) < 0)
            return -1;
        long column;
        if (!parse_leading_integer(tok, &column)) {
            report_message(MSG_WARNING, "For %s bad column_n '%s'", printable(g->name).c_str(), printable(tok).c_str());
            return -1;
        }
        skip = column - g->npages;
        if (skip < -1)
            print_printable(stdout, "Warning: %s column_n of %s goes backwards", printable(g->name).c_str(),
                            printable(keyword).c_str());
    }
    // The page-open flag is cleared even when no page is added.
    p->group_flags &= uint8_t(~GROUP_PAGE_OPEN);
    if (skip < 0)
        return 0;
    // Only limits skip; add_param_page still rejects a page number past MAX_PARAM_PAGES.
    if (skip > MAX_PARAM_PAGES)
        skip = MAX_PARAM_PAGES;
    return add_param_page(p, node_index, g, page_name, int(skip));
}

void angle_keyword(param *p, const char *keyword)
{
    // A keyword other than the two spellings is reported and then treated as "angle", with a dial.
    if (is(keyword, "angle_no_dial")) {
        p->group_flags |= GROUP_ANGLE;
    } else {
        if (!is(keyword, "angle"))
            report_message(MSG_ERROR, "bad angle keyword: %s\n", printable(keyword).c_str());
        p->group_flags |= GROUP_ANGLE | GROUP_ANGLE_DIAL;
    }
    // Bounds become unset, so angles are unlimited while the sliders show a single turn; the
    // offset is 90 only for the host HOST_FUSION.
    p->angle_offset = int16_t(get_host_id() == HOST_FUSION ? 90 : 0);
    p->min_bound = -PARAM_UNSET;
    p->max_bound = PARAM_UNSET;
    p->slider_min = -180.0f;
    p->slider_max = 180.0f;
    p->big_slider_min = -360.0f;
    p->big_slider_max = 360.0f;
    p->step = 0.1f;
}

void library_popup(genotype *g, param *p, uint8_t bits, const char *message)
{
    (void)g;
    // Library lists apply to scalars only; otherwise the parameter is left unchanged.
    if (p->nchannels != 1) {
        report_message(MSG_ERROR, "%s", message);
        return;
    }
    p->ptype = PTYPE_POPUP;
    p->list_flags |= LIST_FROM_LIBRARY | bits;
}

}  // namespace

param *node_param(const genotype *g, const node *n)
{
    // param_index is 1-based, and 0 means the node has no parameter.
    if (!n || n->param_index <= 0 || n->param_index > g->nparams)
        return nullptr;
    return g->params[n->param_index - 1];
}

void clear_param_group_state()
{
    genotype_state.current_param_group = nullptr;
    genotype_state.new_column_pending = 0;
}

void init_param_record(param *p)
{
    // Zero-fills first, so every field without a default here starts at 0 or null.
    std::memset(p, 0, sizeof *p);
    p->host_param_count = 1;
    p->nchannels = 1;
    p->share_count = 1;
    p->scale = 1.0f;
    p->host_index = -1;
}

param *add_genotype_param(genotype *g, int node_index)
{
    // The record is allocated before the limit check and freed again when the table is full. The
    // node's param_index becomes the new count.
    param *p = static_cast<param *>(alloc_or_abort(sizeof(param)));
    init_param_record(p);
    p->page = 255;
    node *n = &g->nodes[node_index];
    if (g->nparams >= MAX_GENOTYPE_PARAMS) {
        report_message(MSG_ERROR, "%s.%s: too many params in this genotype (max %d)", printable(g->name).c_str(),
                       printable(n->node_name).c_str(), MAX_GENOTYPE_PARAMS);
        std::free(p);
        return nullptr;
    }
    g->params[g->nparams] = p;
    n->param_index = ++g->nparams;
    p->name = copy_text(n->node_name ? n->node_name : "");
    p->ptype = PTYPE_FLOAT;
    p->min_bound = 0.0f;
    p->max_bound = PARAM_UNSET;
    p->step = 0.001f;
    p->slider_min = p->big_slider_min = -PARAM_UNSET;
    p->slider_max = p->big_slider_max = PARAM_UNSET;
    if (is(p->name, "opacity") || is(p->name, "input_opacity"))
        g->has_opacity_param = 1;
    return p;
}

// The LENT flags mark texts and enables owned elsewhere, which are left alone.
void free_param(param *p)
{
    if (!p)
        return;
    if (!(p->param_flags & PARAM_STATE_NAMES_LENT))
        for (char *s : p->state_names)
            std::free(s);
    for (char *t : p->host_texts)
        std::free(t);
    std::free(p->own_controls);
    if (!(p->param_flags & PARAM_NAME_LENT))
        std::free(p->name);
    if (!(p->param_flags & PARAM_ENABLES_LENT))
        free_widget_enables(p->widget_enables);
    std::free(p);
}

int float_is_zero(float v) { return v == 0.0f ? 1 : 0; }

void set_param_screen_mode(param *p, int mode)
{
    // Modes 0, 5, 8 and 9 suit any channel count. Other modes expect two channels; they are
    // reported but still set.
    if (p->nchannels != 2 && mode != 0 && mode != 5 && mode != 8 && mode != 9)
        report_message(MSG_ERROR, "For %s: screen modes should only be used with 2-vectors.",
                       printable(p->name).c_str());
    p->mode_flags = uint8_t((p->mode_flags & ~MODE_SCREEN_MASK) | (mode & MODE_SCREEN_MASK));
    // Outside normalize_scale, a zero lower bound or slider start becomes unset, so negative
    // values are allowed.
    if (mode != SCREEN_NORMALIZE_SCALE) {
        if (p->min_bound == 0.0f)
            p->min_bound = -PARAM_UNSET;
        if (p->slider_min == 0.0f)
            p->slider_min = -PARAM_UNSET;
    }
    // Only the default step 0.001 is coarsened, and only for modes 1, 2, 5, 6 and 7.
    if (p->step == 0.001f && (mode == 1 || mode == 2 || mode == 5 || mode == 6 || mode == 7))
        p->step = 0.1f;
}

// The page number is npages+skip+1, and the page names skipped over are left as they are. Example:
// npages 1, skip 0 gives page 2, stored at index 1.
int add_param_page(param *p, int node_index, genotype *g, const char *page_name, int skip)
{
    if (g->npages == 0 && g->nodes[node_index].param_index > 1)
        report_message(MSG_WARNING, "in %s, page at %s but none at 1st param %s.", printable(g->name).c_str(),
                       printable(p->name).c_str(), printable(g->params[0] ? g->params[0]->name : nullptr).c_str());
    int number = g->npages + skip + 1;
    if (number > MAX_PARAM_PAGES) {
        report_message(MSG_ERROR, "too many pages (%d is max) in %s: fix in genotype.h", MAX_PARAM_PAGES,
                       printable(g->name).c_str());
        return -1;
    }
    std::free(g->pages[number - 1]);
    g->pages[number - 1] = copy_text(page_name);
    g->npages = number;
    return 0;
}

// Maps screen positions in a 720 by 486 frame, with w = 1/res. Examples: SCREEN_CENTER gives
// v*w-360 for x. SCREEN_TO_NORM maps x 0..720 to -1..1, and y 0..486 to -k..k, where k is about
// 0.75.
float screen_mode_value(const param *p, int channel, float v, float w)
{
    const float inv360 = 0.0027777778f;
    const float yscale = 1.11111f;
    const float k = (486.0f / 720.0f) * yscale;
    bool y = channel == 1;
    switch (screen_mode(p)) {
    case SCREEN_SCREEN:
    case SCREEN_CENTER0:
        return v * w;
    case SCREEN_CENTER:
        return y ? v * w - 243.0f : v * w - 360.0f;
    case SCREEN_NORMALIZE:
        return y ? (v - 243.0f) * inv360 * yscale : (v - 360.0f) * inv360;
    case SCREEN_NORMALIZE_SCALE:
        return y ? -(v * (inv360 * p->scale)) * yscale : v * (inv360 * p->scale);
    case SCREEN_TO_NORM:
        return y ? k * (v / 486.0f * 2.0f) - k : v / 720.0f * 2.0f - 1.0f;
    case SCREEN_CENTER_TO_NORM:
        return y ? k * v / 243.0f : v / 360.0f;
    default:
        return v;
    }
}

void param_value_to_node_value(param *p)
{
    if (!p || (p->mode_flags & MODE_INTERP_MASK))
        return;
    // w falls back to 1 when res is not positive or when res is 10000 or more, which makes w too
    // small.
    int res = render_env.info.res;
    float w = res > 0 ? 1.0f / float(res) : 1.0f;
    if (!(w > 0.0001f))
        w = 1.0f;
    float values[4] = {};
    int n = p->nchannels < 4 ? p->nchannels : 4;
    for (int c = 0; c < n; c++)
        values[c] = screen_mode_value(p, c, p->default_value[c], w);
    // With the host hook set, the values go through it; otherwise they are written into value
    // directly.
    if (param_services.set_param_channels) {
        param_services.set_param_channels(p, 0, n, values);
    } else {
        for (int c = 0; c < n; c++)
            p->value[c] = values[c];
    }
}

int maybe_read_param_info_for_node_i(genotype *g, int i)
{
    // A pending new column never carries from one node's list to the next.
    genotype_state.new_column_pending = 0;
    node *nd = &g->nodes[i];
    param *p = node_param(g, nd);
    if (nd->kind != NODE_CONSTANT || !p)
        return 0;
    if (!nd->node_name)
        report_message(MSG_ERROR, "maybe_read_param_info_for_node_i: no name!");
    if (g->flags_a & GFA_SHARE_ALL)
        p->param_flags |= PARAM_SHARED;
    else
        p->param_flags &= uint8_t(~PARAM_SHARED);
    // 255 means outside any group.
    p->group = genotype_state.current_param_group ? uint8_t(genotype_state.current_param_group->index) : 255;

    char tok[READER_TOKEN_SIZE];
    int r = get_next_char(tok);
    // With no list, or a read failure, parsing is skipped, but finish_param still runs.
    if (r == 0 && !is(tok, "(")) {
        unread_token(tok);
    } else if (r == 0) {
        bool states = false;
        for (;;) {
            if (get_next_char(tok) < 0)
                return -1;
            if (is(tok, ")"))
                break;
            // After "popup", every token is a state name, quoted or not, until group_start,
            // group_end or widget, which are then handled as keywords. Even "min" becomes a name
            // there.
            if (starts(tok, "group_start") || is(tok, "group_end"))
                states = false;
            if (is(tok, "widget")) {
                states = false;
                int w = read_widget_enable(g, p);
                if (w != 0)
                    return w;
                continue;
            }
            if (states) {
                if (is(tok, "\"")) {
                    char text[READER_STRING_SIZE];
                    if (read_string_1(text) != 0)
                        return -1;
                    add_state_name(g, p, text);
                } else {
                    add_state_name(g, p, tok);
                }
                continue;
            }
            int result = 0;
            float v = 0.0f;
            if (starts(tok, "angle")) {
                angle_keyword(p, tok);
            } else if (is(tok, "min")) {
                char arg[READER_TOKEN_SIZE];
                if (get_next_char(arg) < 0)
                    return -1;
                // "*" leaves the lower bound unlimited.
                if (is(arg, "*"))
                    p->min_bound = -PARAM_UNSET;
                else if (parse_info_number(arg, &v))
                    p->min_bound = v;
                else {
                    report_message(MSG_ERROR, "For %s bad min bound: '%s'.", printable(g->name).c_str(),
                                   printable(arg).c_str());
                    return -1;
                }
            } else if (is(tok, "max")) {
                if ((result = read_info_number(g, &v, "For %s non-number max bound: '%s'.")) == 0)
                    p->max_bound = v;
            } else if (is(tok, "slider_min")) {
                if ((result = read_info_number(g, &v, "For %s non-number slider_min: '%s'.")) == 0)
                    p->slider_min = v;
            } else if (is(tok, "slider_max")) {
                if ((result = read_info_number(g, &v, "For %s non-number slider_max: '%s'.")) == 0) {
                    p->slider_max = v;
                    // An unset big slider end becomes twice slider_max when there is no screen
                    // mode or the value is below 181. Example: slider_max 10 gives 20.
                    if (p->big_slider_max == PARAM_UNSET && (screen_mode(p) == 0 || v < 181.0f))
                        p->big_slider_max = 2.0f * v;
                }
            } else if (is(tok, "slider_range")) {
                float hi = 0.0f;
                if ((result = read_info_number(g, &v, "For %s non-number slider_range min: '%s'.")) == 0 &&
                    (result = read_info_number(g, &hi, "For %s non-number slider_range max: '%s'.")) == 0) {
                    p->slider_min = v;
                    // slider_range only widens the bounds to include the slider, never narrows
                    // them.
                    if (v < p->min_bound)
                        p->min_bound = v;
                    p->slider_max = hi;
                    if (hi > p->max_bound)
                        p->max_bound = hi;
                }
            } else if (is(tok, "big_slider_min")) {
                if ((result = read_info_number(g, &v, "For %s non-number big_slider_min: '%s'.")) == 0)
                    p->big_slider_min = v;
            } else if (is(tok, "big_slider_max")) {
                if ((result = read_info_number(g, &v, "For %s non-number big_slider_max: '%s'.")) == 0)
                    p->big_slider_max = v;
            } else if (is(tok, "big_slider_range")) {
                float hi = 0.0f;
                if ((result = read_info_number(g, &v, "For %s non-number big_slider_range min: '%s'.")) == 0 &&
                    (result = read_info_number(g, &hi, "For %s non-number big_slider_range max: '%s'.")) == 0) {
                    p->big_slider_min = v;
                    p->big_slider_max = hi;
                }
            } else if (is(tok, "step")) {
                if ((result = read_info_number(g, &v, "For %s bad step value: '%s'.")) == 0)
                    p->step = v;
            } else if (is(tok, "popup")) {
                p->ptype = PTYPE_POPUP;
                states = true;
            } else if (is(tok, "boolean")) {
                p->ptype = PTYPE_BOOLEAN;
            } else if (is(tok, "pointer_set")) {
                p->list_flags |= LIST_POINTER_SET;
            } else if (is(tok, "screen")) {
                set_param_screen_mode(p, SCREEN_SCREEN);
            } else if (is(tok, "screen_x")) {
                set_param_screen_mode(p, SCREEN_X);
            } else if (is(tok, "screen_y")) {
                set_param_screen_mode(p, SCREEN_Y);
            } else if (is(tok, "screen_center")) {
                set_param_screen_mode(p, SCREEN_CENTER);
            } else if (is(tok, "screen_center0")) {
                set_param_screen_mode(p, SCREEN_CENTER0);
            } else if (is(tok, "normalize")) {
                set_param_screen_mode(p, SCREEN_NORMALIZE);
            } else if (is(tok, "screen_to_norm")) {
                set_param_screen_mode(p, SCREEN_TO_NORM);
            } else if (is(tok, "screen_center_to_norm")) {
                set_param_screen_mode(p, SCREEN_CENTER_TO_NORM);
            } else if (is(tok, "normalize_scale")) {
                char arg[READER_TOKEN_SIZE];
                if (get_next_char(arg) < 0)
                    return -1;
                if (!parse_info_number(arg, &v)) {
                    report_message(MSG_WARNING, "For %s bad normalize_scale value: '%s'.", printable(g->name).c_str(),
                                   printable(arg).c_str());
                    return -1;
                }
                set_param_screen_mode(p, SCREEN_NORMALIZE_SCALE);
                p->scale = v;
            } else if (is(tok, "lens_flare_names")) {
                library_popup(g, p, LIST_LENS_FLARES, "'lens_flare_names' should only be used with scalars.");
            } else if (is(tok, "glare_names")) {
                library_popup(g, p, LIST_GLARES, "'glare_names' should only be used with scalars.");
            } else if (is(tok, "print_film_names")) {
                library_popup(g, p, LIST_PRINT_FILMS, "'film_type_names' should only be used with scalars.");
            } else if (is(tok, "neg_film_names")) {
                library_popup(g, p, LIST_NEG_FILMS, "'film_type_names' should only be used with scalars.");
            } else if (is(tok, "int")) {
                p->ptype = PTYPE_INT;
            } else if (is(tok, "string")) {
                p->ptype = PTYPE_STRING;
            } else if (is(tok, "button")) {
                // The button's argument is read and ignored.
                char arg[READER_TOKEN_SIZE];
                if (get_next_char(arg) < 0)
                    return -1;
            } else if (is(tok, "shared")) {
                p->param_flags |= PARAM_SHARED;
            } else if (is(tok, "not_shared")) {
                p->param_flags &= uint8_t(~PARAM_SHARED);
            } else if (is(tok, "color")) {
                if (p->nchannels != 3)
                    report_message(MSG_ERROR, "For %s 'color' should only be used with 3-vectors.",
                                   printable(g->name).c_str());
                p->ptype = PTYPE_COLOR;
                p->host_param_count = 1;
            } else if (is(tok, "page") || is(tok, "page_open")) {
                char name[READER_TOKEN_SIZE];
                if (get_next_char(name) < 0)
                    return -1;
                // Adds a page directly after the last one.
                if (add_param_page(p, i, g, name, 0) != 0)
                    return -1;
                if (is(tok, "page_open"))
                    p->group_flags |= GROUP_PAGE_OPEN;
                else
                    p->group_flags &= uint8_t(~GROUP_PAGE_OPEN);
            } else if (starts(tok, "column")) {
                result = column_keyword(g, p, i, tok);
            } else if (starts(tok, "group_start")) {
                result = start_group(g, p, tok);
            } else if (is(tok, "group_end")) {
                result = end_group(g, p);
            } else if (is(tok, "doc_group")) {
                p->group_flags |= GROUP_DOC;
            } else if (is(tok, "doc_group_name")) {
                result = doc_group_name(g, p);
            } else if (is(tok, "autotrans")) {
                p->mode_flags = uint8_t((p->mode_flags & ~MODE_INTERP_MASK) | (1 << MODE_INTERP_SHIFT));
                p->min_bound = -0.5f;
                p->max_bound = 1.5f;
                p->step = 0.001f;
                p->slider_min = 0.0f;
                p->slider_max = 100.0f;
            } else if (is(tok, "autotrans_hermite") || is(tok, "autotrans_spline")) {
                p->mode_flags = uint8_t((p->mode_flags & ~MODE_INTERP_MASK) | (2 << MODE_INTERP_SHIFT));
                p->min_bound = -0.5f;
                p->max_bound = 1.5f;
                p->step = 0.001f;
            } else if (is(tok, "set_hold_level")) {
                p->ptype = PTYPE_HOLD_LEVEL;
                p->mode_flags |= MODE_HOLD_LEVEL | MODE_IGNORE;
                p->param_flags |= PARAM_HOLD_LEVEL_SET;
            } else if (is(tok, "hold_level")) {
                p->layout_flags |= LAYOUT_HOLD_LEVEL;
            } else if (is(tok, "new_column") || genotype_state.new_column_pending) {
                // While a new column is pending, whatever reaches this row starts it.
                p->layout_flags |= LAYOUT_NEW_COLUMN;
                // The pending flag is spent by the first token that reaches this row.
                genotype_state.new_column_pending = 0;
            } else if (is(tok, "new_column_next")) {
                genotype_state.new_column_pending = 1;
            } else if (is(tok, "ignore")) {
                p->mode_flags |= MODE_IGNORE;
            } else if (is(tok, "hr")) {
                p->layout_flags |= LAYOUT_HR;
            } else if (is(tok, "percent")) {
                p->layout_flags |= LAYOUT_PERCENT;
                p->min_bound = 0.0f;
                p->max_bound = 100.0f;
                p->slider_min = 0.0f;
                p->slider_max = 100.0f;
                p->step = 0.1f;
            } else if (is(tok, "only_if_full_frames")) {
                // accepted, no effect
            } else if (starts(tok, "id")) {
                // Any keyword starting with "id" that no earlier branch took lands here and reads
                // an integer. ID_PLUS is set when parse_leading_integer reports a plus, and the
                // value is kept in 16 bits.
                if (is(tok, "id_insert"))
                    p->id_flags |= ID_INSERT;
                char arg[READER_TOKEN_SIZE];
                if (get_next_char(arg) < 0)
                    return -1;
                long id;
                bool plus;
                if (!parse_leading_integer(arg, &id, &plus)) {
                    report_message(MSG_ERROR, "For %s bad id value: '%s'.", printable(g->name).c_str(),
                                   printable(arg).c_str());
                    return -1;
                }
                if (plus)
                    p->id_flags |= ID_PLUS;
                p->param_id = int16_t(id);
            } else {
                report_message(MSG_ERROR, "For %s %s got '%s', expected min, max, step, popup, color...",
                               printable(g->name).c_str(), printable(node_name_or_empty(g, i)).c_str(),
                               printable(tok).c_str());
                return -1;
            }
            if (result != 0)
                return result;
        }
        // A pointer set with no widgets gets a default cross_circle widget.
        if ((p->list_flags & LIST_POINTER_SET) && !p->widget_enables)
            add_widget_enable(nullptr, p, "cross_circle", "center", -1, -1, 0, nullptr, -1);
    }
    finish_param(g, p);
    return 0;
}

// A null member is skipped: refresh does not run, and channel values are written directly.
param_host_services param_services;
