// The effect table of a plug-in: columns by connected inputs, the effect pop-up's names, the
// layer controls of the inputs, and the parameters shared between effects with their checks.

#include "genotype/effect_table.h"
#include "genotype/host_services.h"
#include "genotype/definition_reader.h"
#include "genotype/genotype_state.h"
#include "genotype/params.h"
#include "genotype/widget_enable.h"
#include "platform/printable.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

namespace {

template <class T> T *new_zeroed() { return static_cast<T *>(zalloc_or_abort(1, sizeof(T))); }

bool empty(const char *s) { return !s || !*s; }
bool same_nocase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }
bool same_text(const char *a, const char *b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

genotype *effect_genotype_at(int index)
{
    Globals *gl = current_globals();
    if (!gl || index < 0 || index >= MAX_EFFECTS_PER_PLUGIN)
        return nullptr;
    return gl->genotypes[index];
}

int effect_count()
{
    Globals *gl = current_globals();
    if (!gl)
        return 0;
    return gl->n_effects < int(MAX_EFFECTS_PER_PLUGIN) ? int(gl->n_effects) : int(MAX_EFFECTS_PER_PLUGIN);
}

const char *checking_name()
{
    genotype *g = genotype_state.checking_genotype;
    return g ? g->name : "";
}

shared_param_record *find_shared(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < genotype_state.nshared_params; i++)
        if (std::strcmp(genotype_state.shared_params[i].name, name) == 0)
            return &genotype_state.shared_params[i];
    return nullptr;
}

// One holder fewer; the record goes with its last holder.
void release_holder(param *p)
{
    if (--p->share_count <= 0)
        free_param(p);
}

bool same_enable(const widget_enable *a, const widget_enable *b)
{
    return same_text(a->param_name, b->param_name) && same_text(a->part_name, b->part_name) &&
           same_text(a->widget_name, b->widget_name) && same_text(a->widget_type, b->widget_type);
}

}  // namespace

// ---- building -----------------------------------------------------------------------------

void free_effect_table(effect_table *t)
{
    if (!t)
        return;
    for (effect_column *c = t->columns; c;) {
        effect_column *nc = c->next;
        for (effect_entry *e = c->effects; e;) {
            effect_entry *ne = e->next;
            std::free(e);
            e = ne;
        }
        std::free(c);
        c = nc;
    }
    for (char *n : t->input_names)
        std::free(n);
    for (char *n : t->effect_names)
        std::free(n);
    std::free(t);
}

effect_column *add_effect_input_names(effect_table *t, char names[][MAX_INPUT_NAME_LEN + 1], int count)
{
    uint32_t mask = 0;
    if (count > MAX_GENOTYPE_INPUTS)
        count = MAX_GENOTYPE_INPUTS;
    for (int i = 0; i < count; i++) {
        const char *name = names[i];
        if (empty(name)) {
            report_message(MSG_ERROR, "Null name in effect table for %s input %d\n", printable(t->plugin_name).c_str(),
                           i);
            // The first input is the layer the effect is applied to, whatever its name.
            if (i == 0)
                mask |= 1u;
            continue;
        }
        // The first input is slot 0, the layer the effect is applied to, whatever it is called;
        // a further input is the further slot of its name.
        int j = i == 0 ? 0 : 1;
        for (; j < MAX_GENOTYPE_INPUTS; j++) {
            if (empty(t->input_names[j])) {
                std::free(t->input_names[j]);
                t->input_names[j] = copy_text(name);
                break;
            }
            if (i == 0 || same_nocase(t->input_names[j], name))
                break;
        }
        if (j == MAX_GENOTYPE_INPUTS) {
            // Once for the plug-in; names after this one may still be in the table.
            if (!t->full)
                report_message(MSG_ERROR, "%s: Too many input names", printable(t->plugin_name).c_str());
            t->full = 1;
            continue;
        }
        mask |= 1u << j;
    }
    uint32_t present = 0;
    for (int j = 0; j < MAX_GENOTYPE_INPUTS && !empty(t->input_names[j]); j++)
        present |= 1u << j;
    mask &= present;
    effect_column **link = &t->columns;
    for (; *link; link = &(*link)->next)
        if ((*link)->mask == mask)
            return *link;
    effect_column *c = new_zeroed<effect_column>();
    c->mask = mask;
    *link = c;
    return c;
}

int effect_input_slot(const effect_table *t, const genotype *g, int p)
{
    if (p < 0 || p >= MAX_GENOTYPE_INPUTS)
        return -1;
    if (!t)
        return p;
    if (p == 0)
        return 0;
    if (!g || p >= g->input_count)
        return -1;
    const char *name = g->input_names[p];
    for (int j = 1; j < MAX_GENOTYPE_INPUTS && !empty(name) && !empty(t->input_names[j]); j++)
        if (same_nocase(t->input_names[j], name))
            return j;
    return -1;
}

effect_table *put_effect_in_table(const char *plugin_name)
{
    effect_table *t = new_zeroed<effect_table>();
    // Freed again when the table cannot be completed (an allocation below runs out of memory).
    struct unless_complete {
        effect_table *t;
        ~unless_complete() { free_effect_table(t); }
    } owner{t};
    t->neffect_names = -1;
    t->plugin_name = plugin_name;
    int n = effect_count();
    for (int e = 0; e < n; e++) {
        genotype *g = effect_genotype_at(e);
        if (!g)
            continue;
        effect_column *c = add_effect_input_names(t, g->input_names, g->input_count);
        effect_entry **link = &c->effects;
        for (; *link; link = &(*link)->next) {
            if (same_nocase((*link)->name, g->name)) {
                report_message(MSG_ERROR, "Effect %s: some version already in table!\n", printable(g->name).c_str());
                report_message(MSG_FATAL, "%s: effect already in effect table.  Probably duplicated in def file.",
                               printable(g->name).c_str());
                // Fails the command instead of ending the host's process.
                raise_abort(ABORT_USAGE);
            }
        }
        const char *name = nullptr;
        for (int s = 0; s < MAX_EFFECTS_PER_PLUGIN && !name; s++) {
            if (empty(t->effect_names[s])) {
                std::free(t->effect_names[s]);
                t->effect_names[s] = copy_text(g->name);
                name = t->effect_names[s];
            } else if (same_nocase(t->effect_names[s], g->name)) {
                name = t->effect_names[s];
            }
        }
        if (!name)
            report_message(MSG_ERROR, "%s: too many effects in single plug-in\n", printable(plugin_name).c_str());
        effect_entry *entry = new_zeroed<effect_entry>();
        entry->name = name;
        entry->effect_index = e;
        *link = entry;
    }
    owner.t = nullptr;
    return t;
}

int count_input_names(effect_table *t)
{
    int n = 0;
    while (n < MAX_GENOTYPE_INPUTS && !empty(t->input_names[n]))
        n++;
    return n;
}

int count_table_effects(effect_table *t)
{
    if (t->neffect_names >= 0)
        return t->neffect_names;
    int n = 0;
    while (n < MAX_EFFECTS_PER_PLUGIN && !empty(t->effect_names[n]))
        n++;
    t->neffect_names = n;
    return n;
}

int effect_popup_index(const effect_table *t, const char *name)
{
    for (int s = 0; s < MAX_EFFECTS_PER_PLUGIN; s++)
        if (same_nocase(t->effect_names[s], name))
            return s;
    return -1;
}

int effect_index_of_popup(const effect_table *t, int p)
{
    const char *slot = p >= 0 && p < MAX_EFFECTS_PER_PLUGIN ? t->effect_names[p] : nullptr;
    if (slot)
        for (const effect_column *c = t->columns; c; c = c->next)
            for (const effect_entry *e = c->effects; e; e = e->next)
                if (e->name == slot)
                    return e->effect_index;
    report_message(MSG_ERROR, "get_first_effect_from_table: effect (popup) index %d not found in table.\n", p);
    return -1;
}

// ---- node flags ---------------------------------------------------------------------------

void get_effect_node_flags(int *float_buffer, int *warps, int *filtered_warps, int *remaps_time)
{
    *float_buffer = *warps = *filtered_warps = *remaps_time = 0;
    int n = effect_count();
    for (int e = 0; e < n; e++) {
        genotype *g = effect_genotype_at(e);
        if (!g)
            continue;
        for (int i = 0; i < g->node_count; i++) {
            const node *nd = &g->nodes[i];
            if (nd->kind != NODE_FUNCTION || !nd->fun_info)
                continue;
            const fun_info *fun = nd->fun_info;
            if (fun->fun_flags2 & FUN2_FLOAT_BUFFER)
                *float_buffer = 1;
            if (fun->fun_flags2 & FUN2_WARPS_IMAGE) {
                *warps = 1;
                if (fun->fun_flags2 & FUN2_FILTERED_SAMPLING) {
                    if (std::strcmp(fun->name, "warp") != 0) {
                        *filtered_warps = 1;
                    } else if (nd->arg_number > 3) {
                        const node *filter = &g->nodes[nd->arg_index[3]];
                        if (filter->constant_val[0] != 0 || filter->param_index > 0)
                            *filtered_warps = 1;
                    }
                }
            }
            if (fun->fun_flags & FUN_REMAPS_TIME)
                *remaps_time = 1;
        }
    }
}

// ---- sharing ------------------------------------------------------------------------------

int check_shared_param_type(param *q)
{
    shared_param_record *r = find_shared(q->name);
    if (!r)
        return 0;
    param *h = r->holder;
    const char *label = nullptr;
    if (h != q && h->ptype != q->ptype)
        label = "button-type";
    else if (h->nchannels != q->nchannels)
        label = "nchannels";
    if (!label)
        return 0;
    print_printable(stderr,
                    "ERROR: checking %s: mismatch in shared param \"%s\" (%s doesn't match):\n"
                    "  old: %d ch (type %d), pg %d.\n  new: %d ch (type %d), pg %d.\n",
                    printable(checking_name()).c_str(), printable(q->name).c_str(), label, h->nchannels, h->ptype,
                    h->page, q->nchannels, q->ptype, q->page);
    return 1;
}

namespace {

// The checks of a param against the holder of its shared name (a holder other than itself).
void check_against_holder(param *q, param *h)
{
    check_shared_param_type(q);
    const char *label = nullptr;
    float old_v = 0, new_v = 0;
    if (h->min_bound != q->min_bound) {
        label = "min bound";
        old_v = h->min_bound, new_v = q->min_bound;
    } else if (h->max_bound != q->max_bound) {
        label = "max bound";
        old_v = h->max_bound, new_v = q->max_bound;
    }
    if (h->slider_min != q->slider_min) {
        label = "slider min";
        old_v = h->slider_min, new_v = q->slider_min;
    } else if (h->slider_max != q->slider_max) {
        label = "slider max";
        old_v = h->slider_max, new_v = q->slider_max;
    } else {
        for (int c = 0; c < q->nchannels && c < 4; c++)
            if (h->default_value[c] != q->default_value[c])
                print_printable(stderr,
                                "ERROR: %s: checking vals: mismatch in shared param default val, channel %d:\n"
                                "  old %s: default[%d]=%g\n  new %s: default[%d]=%g\n",
                                printable(checking_name()).c_str(), c, printable(q->name).c_str(), c,
                                double(h->default_value[c]), printable(q->name).c_str(), c,
                                double(q->default_value[c]));
    }
    if (label)
        print_printable(stderr, "ERROR: %s vals: mismatch in shared param %s:\n  old %s: %g\n  new %s: %g\n",
                        printable(checking_name()).c_str(), label, printable(q->name).c_str(), double(old_v),
                        printable(q->name).c_str(), double(new_v));
}

}  // namespace

void check_shared_param_values(genotype *effect)
{
    for (int k = 0; k < effect->nparams; k++) {
        param *q = effect->params[k];
        shared_param_record *r = q ? find_shared(q->name) : nullptr;
        if (r && r->holder != q)
            check_against_holder(q, r->holder);
    }
}

void collect_shared_params(param **slot, int p)
{
    param *q = *slot;
    shared_param_record *r = q ? find_shared(q->name) : nullptr;
    if (!r)
        return;
    q->param_flags |= PARAM_SHARED;
    check_shared_param_type(q);
    if (r->nholders < SHARED_PARAM_MAX_HOLDERS)
        r->holders[r->nholders++] = uint8_t(p);
    param *h = r->holder;
    if (h == q)
        return;
    const uint64_t bit = p >= 0 && p < 64 ? uint64_t(1) << p : 0;
    for (widget_enable *e = q->widget_enables; e; e = e->next) {
        widget_enable *match = nullptr;
        for (widget_enable *he = h->widget_enables; he && !match; he = he->next)
            if (same_enable(he, e))
                match = he;
        if (match) {
            match->effect_mask |= bit;
            continue;
        }
        e->effect_mask |= bit;
        widget_enable *copy = static_cast<widget_enable *>(alloc_or_abort(sizeof(widget_enable)));
        *copy = *e;
        copy->next = nullptr;
        widget_enable **link = &h->widget_enables;
        while (*link)
            link = &(*link)->next;
        *link = copy;
        // The copy takes over the texts (and lends them on if they were lent to e).
        e->enable_flags |= ENABLE_COPIED;
    }
    release_holder(q);
    *slot = h;
    h->share_count++;
}

namespace {

constexpr uint8_t LIST_LIBRARIES = LIST_LENS_FLARES | LIST_GLARES | LIST_NEG_FILMS | LIST_PRINT_FILMS;

// The screen mode a control's value is read through: the modes that turn the host's number or
// point into other units; SCREEN_NONE for the number as it is (screen_x and screen_y only mark
// it for widgets).
int value_reading(const param *p)
{
    const int mode = p->mode_flags & MODE_SCREEN_MASK;
    return mode >= SCREEN_SCREEN && mode <= SCREEN_CENTER_TO_NORM ? mode : SCREEN_NONE;
}

// Whether a screen mode makes a point control of the param, not sliders.
bool point_reading(int mode) { return mode == SCREEN_SCREEN || mode == SCREEN_CENTER || mode == SCREEN_NORMALIZE; }

// The number of item slots of a pop-up's state names: each channel's items and an empty slot.
int popup_item_slots(const param *p)
{
    const int slots = p->nchannels * (p->nstate_names + 1);
    return slots < MAX_STATE_NAMES ? slots : MAX_STATE_NAMES;
}

// Whether two pop-ups list the same items: a host keeps only the item's number, so any other
// text, order or count would give the later form another item.
bool same_items(const param *a, const param *b)
{
    if ((a->list_flags & LIST_LIBRARIES) != (b->list_flags & LIST_LIBRARIES) || a->nstate_names != b->nstate_names)
        return false;
    for (int k = 0; k < popup_item_slots(a); k++)
        if (!same_text(a->state_names[k], b->state_names[k]))
            return false;
    return true;
}

// Whether two params make the same kind of control, read in the same sense: the type, the
// channels, the reading of a slider as an angle or a percent, the screen mode that turns the
// value into other units (and its scale), and a pop-up's items.
bool same_kind(const param *a, const param *b)
{
    const uint8_t angle = GROUP_ANGLE | GROUP_ANGLE_DIAL;
    const int reading = value_reading(a);
    return a->ptype == b->ptype && a->nchannels == b->nchannels &&
           (a->group_flags & angle) == (b->group_flags & angle) &&
           (a->layout_flags & LAYOUT_PERCENT) == (b->layout_flags & LAYOUT_PERCENT) && reading == value_reading(b) &&
           (reading != SCREEN_NORMALIZE_SCALE || a->scale == b->scale) &&
           (a->ptype != PTYPE_POPUP || same_items(a, b));
}

// The definition's word for a screen mode that converts the value.
const char *reading_word(int mode)
{
    static const char *const words[] = {"",          "screen",          "screen_center",        "screen_center0",
                                        "normalize", "normalize_scale", "screen_to_norm", "screen_center_to_norm"};
    return mode > 0 && mode < int(sizeof words / sizeof *words) ? words[mode] : "";
}

// The characters a kind mismatch gives each pop-up's items: with the fixed words, the longest
// names (99 characters each) and both kinds, the message stays under the 1000 characters that
// the engine's 1024-byte message lines keep of it.
constexpr size_t ITEMS_SHOWN_MAX = 200;

// Each byte of a pop-up item as a kind mismatch shows it between quotes: `"` and `\` escaped with
// `\`, and a byte a terminal would act on as \xNN (so that a line break in it starts no line of
// its own). One text a byte, so that two items cut at one byte are cut alike.
std::vector<std::string> item_units(const char *item)
{
    std::vector<std::string> units;
    for (const char *c = item ? item : ""; *c; c++)
        units.push_back(*c == '"' ? std::string("\\\"") : printable(std::string_view(c, 1)));
    return units;
}

std::string joined_units(const std::vector<std::string> &units, size_t from, size_t to)
{
    std::string out;
    for (size_t u = from; u < to && u < units.size(); u++)
        out += units[u];
    return out;
}

// Item k of a pop-up's first channel (every channel holds the same); null past its items.
const char *popup_item(const param *p, int k)
{
    return k >= 0 && k < p->nstate_names && k < MAX_STATE_NAMES ? p->state_names[k] : nullptr;
}

// A pop-up's items as a host is given them (the first channel's), each quoted (`"a|b" "\""`), or
// the library it lists, for a kind mismatch against pop-up `other` (null for another kind).
// Two lists that differ are always named apart: a list longer than ITEMS_SHOWN_MAX characters is
// shown from the first item that differs from the other's ("from item 18:"), as many items as fit
// and " ..." for the rest; an item too long to fit shows the part around its first byte that
// differs, "..." outside its quotes marking a side cut off (`..."cd"...`).
std::string items_text(const param *p, const param *other)
{
    if (p->list_flags & LIST_LENS_FLARES)
        return "lens_flare_names";
    if (p->list_flags & LIST_GLARES)
        return "glare_names";
    if (p->list_flags & LIST_NEG_FILMS)
        return "neg_film_names";
    if (p->list_flags & LIST_PRINT_FILMS)
        return "print_film_names";
    const int n = std::min<int>(p->nstate_names, MAX_STATE_NAMES);
    const std::string count = std::to_string(p->nstate_names) + (p->nstate_names == 1 ? " item" : " items");
    std::vector<std::string> quoted;
    std::string all;
    for (int k = 0; k < n; k++) {
        quoted.push_back('"' + joined_units(item_units(popup_item(p, k)), 0, std::string::npos) + '"');
        all += ' ' + quoted.back();
    }
    if (all.size() <= ITEMS_SHOWN_MAX)
        return count + all;
    // The first item that differs from the other's: the one to show; where the other's items
    // are the first of these, the first past them.
    int first = 0;
    const bool against_items = other && other->ptype == PTYPE_POPUP && !(other->list_flags & LIST_LIBRARIES);
    while (against_items && first < n && first < std::min<int>(other->nstate_names, MAX_STATE_NAMES) &&
           same_text(popup_item(p, first), popup_item(other, first)))
        first++;
    if (first >= n)
        first = n - 1;
    std::string out = count + (first > 0 ? ", from item " + std::to_string(first + 1) + ":" : "");
    size_t left = ITEMS_SHOWN_MAX;
    const std::vector<std::string> units = item_units(popup_item(p, first));
    if (quoted[(size_t)first].size() <= left) {
        out += ' ' + quoted[(size_t)first];
        left -= quoted[(size_t)first].size();
    } else {
        // Its first byte that differs from the other's item, with some bytes before it.
        const std::vector<std::string> others =
            against_items ? item_units(popup_item(other, first)) : std::vector<std::string>();
        size_t differs = 0;
        while (differs < units.size() && differs < others.size() && units[differs] == others[differs])
            differs++;
        const size_t from = differs > 20 ? differs - 20 : 0;
        size_t to = from;
        // A byte shows in at most four characters: ITEMS_SHOWN_MAX / 4 bytes always fit, the one
        // that differs among them.
        for (size_t shown = 0; to < units.size() && shown + units[to].size() <= left - 8; to++)
            shown += units[to].size();
        out += std::string(" ") + (from > 0 ? "..." : "") + '"' + joined_units(units, from, to) + '"' +
            (to < units.size() ? "..." : "");
        left = 0;
    }
    int k = first + 1;
    for (; k < n && quoted[(size_t)k].size() + 1 <= left; k++) {
        out += ' ' + quoted[(size_t)k];
        left -= quoted[(size_t)k].size() + 1;
    }
    return k < n ? out + " ..." : out;
}

// A param's kind as a mismatch names it: every part same_kind compares shows in the words, so
// that two kinds it tells apart are named apart ("a percent", "an int percent", "a vector of 2
// angles (screen_to_norm)").
std::string kind_text(const param *p, const param *other)
{
    const int reading = value_reading(p);
    std::string mode = reading_word(reading);
    if (reading == SCREEN_NORMALIZE_SCALE) {
        // In as few digits as tell the scale apart from any other.
        char scale[32];
        for (int digits = 6; digits <= 9; digits++) {
            std::snprintf(scale, sizeof scale, " %.*g", digits, double(p->scale));
            if (std::strtof(scale, nullptr) == p->scale)
                break;
        }
        mode += scale;
    }
    const std::string read_as = reading ? " (" + mode + ")" : "";

    // The words before the control's noun, and the noun, one and several.
    std::string words;
    const auto add = [&words](const char *word) { words += std::string(words.empty() ? "" : " ") + word; };
    std::string one, several;
    const bool angle = p->group_flags & (GROUP_ANGLE | GROUP_ANGLE_DIAL);
    const char *angle_word = (p->group_flags & GROUP_ANGLE_DIAL) ? "angle" : "dial-less angle";
    const bool percent = p->layout_flags & LAYOUT_PERCENT;
    // A plain number is named by how it is read: an angle, a percent, else a slider (an int).
    const bool number = p->ptype == PTYPE_FLOAT || p->ptype == PTYPE_INT;
    // A number read as a point is made as one host point control.
    const bool point = number && point_reading(reading);
    if (p->ptype == PTYPE_INT && (angle || percent || point))
        add("int");
    if (percent && (angle || !number || point))
        add("percent");
    if (angle && (!number || point))
        add(angle_word);
    if (point) {
        // A point's two channels; other counts are named.
        add("screen point");
        if (p->nchannels != 2)
            words += " of " + std::to_string(p->nchannels) + (p->nchannels == 1 ? " channel" : " channels");
        return (std::strchr("aeiou", words[0]) ? "an " : "a ") + words + read_as;
    }
    if (number && angle)
        one = angle_word, several = one + "s";
    else if (number && percent)
        one = "percent", several = "percents";
    else if (p->ptype == PTYPE_FLOAT)
        one = "slider", several = "sliders";
    else if (p->ptype == PTYPE_INT)
        one = "int", several = "ints";
    else if (p->ptype == PTYPE_BOOLEAN)
        one = "check box", several = "check boxes";
    else if (p->ptype == PTYPE_HOLD_LEVEL)
        one = "hold-level check box", several = "hold-level check boxes";
    else if (p->ptype == PTYPE_POPUP)
        one = "pop-up of " + items_text(p, other), several = "pop-ups of " + items_text(p, other);
    else if (p->ptype == PTYPE_STRING)
        one = "string", several = "strings";
    else if (p->ptype == PTYPE_COLOR && p->nchannels == 3)
        one = "colour", several = one;  // one control of three channels
    if (one.empty())
        return "of type " + std::to_string(p->ptype) + " with " + std::to_string(p->nchannels) + " channels" +
               (words.empty() ? "" : " (" + words + ")") + read_as;
    if (p->nchannels == 1 || p->ptype == PTYPE_COLOR) {
        add(one.c_str());
        return (std::strchr("aeiou", words[0]) ? "an " : "a ") + words + read_as;
    }
    add(several.c_str());
    return "a vector of " + std::to_string(p->nchannels) + " " + words + read_as;
}

}  // namespace

void check_optional_input_variants()
{
    Globals *gl = current_globals();
    if (!gl || !gl->effect_table)
        return;
    effect_table *t = gl->effect_table;
    int n = effect_count();
    for (int i = 0; i < n; i++) {
        genotype *gi = effect_genotype_at(i);
        if (!gi)
            continue;
        int p = effect_popup_index(t, gi->name);
        if (p < 0)
            continue;
        int j = effect_index_of_popup(t, p);
        genotype *gj = effect_genotype_at(j);
        if (j < 0 || j == i || !gj)
            continue;
        // Variants should hold the same params; only the slots both have can be shared.
        int slots = gi->nparams < gj->nparams ? gi->nparams : gj->nparams;
        if (gi->nparams != gj->nparams)
            report_message(MSG_ERROR, "%s(%s): %d params in effect %d vs %d in %d", printable(gi->name).c_str(),
                           printable(gj->name).c_str(), gi->nparams, i, gj->nparams, j);
        for (int k = 0; k < slots; k++) {
            param *pi = gi->params[k], *pj = gj->params[k];
            if (!pi || !pj || pi == pj)
                continue;
            char text[1024] = "";
            if (std::strcmp(pi->name, pj->name) != 0)
                std::snprintf(text, sizeof text,
                              "%s(%s): param %d name mismatch in effects which should only differ in optional "
                              "inputs: %s in effect %d vs %s in %d",
                              printable(gi->name).c_str(), printable(gj->name).c_str(), k, printable(pi->name).c_str(),
                              i, printable(pj->name).c_str(), j);
            else if (!same_kind(pi, pj))
                // One name, another kind of control: the first form's value would be read as this
                // form's kind (an angle as a slider, a colour's first channel as a number).
                std::snprintf(text, sizeof text,
                              "%s(%s): param %d kind mismatch in effects which should only differ in optional "
                              "inputs: %s is %s in effect %d and %s in %d",
                              printable(gi->name).c_str(), printable(gj->name).c_str(), k, printable(pi->name).c_str(),
                              kind_text(pi, pj).c_str(), i, kind_text(pj, pi).c_str(), j);
            if (text[0]) {
                report_message(MSG_ERROR, "%s", text);
                // The form renders with the first form's controls from here on: kept, so that a
                // host-side tool can refuse to show that picture as this form's. An instance copy
                // reads its source's.
                if (!gi->copied_from && !gi->form_mismatch)
                    gi->form_mismatch = copy_text(text);
            }
            pj->share_count++;
            release_holder(pi);
            gi->params[k] = pj;
        }
        // A shared name in a slot the first form lacks is shared all the same.
        genotype_state.checking_genotype = gi;
        for (int k = slots; k < gi->nparams; k++) {
            param *q = gi->params[k];
            shared_param_record *r = q ? find_shared(q->name) : nullptr;
            if (!r || r->holder == q)
                continue;
            q->param_flags |= PARAM_SHARED;
            check_against_holder(q, r->holder);
            release_holder(q);
            gi->params[k] = r->holder;
            r->holder->share_count++;
        }
        genotype_state.checking_genotype = nullptr;
    }
}

namespace {

// Calls f(p, g) for each form g of an effect that its popup index p does not stand for (`firsts`
// holds those), in pop-up order and then the table's.
template <class F> void for_each_later_form(const effect_table *t, int n, genotype *const *firsts, F f)
{
    for (int p = 0; p < n; p++)
        for (const effect_column *c = t->columns; c; c = c->next)
            for (const effect_entry *e = c->effects; e; e = e->next) {
                genotype *g = e->name == t->effect_names[p] ? effect_genotype_at(e->effect_index) : nullptr;
                if (g && g != firsts[p])
                    f(p, g);
            }
}

// Marks param q of effect g (popup index p) shared and, when its name is new, makes it the
// name's holder; a name too long for the table, or past its 100 names, is reported and stays
// the effect's own.
void share_name(genotype *g, param *q, int p)
{
    Globals *gl = current_globals();
    q->param_flags |= PARAM_SHARED;
    if (find_shared(q->name))
        return;
    if (std::strlen(q->name) >= size_t(SHARED_PARAM_NAME_SIZE)) {
        report_message(MSG_ERROR, "%s: shared param name %s is longer than %d characters.", printable(g->name).c_str(),
                       printable(q->name).c_str(), SHARED_PARAM_NAME_SIZE - 1);
        return;
    }
    if (genotype_state.nshared_params >= MAX_SHARED_PARAMS) {
        report_message(MSG_ERROR, "Too many shared params in %s (%s=%d)\n",
                       printable(gl ? gl->plugin_name : nullptr).c_str(), printable(q->name).c_str(),
                       genotype_state.nshared_params + 1);
        return;
    }
    shared_param_record *r = &genotype_state.shared_params[genotype_state.nshared_params++];
    std::strcpy(r->name, q->name);
    r->holder = q;
    q->shared_holder_item = uint8_t(p + 1);
}

}  // namespace

void get_first_effect_from_table(effect_table *t)
{
    Globals *gl = current_globals();
    genotype_state.nshared_params = 0;
    std::memset(genotype_state.shared_params, 0, sizeof genotype_state.shared_params);
    // No table: the plug-in's definitions failed to read, so there is nothing to share.
    if (!gl || !t)
        return;
    int n = count_table_effects(t);
    genotype *effects[MAX_EFFECTS_PER_PLUGIN] = {};
    for (int p = 0; p < n; p++)
        effects[p] = effect_genotype_at(effect_index_of_popup(t, p));

    // `share_all` counts on any form of any effect.
    bool share_all = false;
    for (int e = 0; e < effect_count(); e++)
        if (genotype *g = effect_genotype_at(e); g && (g->flags_a & GFA_SHARE_ALL))
            share_all = true;
    if (share_all)
        for (int e = 0; e < effect_count(); e++)
            if (genotype *g = effect_genotype_at(e))
                g->flags_a |= GFA_SHARE_ALL;

    for (int p = 0; p < n && p < 64; p++)
        if (genotype *g = effects[p])
            for (int k = 0; k < g->nparams; k++)
                for (widget_enable *e = g->params[k] ? g->params[k]->widget_enables : nullptr; e; e = e->next)
                    e->effect_mask |= uint64_t(1) << p;

    genotype *saved = gl->effect_genotype;
    for (int p = 0; p < n; p++) {
        genotype *g = effects[p];
        if (!g)
            continue;
        gl->effect_genotype = g;
        for (int k = 0; k < g->nparams; k++)
            if (g->params[k] && (share_all || (g->params[k]->param_flags & PARAM_SHARED)))
                share_name(g, g->params[k], p);
    }
    // A later form takes its first form's records slot by slot, and keeps its own past them: a
    // name it shares is held by the record it ends up with. Held after every first form's, so
    // that a form never takes a name over from another effect.
    for_each_later_form(t, n, effects, [&](int p, genotype *g) {
        genotype *first = effects[p];
        const int taken = first ? first->nparams : 0;
        for (int k = 0; k < g->nparams; k++) {
            param *q = g->params[k];
            if (!q || !(share_all || (q->param_flags & PARAM_SHARED)))
                continue;
            gl->effect_genotype = k < taken ? first : g;
            if (k >= taken)
                share_name(g, q, p);
            else if (first->params[k] && std::strcmp(first->params[k]->name, q->name) == 0)
                share_name(first, first->params[k], p);
        }
    });
    gl->effect_genotype = saved;

    for (int p = 0; p < n; p++) {
        genotype *g = effects[p];
        if (!g)
            continue;
        genotype_state.checking_genotype = g;
        check_shared_param_values(g);
        for (int k = 0; k < g->nparams; k++)
            collect_shared_params(&g->params[k], p);
    }
    genotype_state.checking_genotype = nullptr;
    check_optional_input_variants();
}

void select_effect_in_table(int effect_index)
{
    genotype_host_services().select_effect(effect_index, 1);
    Globals *gl = current_globals();
    if (gl && gl->parent && effect_index >= 0 && effect_index < MAX_EFFECTS_PER_PLUGIN) {
        gl->parent->selected_effect = int16_t(effect_index);
        gl->parent->effect_genotype = gl->parent->genotypes[effect_index];
    }
}

// ---- host controls ------------------------------------------------------------------------

int add_effect_column_params(in_data *in, int *param_counter)
{
    Globals *gl = current_globals();
    effect_table *t = gl ? gl->effect_table : nullptr;
    if (!t)
        return 0;
    int n = count_input_names(t);
    genotype *first = effect_genotype_at(0);
    for (int j = 1; j < n; j++) {
        param_def def;
        std::memset(&def, 0, sizeof def);
        def.param_type = PARAM_LAYER;
        def.id = *param_counter;   // layer controls are known by their host index
        std::snprintf(def.name, sizeof def.name, "%s", t->input_names[j]);
        def.u.layer.default_layer =
            first && (first->default_self_inputs & (1u << j)) ? LAYER_DEFAULT_SELF : LAYER_DEFAULT_NONE;
        int err = in->inter->add_param(in->effect_ref, *param_counter, &def);
        if (err)
            return err;
        ++*param_counter;
    }
    return 0;
}

int make_effect_popup_string(in_data *in, int *param_counter)
{
    Globals *gl = current_globals();
    effect_table *t = gl ? gl->effect_table : nullptr;
    if (!t)
        return 0;
    int n = count_table_effects(t);
    std::string names;
    for (int p = 0; p < n; p++) {
        if (p)
            names += "|";
        names += t->effect_names[p];
    }
    if (names.size() >= 2048)
        names.resize(2047);
    genotype *first = effect_genotype_at(0);
    param_def def;
    std::memset(&def, 0, sizeof def);
    def.param_type = PARAM_POPUP;
    def.id = *param_counter;   // as is the effect pop-up
    std::snprintf(def.name, sizeof def.name, "%s",
                  first && first->effect_popup_name ? first->effect_popup_name : "Effect");
    def.u.popup.num_choices = int16_t(n);
    def.u.popup.value = 1;
    def.u.popup.default_value = 1;
    def.u.popup.names = names.c_str();
    int err = in->inter->add_param(in->effect_ref, *param_counter, &def);
    if (err)
        return err;
    ++*param_counter;
    return 0;
}
