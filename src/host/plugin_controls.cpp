// The exported listing of each effect's controls: read from the plug-in's own records (its
// genotypes, the effect table and the parameters they share), so that a host-side tool sees the
// controls exactly as the engine made them.

#include "host/plugin_controls.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "genotype/effect_table.h"
#include "genotype/genotype.h"
#include "host/commands.h"
#include "host/param_io.h"
#include "host/params_setup.h"
#include "host/render_state.h"

namespace {

struct listing {
    std::vector<std::string> effect_texts;
    std::vector<const char *> effect_names;
    // One entry per host control; each text has a block of its own, so none moves as more are kept.
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<effect_control_entry> entries;
    std::vector<std::string> input_texts;
    std::vector<const char *> input_names;
    std::vector<int> input_host_index;
    std::vector<effect_form_entry> forms;
    std::vector<std::vector<const char *>> unplaced_names;
    std::vector<effect_form_unplaced> unplaced;
    std::vector<const char *> form_mismatches;  // the genotypes' texts, which outlive the listing
    std::vector<std::vector<const char *>> own_input_names;
    std::vector<std::vector<int>> own_input_slots;
    std::vector<effect_form_inputs> form_inputs;
    std::vector<int> publishable;
    std::vector<std::vector<const char *>> item_texts;  // by entries
    std::vector<effect_popup_items> popup_items;
    plugin_controls record{};

    const char *keep(std::string s)
    {
        texts.push_back(std::make_unique<std::string>(std::move(s)));
        return texts.back()->c_str();
    }
};

// The plug-ins whose global set-up is not yet undone, with the listing last made for each.
// Never destroyed: a host may ask until the process ends.
std::map<host_handle, std::unique_ptr<listing>> &set_up_plugins()
{
    static auto *plugins = new std::map<host_handle, std::unique_ptr<listing>>;
    return *plugins;
}

struct engine_lock {
    engine_lock() { lock_engine_mutex(); }
    ~engine_lock() { unlock_engine_mutex(); }
    engine_lock(const engine_lock &) = delete;
    engine_lock &operator=(const engine_lock &) = delete;
};

// A box's default as the expression receives it, 0 or 1; any other value as read.
std::string value_text(const param *p)
{
    const int n = std::clamp<int>(p->nchannels, 1, 4);
    const bool box = p->ptype == PTYPE_BOOLEAN || p->ptype == PTYPE_HOLD_LEVEL;
    std::string out;
    for (int c = 0; c < n; c++) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%g", c ? " " : "", box ? (double)box_default(p, c) : (double)p->default_value[c]);
        out += buf;
    }
    return n > 1 ? "[" + out + "]" : out;
}

// The genotypes of pop-up item `item` (from 0): the one the item stands for first, then its
// variants, in the table's order.
std::vector<const genotype *> item_genotypes(const Globals *g, const effect_table *t, int item)
{
    std::vector<const genotype *> out;
    const char *slot = t->effect_names[item];
    for (const effect_column *c = t->columns; c; c = c->next)
        for (const effect_entry *e = c->effects; e; e = e->next)
            if (e->name == slot && e->effect_index >= 0 &&
                e->effect_index < std::min<int>(g->n_effects, MAX_EFFECTS_PER_PLUGIN) &&
                g->genotypes[e->effect_index] &&
                std::find(out.begin(), out.end(), g->genotypes[e->effect_index]) == out.end())
                out.push_back(g->genotypes[e->effect_index]);
    return out;
}

// The pop-up item (from 1) of the effect a genotype index stands for; 0 for none.
int item_of_effect(const effect_table *t, int effect_index)
{
    for (const effect_column *c = t->columns; c; c = c->next)
        for (const effect_entry *e = c->effects; e; e = e->next)
            if (e->effect_index == effect_index && e->name)
                return effect_popup_index(t, e->name) + 1;
    return 0;
}

// The layer inputs, each effect's forms by the inputs they take, and the latest choice the
// inputs made.
void fill_inputs(listing &l, const Globals *g, int n_items)
{
    const effect_table *t = g->effect_table;
    const int inputs = count_effect_inputs(t);
    for (int i = 0; i < inputs; i++) {
        l.input_texts.push_back(t->input_names[i]);
        l.input_host_index.push_back(i == 0 ? 0 : g->first_layer_param_index + i - 1);
    }
    for (const std::string &s : l.input_texts)
        l.input_names.push_back(s.c_str());
    l.record.rendered_form = -1;
    for (int p = 0; p < n_items; p++)
        for (const effect_column *c = t->columns; c; c = c->next)
            for (const effect_entry *e = c->effects; e; e = e->next) {
                if (e->name != t->effect_names[p])
                    continue;
                if (g->choice_made && e->effect_index == g->choice_rendered)
                    l.record.rendered_form = (int)l.forms.size();
                l.forms.push_back({p + 1, c->mask});
                // Its inputs whose names were stored but got no slot in the table.
                std::vector<const char *> names;
                const genotype *gt = e->effect_index >= 0 && e->effect_index < std::min<int>(g->n_effects, MAX_EFFECTS_PER_PLUGIN)
                    ? g->genotypes[e->effect_index]
                    : nullptr;
                // And all its inputs, by its own names.
                std::vector<const char *> own;
                std::vector<int> slots;
                for (int k = 0; gt && k < std::min<int>(gt->input_count, MAX_GENOTYPE_INPUTS); k++) {
                    const int slot = effect_input_slot(t, gt, k);
                    if (gt->input_names[k][0] && slot < 0)
                        names.push_back(l.keep(gt->input_names[k]));
                    own.push_back(l.keep(gt->input_names[k]));
                    slots.push_back(slot);
                }
                l.unplaced_names.push_back(std::move(names));
                l.own_input_names.push_back(std::move(own));
                l.own_input_slots.push_back(std::move(slots));
                l.form_mismatches.push_back(gt ? gt->form_mismatch : nullptr);
            }
    for (const std::vector<const char *> &names : l.unplaced_names)
        l.unplaced.push_back({(int)names.size(), names.data()});
    for (size_t f = 0; f < l.own_input_names.size(); f++)
        l.form_inputs.push_back(
            {(int)l.own_input_names[f].size(), l.own_input_names[f].data(), l.own_input_slots[f].data()});
    l.record.n_inputs = inputs;
    l.record.input_names = l.input_names.data();
    l.record.input_host_index = l.input_host_index.data();
    l.record.n_forms = (int)l.forms.size();
    l.record.forms = l.forms.data();
    l.record.unplaced = l.unplaced.data();
    l.record.form_mismatches = l.form_mismatches.data();
    l.record.form_inputs = l.form_inputs.data();
    if (g->choice_made) {
        effect_choice &c = l.record.last_choice;
        c.made = 1;
        c.asked = g->choice_popup + 1;
        c.present = (unsigned)g->choice_present;
        c.chosen = g->choice_effect >= 0 ? item_of_effect(t, g->choice_effect) : 0;
        c.rendered = item_of_effect(t, g->choice_rendered);
    }
}

void fill(listing &l, const Globals *g)
{
    const effect_table *t = g->effect_table;
    int n = 0;
    while (n < MAX_EFFECTS_PER_PLUGIN && t->effect_names[n] && *t->effect_names[n])
        n++;
    for (int p = 0; p < n; p++)
        l.effect_texts.push_back(t->effect_names[p]);
    for (const std::string &s : l.effect_texts)
        l.effect_names.push_back(s.c_str());

    // Only the first genotype's parameters are published: a record of a later effect reads a
    // host control only when it is one of those (shared with the first effect).
    std::vector<const param *> published;
    if (const genotype *first = g->genotypes[0])
        for (int k = 0; k < std::min<int>(first->nparams, MAX_GENOTYPE_PARAMS); k++)
            if (first->params[k])
                published.push_back(first->params[k]);

    for (int p = 0; p < n; p++) {
        std::vector<const param *> listed;
        for (const genotype *gt : item_genotypes(g, t, p)) {
            for (int k = 0; k < std::min<int>(gt->nparams, MAX_GENOTYPE_PARAMS); k++) {
                const param *q = gt->params[k];
                if (!q || !q->name || std::find(listed.begin(), listed.end(), q) != listed.end())
                    continue;
                listed.push_back(q);
                const bool is_published =
                    q->host_index > 0 && std::find(published.begin(), published.end(), q) != published.end();
                const char *name = l.keep(q->name);
                const char *value = l.keep(value_text(q));
                // The controls it is (or, unpublished, would be) published as; one entry still
                // names a parameter this host publishes none for.
                param_controls made;
                make_param_controls(q, 0, false, &made);
                const int controls = std::max(1, made.count);
                const int value_effect = q->shared_holder_item ? q->shared_holder_item : p + 1;
                const bool publishable = std::find(published.begin(), published.end(), q) != published.end();
                for (int c = 0; c < controls; c++) {
                    l.publishable.push_back(publishable);
                    param_def control = made.defs[c];
                    std::vector<const char *> &items = l.item_texts.emplace_back();
                    if (control.param_type == PARAM_POPUP) {
                        control.u.popup.names = l.keep(made.texts[c]);
                        // No more items than the control has choices: an item's number is its
                        // value.
                        const size_t count = std::min<size_t>(made.items[c].size(),
                                                              (size_t)std::max<int>(0, control.u.popup.num_choices));
                        for (size_t k = 0; k < count; k++)
                            items.push_back(l.keep(made.items[c][k] ? made.items[c][k] : ""));
                    }
                    l.entries.push_back({p + 1, name, l.keep(param_control_name(q, c)), value, c,
                                         is_published ? q->host_index + c : -1, host_slider_value_rounded(q), control,
                                         value_effect});
                }
            }
        }
    }
    l.record.popup_index = n > 1 ? g->popup_param_index : -1;
    l.record.n_effects = n;
    l.record.effect_names = l.effect_names.data();
    l.record.n_controls = (int)l.entries.size();
    l.record.controls = l.entries.data();
    l.record.publishable = l.publishable.data();
    for (const std::vector<const char *> &items : l.item_texts)
        l.popup_items.push_back({(int)items.size(), items.empty() ? nullptr : items.data()});
    l.record.popup_items = l.popup_items.data();
    fill_inputs(l, g, n);
}

}  // namespace

void note_plugin_set_up(host_handle global_data)
{
    if (global_data)
        set_up_plugins()[global_data] = nullptr;
}

void note_plugin_set_down(host_handle global_data) { set_up_plugins().erase(global_data); }

void forget_set_up_plugins() { set_up_plugins().clear(); }

CORVID_EXPORT const plugin_controls *get_plugin_controls(host_handle global_data)
{
    engine_lock lock;
    // Only a handle the engine's own set-up made is looked into: any other may point anywhere.
    auto it = set_up_plugins().find(global_data);
    if (it == set_up_plugins().end())
        return nullptr;
    const Globals *g = static_cast<const Globals *>(*global_data);
    if (!g || g->marker != 0 || g->parent || g->creation_stamp != host_state.first_setup_time || !g->effect_table)
        return nullptr;
    auto l = std::make_unique<listing>();
    fill(*l, g);
    it->second = std::move(l);
    return &it->second->record;
}
