// Widget clauses of param-info lists and the genotype's widget items built from them; the
// widget type and kind name tables the items are checked against.

#include "genotype/widget_enable.h"
#include "genotype/definition_reader.h"
#include "genotype/effect_table.h"
#include "genotype/genotype_state.h"
#include "runtime/reader.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// One row per widget type: the exact type name a widget clause may use and the base kind it
// belongs to.
struct type_row {
    const char *type;
    const char *kind;
};

// Searched in order by exact name.
const type_row widget_type_table[] = {
    {"cross_circle", "center"},
    {"cross_circle_red", "center"},
    {"cross_circle_green", "center"},
    {"cross_circle_blue", "center"},
    {"cross_circle_offset_frac", "center"},
    {"cross", "center"},
    {"simple_cross", "center"},
    {"star8", "center"},
    {"single_hline", "center"},
    {"single_circle", "center"},
    {"center_radius", "center_radius"},
    {"center_radius_yscale", "center_radius"},
    {"center_radius_center_rel", "center_radius"},
    {"radius", "radius"},
    {"radius_green", "radius"},
    {"radius2", "radius"},
    {"radius4", "radius"},
    {"radius8", "radius"},
    {"wipe", "wipe"},
    {"wipe_with_edge", "wipe"},
    {"rect", "rect"},
    {"rectshift", "rectshift"},
    {"rect_pix", "rect"},
    {"rectshift_pix", "rectshift"},
    {"rect_green", "rect"},
    {"rectshift_green", "rectshift"},
    {"rect_fullsize", "rect"},
    {"rect_green_fullsize", "rect"},
    {"rect_pix_fullsize", "rect"},
    {"ellipse", "ellipse"},
    {"ellipse_scale4", "ellipse"},
    {"ellipse_no_handles_red", "ellipse"},
    {"ellipse_no_handles_green", "ellipse"},
    {"ellipse_no_handles_white", "ellipse"},
    {"ellipse_no_handles_red_scale4", "ellipse"},
    {"ellipse_no_handles_green_scale4", "ellipse"},
    {"ellipse_white", "ellipse"},
    {"ellipse_green", "ellipse"},
    {"ellipse_green_scale4", "ellipse"},
    {"ellipse_rad", "ellipse"},
    {"ellipse_freq", "ellipse"},
    {"ellipse_freq_center_norm", "ellipse"},
    {"ellipse_freq_no_rel", "ellipse"},
    {"ellipse_altctr", "ellipse"},
    {"lensflare_ellipse", "ellipse"},
    {"glint", "glint"},
    {"glint_no_rgb", "glint"},
    {"glow", "glint"},
    {"glow_noxy", "glint"},
    {"glow_noxy_small", "glint"},
    {"glow_alpha", "glint"},
    {"angle", "angle"},
    {"angle90", "angle"},
    {"anglem90", "angle"},
    {"simple_rect", "simple_rect"},
    {"simple_rect_1", "simple_rect"},
    {"simple_rect_nocenter", "simple_rect"},
    {"simple_rect_transform", "simple_rect"},
    {"rect_center_size", "rect_c_sz"},
    {"rect_size", "rect_c_sz"},
    {"rect_shift_scale", "rect_c_sz"},
    {"timeslice", "timeslice"},
};
// Guards the row count, so adding or removing a type must also change this number.
static_assert(sizeof widget_type_table / sizeof widget_type_table[0] == 62, "62 widget types");

// For each base kind, the part whose param names a widget that got no explicit name.
struct kind_row {
    const char *kind;
    const char *naming_part;   // null: none
};

// Every kind used in widget_type_table has a row here, so a type with a base kind always finds its
// naming part; radius alone has none, which lets any part name it.
const kind_row widget_kind_table[] = {
    {"center", "center"},          {"center_radius", "center"}, {"radius", nullptr},
    {"wipe", "wipe_amount"},       {"rect", "z_dist"},          {"rectshift", "shift"},
    {"ellipse", "width"},          {"glint", "size"},           {"angle", "angle"},
    {"simple_rect", "left_bottom"}, {"rect_c_sz", "center"},     {"timeslice", "angle"},
};

// Other spellings accepted for a naming part; each alias list ends at the first null, so a row
// holds at most four aliases.
struct alias_row {
    const char *naming_part;
    const char *aliases[5];
};

const alias_row naming_part_aliases[] = {
    {"wipe_amount", {"wipe%", "wipe_amt", "mix_percent", "wipe_percent", nullptr}},
    {"angle", {"rotate", nullptr}},
};

// Two null strings do not count as equal; callers that need that case test it separately.
bool same(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
bool empty(const char *s) { return !s || !*s; }

}  // namespace

// Linear, case-sensitive search; e.g. "glow_noxy" yields "glint", and an unknown or null type
// yields null.
const char *widget_base_kind(const char *widget_type)
{
    if (!widget_type)
        return nullptr;
    for (const type_row &r : widget_type_table)
        if (std::strcmp(r.type, widget_type) == 0)
            return r.kind;
    return nullptr;
}

// Null means either an unknown kind or a kind such as radius with no naming part;
// build_genotype_widgets only asks with known kinds, so there null means any part names the
// widget.
const char *widget_kind_naming_part(const char *kind)
{
    if (!kind)
        return nullptr;
    for (const kind_row &r : widget_kind_table)
        if (std::strcmp(r.kind, kind) == 0)
            return r.naming_part;
    return nullptr;
}

// Matches the naming part itself or one of its aliases, one way only: part "mix_percent" matches
// naming part "wipe_amount", but part "wipe_amount" does not match a naming part "mix_percent".
bool part_matches_naming_part(const char *part, const char *naming_part)
{
    if (!part || !naming_part)
        return false;
    if (std::strcmp(part, naming_part) == 0)
        return true;
    for (const alias_row &a : naming_part_aliases)
        if (std::strcmp(a.naming_part, naming_part) == 0)
            for (int i = 0; a.aliases[i]; i++)
                if (std::strcmp(a.aliases[i], part) == 0)
                    return true;
    return false;
}

// Walks the whole list from e; an entry flagged ENABLE_COPIED has only the entry itself freed, not
// its strings.
void free_widget_enables(widget_enable *e)
{
    while (e) {
        widget_enable *next = e->next;
        if (!(e->enable_flags & ENABLE_COPIED)) {
            std::free(e->part_name);
            std::free(e->widget_name);
            std::free(e->widget_type);
            std::free(e->param_name);
            std::free(e->enable_name);
        }
        std::free(e);
        e = next;
    }
}

// Prepends the new entry to the param's list, so the list runs in reverse reading order. The
// strings are copied; effect_mask stays zero here, and build_genotype_widgets skips any entry
// whose mask lacks the effect's bit.
widget_enable *add_widget_enable(const char *widget_name, param *p, const char *widget_type,
                                 const char *part_name, int instance, int wenable_number,
                                 int wenable_here, const char *enable_name, int default_state)
{
    widget_enable *e = static_cast<widget_enable *>(alloc_or_abort(sizeof(widget_enable)));
    std::memset(e, 0, sizeof *e);
    e->next = p->widget_enables;
    p->widget_enables = e;
    e->param_name = copy_text(p->name);
    e->part_name = copy_text(part_name);
    e->widget_name = copy_text(widget_name);
    e->widget_type = copy_text(widget_type);
    e->enable_name = copy_text(enable_name);
    // Narrowed to eight bits; read_widget_enable range-checks both values before calling.
    e->instance = int8_t(instance);
    e->wenable_number = int8_t(wenable_number);
    if (wenable_here)
        e->enable_flags |= ENABLE_WENABLE_HERE;
    // A negative default becomes 3, which build_genotype_widgets reads as no default given;
    // otherwise only the low two bits count, e.g. default_on gives 1. Only the state bits are
    // replaced, so ENABLE_WENABLE_HERE survives.
    int state = default_state < 0 ? 3 : (default_state & 3);
    e->enable_flags = uint8_t((e->enable_flags & ~ENABLE_STATE_MASK) | (state << ENABLE_STATE_SHIFT));
    return e;
}

// Reads one widget clause: type[.part], then optional name N, wenable here|N or use_wenable NAME,
// default_off or default_on, and an instance number, in that order; a token that fits no optional
// piece is pushed back for the next reader. Returns -1 when the reader fails, 1 on a bad wenable
// number and 0 otherwise, also when an out-of-range instance drops the clause. "ellipse.width name
// w default_on 2" gives type ellipse, part width, name w, state 1, instance 2.
int read_widget_enable(genotype *g, param *p)
{
    char word[READER_TOKEN_SIZE];
    char tok[READER_TOKEN_SIZE];
    if (get_next_char(word) < 0)
        return -1;
    std::string type = word;
    std::string part;
    if (const char *dot = std::strchr(word, '.')) {
        type.assign(word, size_t(dot - word));
        part = dot + 1;
    }
    // A missing part, or an empty one as in "rect.", defaults to the param's own name.
    if (part.empty())
        part = p->name ? p->name : "";

    std::string widget_name;
    if (get_next_char(tok) < 0)
        return -1;
    if (std::strcmp(tok, "name") == 0) {
        if (get_next_char(tok) < 0)
            return -1;
        widget_name = tok;
    } else {
        unread_token(tok);
    }

    int wenable_here = 0;
    long wenable_number = -1;
    std::string enable_name;
    bool has_enable_name = false;
    if (get_next_char(tok) < 0)
        return -1;
    if (std::strcmp(tok, "wenable") == 0) {
        if (get_next_char(tok) < 0)
            return -1;
        // A wenable number that does not parse ends the clause with 1 after the report, and no
        // entry is added.
        if (std::strcmp(tok, "here") == 0) {
            wenable_here = 1;
        } else if (!parse_leading_integer(tok, &wenable_number)) {
            report_message(MSG_ERROR, "Syntax error reading widget %s enable in %s.%s: bad number\n",
                           printable(widget_name).c_str(), printable(g->name).c_str(), printable(p->name).c_str());
            return 1;
        }
    } else if (std::strcmp(tok, "use_wenable") == 0) {
        if (get_next_char(tok) < 0)
            return -1;
        enable_name = tok;
        has_enable_name = true;
    } else {
        unread_token(tok);
    }

    int state = -1;
    if (get_next_char(tok) < 0)
        return -1;
    if (std::strcmp(tok, "default_off") == 0)
        state = 0;
    else if (std::strcmp(tok, "default_on") == 0)
        state = 1;
    else
        unread_token(tok);

    long instance = -1;
    if (get_next_char(tok) < 0)
        return -1;
    // Without an instance the value stays -1, which makes build_genotype_widgets place the widget
    // by its type.
    if (!parse_leading_integer(tok, &instance))
        unread_token(tok);
    // Instances index a table of MAX_GENOTYPE_WIDGETS items.
    if (instance < -1 || instance >= MAX_GENOTYPE_WIDGETS) {
        report_message(MSG_ERROR, "Widget %s of %s.%s: instance %ld is out of range (0 to %d).",
                       printable(type).c_str(), printable(g->name).c_str(), printable(p->name).c_str(), instance,
                       MAX_GENOTYPE_WIDGETS - 1);
        return 0;
    }
    // Numbers that do not fit in eight bits become -1 without a report.
    if (wenable_number < -128 || wenable_number > 127)
        wenable_number = -1;
    add_widget_enable(widget_name.c_str(), p, type.c_str(), part.c_str(), int(instance), int(wenable_number),
                      wenable_here, has_enable_name ? enable_name.c_str() : nullptr, state);
    return 0;
}

// Returns 0 for the four hosts listed first, 0 for HOST_PREMIERE only in host API mode 3, and 1
// for every other host.
int host_supports_widgets()
{
    switch (get_host_id()) {
    case HOST_COMBUSTION:
    case HOST_FINAL_CUT:
    case HOST_FUSION:
    case HOST_LIBERTY:
        return 0;
    case HOST_PREMIERE:
        return host_context.host_api_mode == 3 ? 0 : 1;
    default:
        return 1;
    }
}

// ---- the widget items ---------------------------------------------------------------------

namespace {

// Only reports and changes nothing. Each column must have as many effects as the one before, and
// the total must equal columns times the last column's count: columns of 3, 3 and 2 report column
// 2 having 2 against 3, then 8 total against 3 columns of 2. Then the entry r rows down every
// column must be named effect_names[r]; past MAX_EFFECTS_PER_PLUGIN the expected name is null, and
// only a null entry name matches it.
void check_table_layout(const effect_table *t)
{
    const char *plugin = t->plugin_name;
    if (empty(plugin)) {
        report_message(MSG_ERROR, "effect table: bad plugin name");
        plugin = "";
    }
    int columns = 0, total = 0, prev = -1, members = 0;
    for (const effect_column *c = t->columns; c; c = c->next) {
        int count = 0;
        for (const effect_entry *e = c->effects; e; e = e->next)
            count++;
        if (prev >= 0 && count != prev)
            report_message(MSG_ERROR, "%s: Column %d has %d effects, prev column had %d.", printable(plugin).c_str(),
                           columns, count, prev);
        prev = count;
        members = count;
        total += count;
        columns++;
    }
    if (total != columns * members)
        report_message(MSG_ERROR, "%s: %d total effects, but %d columns of %d members.", printable(plugin).c_str(),
                       total, columns, members);
    for (const effect_column *c = t->columns; c; c = c->next) {
        int r = 0;
        for (const effect_entry *e = c->effects; e; e = e->next, r++) {
            const char *expected = r < MAX_EFFECTS_PER_PLUGIN ? t->effect_names[r] : nullptr;
            if (!same(e->name, expected) && !(e->name == nullptr && expected == nullptr))
                report_message(MSG_ERROR,
                               "%s: effect %s with mask %x out of order.  Since it's %d down in its effect "
                               "table column, I expected it to be %s.",
                               printable(plugin).c_str(), printable(e->name ? e->name : "(null)").c_str(), c->mask, r,
                               printable(expected ? expected : "(null)").c_str());
        }
    }
}

}  // namespace

// Gathers the enables of every param into at most MAX_GENOTYPE_WIDGETS items in a local array,
// names unnamed items from their naming part, copies the used items into g->widgets and returns
// their count. Items start shown, with their index as instance. The string and param pointers of
// the items point into the enables and params; they are not copied.
int build_genotype_widgets(genotype *g)
{
    if (!g)
        return 0;
    // The flag is set before any item is built, so it also marks a genotype whose build reported
    // errors.
    g->flags_c |= GFC_WIDGETS_BUILT;
    genotype_widget items[MAX_GENOTYPE_WIDGETS];
    std::memset(items, 0, sizeof items);
    for (int k = 0; k < MAX_GENOTYPE_WIDGETS; k++) {
        items[k].widget_flags = WIDGET_SHOWN;
        items[k].instance = int8_t(k);
    }
    int count = 0;
    bool seen_numbered = false, seen_unnumbered = false;
    Globals *gl = current_globals();
    effect_table *table = gl ? gl->effect_table : nullptr;
    const char *plugin = table && table->plugin_name ? table->plugin_name : "";

    for (int pi = 0; pi < g->nparams; pi++) {
        param *prm = g->params[pi];
        if (!prm || !prm->widget_enables)
            continue;
        // The genotype's position in the effect table picks bit p of each enable's effect_mask; a
        // genotype missing from the table, or past bit 63 of the 64-bit mask, gets no widgets from
        // this param.
        int p = table ? effect_popup_index(table, g->name) : -1;
        if (p < 0)
            report_message(MSG_ERROR, "get_effect_index_from_genotype: genotype %s not found in table.\n",
                           printable(g->name).c_str());
        if (table)
            check_table_layout(table);
        if (p < 0 || p >= 64)
            continue;
        for (widget_enable *e = prm->widget_enables; e; e = e->next) {
            if (!(e->effect_mask & (uint64_t(1) << p)))
                continue;
            int k;
            // A numbered enable goes straight to its item; mixing numbered and unnumbered enables
            // only warns.
            if (e->instance >= 0) {
                if (seen_unnumbered)
                    report_message(MSG_WARNING,
                                   "Mixing instance-number and non-numbered widgets in same plugin, part %s of %s "
                                   "says instance %d (param %s)",
                                   printable(e->part_name).c_str(), printable(e->widget_type).c_str(), e->instance,
                                   printable(prm->name).c_str());
                seen_numbered = true;
                k = e->instance;
                if (k >= MAX_GENOTYPE_WIDGETS) {
                    report_message(MSG_ERROR, "Widget %s of %s: instance %d is out of range (0 to %d).",
                                   printable(e->widget_type).c_str(), printable(prm->name).c_str(), k,
                                   MAX_GENOTYPE_WIDGETS - 1);
                    continue;
                }
            } else {
                if (seen_numbered)
                    report_message(MSG_WARNING,
                                   "Mixing instance-number and non-numbered widgets in same plugin, part %s of %s "
                                   "has no instance (param %s)",
                                   printable(e->part_name).c_str(), printable(e->widget_type).c_str(),
                                   printable(prm->name).c_str());
                seen_unnumbered = true;
                // An unnumbered enable joins the first used item of the same type, else the first
                // item holding no enables: two unnumbered ellipse enables and one angle enable
                // fill items 0, 0 and 1.
                k = -1;
                for (int j = 0; j < count && k < 0; j++)
                    if (same(items[j].widget_type, e->widget_type))
                        k = j;
                for (int j = 0; j < MAX_GENOTYPE_WIDGETS && k < 0; j++)
                    if (items[j].nenables == 0)
                        k = j;
                if (k < 0) {
                    report_message(MSG_ERROR, "%s: more than %d widgets.", printable(g->name).c_str(),
                                   MAX_GENOTYPE_WIDGETS);
                    continue;
                }
            }
            genotype_widget *it = &items[k];
            // Past MAX_WIDGET_ENABLES parts, the enable is reported and left out of the item.
            if (it->nenables >= MAX_WIDGET_ENABLES) {
                report_message(MSG_ERROR, "Widget %d of %s has more than %d parts; part %s of param %s is left out.", k,
                               printable(g->name).c_str(), MAX_WIDGET_ENABLES, printable(e->part_name).c_str(),
                               printable(prm->name).c_str());
                continue;
            }
            it->instance = int8_t(k);
            it->enables[it->nenables++] = e;
            // An item keeps the first non-empty widget name, type and enable name it sees; a
            // later, different value only warns.
            if (!empty(e->widget_name)) {
                if (!empty(it->widget_name) && !same(it->widget_name, e->widget_name))
                    report_message(MSG_WARNING, "Already saw widget %d name %s, %s wants to call it %s.\n", k,
                                   printable(it->widget_name).c_str(), printable(prm->name).c_str(),
                                   printable(e->widget_name).c_str());
                else
                    it->widget_name = e->widget_name;
            }
            if (it->widget_type && !same(it->widget_type, e->widget_type))
                report_message(MSG_WARNING,
                               "Mismatched widget type names for %s vs %s, seen while looking at part %s in param "
                               "%s; may be instance numbering problem?",
                               printable(it->widget_type).c_str(), printable(e->widget_type).c_str(),
                               printable(e->part_name).c_str(), printable(prm->name).c_str());
            else if (!it->widget_type)
                it->widget_type = e->widget_type;
            if (!empty(e->enable_name)) {
                if (!empty(it->enable_name) && !same(it->enable_name, e->enable_name))
                    report_message(MSG_WARNING, "widget %d (%s) already has other enable name %s; param %s says %s.\n",
                                   k, printable(it->widget_name ? it->widget_name : "(null)").c_str(),
                                   printable(it->enable_name).c_str(), printable(prm->name).c_str(),
                                   printable(e->enable_name).c_str());
                else
                    it->enable_name = e->enable_name;
            }
            // Only the first param that says wenable here is recorded.
            if (e->enable_flags & ENABLE_WENABLE_HERE) {
                if (it->wenable_here_param)
                    report_message(MSG_WARNING, "widget %d (%s) already has a wenable_here on %s; can't add it to %s",
                                   k, printable(it->widget_name ? it->widget_name : "(null)").c_str(),
                                   printable(it->wenable_here_param->name).c_str(), printable(prm->name).c_str());
                else
                    it->wenable_here_param = prm;
            }
            // State 3 means no default was given and leaves the flags alone; an explicit state
            // clears WIDGET_SHOWN, ORs in its low bit and sets WIDGET_STATE_GIVEN, and a second
            // explicit state warns but still replaces the first.
            int state = (e->enable_flags & ENABLE_STATE_MASK) >> ENABLE_STATE_SHIFT;
            if (state != 3) {
                if (it->widget_flags & WIDGET_STATE_GIVEN)
                    report_message(MSG_WARNING, "Conflicting default_on_p settings for %s (%s)",
                                   printable(it->widget_name ? it->widget_name : "(null)").c_str(),
                                   printable(it->widget_type ? it->widget_type : "(null)").c_str());
                it->widget_flags = uint8_t((it->widget_flags & ~WIDGET_SHOWN) | (state & 1) | WIDGET_STATE_GIVEN);
            }
            // count ends as the highest used item plus one, so unused instances below it stay as
            // empty default items: an enable with instance 2 alone gives count 3.
            if (k + 1 > count)
                count = k + 1;
        }
    }

    // Items with no type, or already named, are skipped; the rest take the name of the param that
    // owns the first enable whose part matches the kind's naming part, e.g. a wipe item is named
    // after the param whose part is wipe_amount or one of its aliases.
    for (int k = 0; k < count; k++) {
        genotype_widget *it = &items[k];
        if (!it->widget_type || !empty(it->widget_name))
            continue;
        const char *kind = widget_base_kind(it->widget_type);
        if (!kind) {
            report_message(MSG_ERROR, "%s.%s widget: No base type for %s\n", printable(plugin).c_str(),
                           printable(g->name).c_str(), printable(it->widget_type).c_str());
            continue;
        }
        const char *naming = widget_kind_naming_part(kind);
        const widget_enable *found = nullptr;
        for (int j = 0; j < it->nenables && !found; j++)
            if (!naming || part_matches_naming_part(it->enables[j]->part_name, naming))
                found = it->enables[j];
        if (!found) {
            report_message(MSG_ERROR,
                           "%s: missing part %s, so can't get widget name for type '%s' (base type %s).\n"
                           "  Found the following parts:",
                           printable(g->name).c_str(), naming ? naming : "(null)", printable(it->widget_type).c_str(),
                           kind);
            for (int j = 0; j < it->nenables; j++)
                report_message(MSG_PLAIN, "  '%s' on param %s (mask %x)\n",
                               printable(it->enables[j]->part_name).c_str(),
                               printable(it->enables[j]->param_name).c_str(), unsigned(it->enables[j]->effect_mask));
            continue;
        }
        // The enable holds a copy of the param name, so the param is found by text and the item
        // points at the param's own name; if no param matches, the item stays unnamed without a
        // report.
        for (int pi = 0; pi < g->nparams; pi++)
            if (g->params[pi] && same(g->params[pi]->name, found->param_name)) {
                it->widget_name = g->params[pi]->name;
                break;
            }
    }

    // The old widget array is always freed; a build with no items leaves widgets null and nwidgets
    // zero.
    std::free(g->widgets);
    g->widgets = nullptr;
    g->nwidgets = count;
    if (count > 0) {
        g->widgets = static_cast<genotype_widget *>(alloc_or_abort(sizeof(genotype_widget) * size_t(count)));
        std::memcpy(g->widgets, items, sizeof(genotype_widget) * size_t(count));
    }
    return count;
}
