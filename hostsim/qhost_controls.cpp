// qhost's effect and controls (see qhost_common.h): the effect picked by --effect or the effect
// pop-up, each --param set as a host sets the control, a layer input given its picture, and the
// check that the effect the engine renders is the one picked. The engine says which controls
// and inputs each effect has (hostapi/effect_controls.h); qhost never reads the definitions.
#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "qhost_common.h"
#include "qhost_png.h"

namespace qhost {

namespace {

// A name as --effect and --param compare it loosely: case, "_" and blanks do not count.
std::string folded(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '_' && c != ' ')
            out += (char)std::tolower((unsigned char)c);
    return out;
}

// A name as the engine spells the names it makes of definitions' names: "_" read as a blank.
std::string engine_spelling(std::string s)
{
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// A host control's name as qhost params shows it: blanks as "_".
std::string shown_name(std::string s)
{
    std::replace(s.begin(), s.end(), ' ', '_');
    return terminal_text(s);
}

std::string joined(const std::vector<std::string> &items, const char *between = ", ")
{
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : between) + s;
    return out;
}

// ---- items of a list named by text ------------------------------------------------------------

// The items of a list (the plug-in's effects, a pop-up's items) that `text` names, from 0: those
// it equals as written first, then those it equals with "_" read as a blank (the engine's
// spelling of names it makes), letter case set aside in both when `any_case` (as the engine
// compares effect names); only when none does, those it equals once case, "_" and blanks are
// set aside. More than one is an ambiguous text.
std::vector<int> items_named(const std::vector<std::string> &items, const std::string &text, bool any_case)
{
    const auto same = [any_case](const std::string &a, const std::string &b) {
        return any_case ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
    };
    std::vector<int> as_written, spelled, loose;
    for (size_t i = 0; i < items.size(); i++) {
        if (same(text, items[i]))
            as_written.push_back((int)i);
        else if (same(engine_spelling(text), items[i]))
            spelled.push_back((int)i);
        else if (folded(text) == folded(items[i]))
            loose.push_back((int)i);
    }
    return !as_written.empty() ? as_written : !spelled.empty() ? spelled : loose;
}

// An effect's name or a pop-up's item in a list of them, as terminal_text shows it, quoted where
// it would not read as one name there (empty, blanks at an end, or holding a separator, a quote or
// a parenthesis), its quotes then escaped: `Soft, "c|d", "a, b"`.
std::string listed_name(const std::string &name)
{
    const std::string shown = terminal_text(name);
    if (!shown.empty() && shown.front() != ' ' && shown.back() != ' ' &&
        shown.find_first_of(",;|\"()") == std::string::npos)
        return shown;
    return hostsim::quoted(nullptr, shown);
}

// The items a text fits, for a refusal: "4 (AB), 5 (A B)".
std::string fitting_items_text(const std::vector<std::string> &items, const std::vector<int> &fitting)
{
    std::vector<std::string> labels;
    for (int i : fitting)
        labels.push_back(std::to_string(i + 1) + " (" + listed_name(items[(size_t)i]) + ")");
    return joined(labels);
}

// Every item of a list, for a refusal: `first, "c|d", last`.
std::string listed_names(const std::vector<std::string> &items)
{
    std::vector<std::string> shown;
    for (const std::string &item : items)
        shown.push_back(listed_name(item));
    return joined(shown);
}

// The effect an instance shows (from 1): the pop-up's item, or the lone effect.
int shown_effect(hostsim::host_sim &sim, int inst, const plugin_controls &pc)
{
    if (pc.popup_index < 0 || (size_t)pc.popup_index >= sim.published().size())
        return 1;
    return sim.value(inst, pc.popup_index).u.popup.value;
}

// An effect by its number and the engine's name of it: "2 (Q Gain)".
std::string effect_label(const plugin_controls &pc, int k)
{
    const char *name = k >= 1 && k <= pc.n_effects ? pc.effect_names[k - 1] : nullptr;
    return std::to_string(k) + (name ? " (" + terminal_text(name) + ")" : std::string());
}

// The effect whose control reads host control `index`: `effect` when it is one of them, else
// the first; 0 when no effect's control reads it (layer inputs, the effect pop-up, widgets'
// "Show" boxes).
int reading_effect(const plugin_controls &pc, size_t index, int effect)
{
    int first = 0;
    for (int i = 0; i < pc.n_controls; i++)
        if (pc.controls[i].host_index == (int)index) {
            if (pc.controls[i].effect == effect)
                return effect;
            if (!first)
                first = pc.controls[i].effect;
        }
    return first;
}

// ---- finding a control by the name --param gives ------------------------------------------

bool takes_input(const plugin_controls &pc, int k, int input);
int input_of_control(const plugin_controls &pc, size_t index);

// Whether host control `index` is a layer input that effect `k` does not take.
bool input_not_taken(const plugin_controls &pc, int k, size_t index)
{
    const int input = input_of_control(pc, index);
    return input > 0 && !takes_input(pc, k, input);
}

// A control --param may name: one of the effect's (`entry`), or a host control no effect's
// control reads (`entry` null).
struct control_target {
    const effect_control_entry *entry = nullptr;
    size_t index = 0;  // the host control; 0 for an effect's control no host control stands for

    // As qhost params shows it, with the definition's name where that differs.
    std::string label(const hostsim::host_sim &sim) const
    {
        if (!entry)
            return shown_name(sim.published()[index].name);
        const std::string shown = shown_name(entry->control_name);
        return entry->name == std::string(entry->control_name) ? shown
                                                               : shown + " (" + terminal_text(entry->name) + ")";
    }
};

enum class fit { none, one, several };

struct control_lookup {
    fit how = fit::none;
    control_target target;                // when one fits
    std::vector<control_target> fitting;  // when several do
};

// The control of `effect` that `name` names: the exact name first (as the definition writes it,
// then as qhost params shows it, then as the host control is published, "_" read as a blank),
// the effect's own controls before the host's others; a loose match (case, "_", blanks) only when
// it fits one control, an input the effect does not take counting only when nothing else fits. A
// definition's name fits each of the host controls it is published as. The name as written comes
// first so that a control whose name another's published name repeats (`gain` and `Gain`, both
// published "Gain") stays reachable; the name as shown comes before the published one, which
// differs from it only by a backslash or a control byte, so that every name qhost params lists
// is taken back as it stands (`A\\B` names the control published `A\B`, though another one's
// published name be `A\\B`, which is shown `A\\\\B`).
control_lookup find_control(const hostsim::host_sim &sim, const plugin_controls &pc, int effect,
                            const std::string &name)
{
    const std::string spelled = engine_spelling(name), loose = folded(name);
    std::vector<control_target> as_written, shown_own, shown_host, exact_own, exact_host, loosely, loosely_not_taken;
    for (int i = 0; i < pc.n_controls; i++) {
        const effect_control_entry &c = pc.controls[i];
        if (c.effect != effect)
            continue;
        const control_target t{&c, c.host_index > 0 ? (size_t)c.host_index : 0};
        if (name == c.name)
            as_written.push_back(t);
        else if (name == shown_name(c.control_name))
            shown_own.push_back(t);
        else if (spelled == c.control_name)
            exact_own.push_back(t);
        else if (folded(c.name) == loose || folded(c.control_name) == loose)
            loosely.push_back(t);
    }
    const auto &list = sim.published();
    for (size_t j = 1; j < list.size(); j++) {
        if (reading_effect(pc, j, effect))
            continue;
        const control_target t{nullptr, j};
        if (name == shown_name(list[j].name))
            shown_host.push_back(t);
        else if (name == list[j].name || spelled == list[j].name)
            exact_host.push_back(t);
        else if (folded(list[j].name) == loose)
            (input_not_taken(pc, effect, j) ? loosely_not_taken : loosely).push_back(t);
    }
    control_lookup found;
    for (std::vector<control_target> *tier :
         {&as_written, &shown_own, &shown_host, &exact_own, &exact_host, &loosely, &loosely_not_taken}) {
        if (tier->empty())
            continue;
        found.how = tier->size() == 1 ? fit::one : fit::several;
        found.target = tier->front();
        found.fitting = *tier;
        break;
    }
    return found;
}

// A control of another effect than `effect` that `name` names, exactly or loosely; null for none.
const effect_control_entry *other_effects_control(const plugin_controls &pc, int effect, const std::string &name)
{
    const effect_control_entry *loosely = nullptr;
    for (int i = 0; i < pc.n_controls; i++) {
        const effect_control_entry &c = pc.controls[i];
        if (c.effect == effect)
            continue;
        if (name == c.name || name == shown_name(c.control_name) || engine_spelling(name) == c.control_name)
            return &c;
        if (!loosely && (folded(c.name) == folded(name) || folded(c.control_name) == folded(name)))
            loosely = &c;
    }
    return loosely;
}

// The controls --param can set for `effect`, as qhost params shows them: the host controls the
// effect reads and those no effect's control reads, but for inputs it does not take.
std::string settable_control_names(const hostsim::host_sim &sim, const plugin_controls &pc, int effect)
{
    std::vector<std::string> names;
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++) {
        const int reader = reading_effect(pc, i, effect);
        if ((reader && reader != effect) || input_not_taken(pc, effect, i) ||
            hostsim::settable_text(list[i], false).empty())
            continue;
        names.push_back(shown_name(list[i].name));
    }
    return joined(names);
}

// The value an effect's control with no host control keeps, as qhost params would show it, and
// where it comes from.
std::string kept_value_text(hostsim::host_sim &sim, int inst, const plugin_controls &pc, const effect_control_entry &c)
{
    param_def d = c.control;
    hostsim::value_as_applied(d, sim.inst(inst).input->world);
    const std::vector<std::string> items = hostsim::popup_items(&pc, &c, -1);
    std::string value = hostsim::settable_text(d, c.is_integer != 0, &items, terminal_text);
    // A control this host makes none of (the border controls on some hosts): the engine's text
    // of the default.
    if (value.empty())
        value = shown_name(c.control_name) + "=" + terminal_text(c.value_text ? c.value_text : "");
    if (c.value_effect == c.effect || c.value_effect < 1)
        return "it keeps the value its definition gives, " + value;
    return "it keeps the value of the control of effect " + effect_label(pc, c.value_effect) +
        ", which holds the shared name " + terminal_text(c.name) + ": " + value;
}

// ---- values ----------------------------------------------------------------------------------

// Comma-separated decimal numbers (decimal_number); infinities are taken (and clamped by the
// caller), NaN is not.
bool parse_numbers(const std::string &text, std::vector<double> &values)
{
    values.clear();
    for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        double v = 0;
        if (!decimal_number(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from), v))
            return false;
        values.push_back(v);
        if (comma == std::string::npos)
            return true;
        from = comma + 1;
    }
}

// One decimal number, the form of sliders, angles, check boxes and a pop-up's item number.
bool parse_number(const std::string &text, double &value)
{
    std::vector<double> v;
    if (!parse_numbers(text, v) || v.size() != 1)
        return false;
    value = v[0];
    return true;
}

std::string number_text(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// `v` limited to lo..hi; `clamped` tells whether it had to be.
double clamp_to(double v, double lo, double hi, bool &clamped)
{
    if (v < lo) {
        clamped = true;
        return lo;
    }
    if (v > hi) {
        clamped = true;
        return hi;
    }
    return v;
}

// A 16.16 value from a number in control units, limited to lo..hi (16.16).
int32_t fixed16_within(double v, int32_t lo, int32_t hi, bool &clamped)
{
    const double f = clamp_to(std::round(v * 65536.0), (double)lo, (double)hi, clamped);
    return (int32_t)f;
}

// Sets a control's value from the text --param gives, as a host would: a value outside the
// control's valid range is clamped to it, and `notes` gets a line saying so. A refusal (wrong
// use) when the value is not of the control's form. A pop-up's item text names one of `items`,
// the engine's (hostsim::popup_items), as items_named takes it, letter case set aside when
// `any_case` (the effect pop-up); its value is that item's number.
refusal set_value(param_def &d, const std::string &shown, const std::string &value, std::vector<std::string> &notes,
                  std::vector<std::string> items = {}, bool any_case = false)
{
    const auto wrong = [&shown](const std::string &what) {
        return refusal{terminal_text(what) + ", got " + quoted_text(shown), EXIT_WRONG_USE};
    };
    std::vector<double> v;
    bool clamped = false;
    std::string range;
    switch (d.param_type) {
    case PARAM_POPUP: {
        const std::string control = terminal_text(shown.substr(0, shown.find('=')));
        // An item's number as --effect takes an effect's: digits alone.
        long long number = 0;
        if (whole_number(value, number)) {
            const double n = std::max<int>(1, d.u.popup.num_choices);
            const double k = clamp_to((double)number, 1.0, n, clamped);
            d.u.popup.value = (int32_t)k;
            range = "items 1 to " + std::to_string(d.u.popup.num_choices);
            break;
        }
        // The value is the item's number: never one past the control's choices.
        if (items.size() > (size_t)std::max<int>(0, d.u.popup.num_choices))
            items.resize((size_t)std::max<int>(0, d.u.popup.num_choices));
        const std::vector<int> fitting = items_named(items, value, any_case);
        if (fitting.size() == 1) {
            d.u.popup.value = fitting[0] + 1;
            return {};
        }
        if (fitting.size() > 1)
            return {"pop-up " + control + ": " + quoted_text(value) + " fits more than one item (" +
                        fitting_items_text(items, fitting) +
                        "); give the one meant as it is written there, or its number",
                    EXIT_WRONG_USE};
        double other = 0;
        if (decimal_number(value, other))
            return {"pop-up " + control + ": an item's number is a whole number in digits alone (items 1 to " +
                        std::to_string(d.u.popup.num_choices) + "), got " + quoted_text(value),
                    EXIT_WRONG_USE};
        const std::string listed = items.empty()
            ? "the engine lists no texts of its items: give its number, items 1 to " +
                std::to_string(d.u.popup.num_choices)
            : "its items: " + listed_names(items);
        return {"pop-up " + control + " has no item " + quoted_text(value) + " (" + listed + ")", EXIT_WRONG_USE};
    }
    case PARAM_CHECKBOX: {
        double number = 0;
        if (!parse_number(value, number) || (number != 0 && number != 1))
            return wrong("a check box takes 0 or 1");
        d.u.checkbox.value = number != 0;
        break;
    }
    case PARAM_COLOR: {
        if (!parse_numbers(value, v) || v.size() != 3)
            return wrong("a colour takes R,G,B from 0 to 1");
        uint8_t c[3];
        for (int k = 0; k < 3; k++)
            c[k] = (uint8_t)std::lround(clamp_to(v[(size_t)k], 0.0, 1.0, clamped) * 255);
        d.u.color.value.red = c[0];
        d.u.color.value.green = c[1];
        d.u.color.value.blue = c[2];
        range = "0 to 1 per channel";
        break;
    }
    case PARAM_POINT:
        if (!parse_numbers(value, v) || v.size() != 2)
            return wrong("a point takes X,Y in pixels");
        d.u.point.x_value = fixed16_within(v[0], INT32_MIN, INT32_MAX, clamped);
        d.u.point.y_value = fixed16_within(v[1], INT32_MIN, INT32_MAX, clamped);
        range = "-32768 to 32767.99998 pixels";
        break;
    case PARAM_ANGLE:
        if (!parse_numbers(value, v) || v.size() != 1)
            return wrong("an angle takes degrees");
        d.u.angle.value = fixed16_within(v[0], INT32_MIN, INT32_MAX, clamped);
        range = "-32768 to 32767.99998 degrees";
        break;
    case PARAM_SLIDER_FIXED: {
        if (!parse_numbers(value, v) || v.size() != 1)
            return wrong("a slider takes a number");
        int32_t lo = d.u.slider.valid_min, hi = d.u.slider.valid_max;
        if (lo > hi)
            std::swap(lo, hi);
        d.u.slider.value = fixed16_within(v[0], lo, hi, clamped);
        range = number_text(lo / 65536.0) + " to " + number_text(hi / 65536.0);
        break;
    }
    default:
        return {"control " + terminal_text(shown.substr(0, shown.find('='))) + " cannot be set from the command line",
                EXIT_WRONG_USE};
    }
    if (clamped)
        notes.push_back(terminal_text(shown) + " is outside the control's range (" + range +
                        "): clamped to it, as a host does");
    return {};
}

// ---- layer inputs ----------------------------------------------------------------------------

// The plug-in's input that host control `index` stands for (from 1); 0 for none.
int input_of_control(const plugin_controls &pc, size_t index)
{
    for (int i = 1; i < pc.n_inputs; i++)
        if (pc.input_host_index[i] == (int)index)
            return i;
    return 0;
}

// The names of the inputs of a mask.
std::string input_names(const plugin_controls &pc, unsigned mask)
{
    std::vector<std::string> names;
    for (int i = 0; i < pc.n_inputs && i < 32; i++)
        if (mask & (1u << i))
            names.push_back(terminal_text(pc.input_names[i]));
    return joined(names);
}

// Every input of the plug-in.
unsigned all_inputs(const plugin_controls &pc) { return pc.n_inputs >= 32 ? ~0u : (1u << pc.n_inputs) - 1; }

// The inputs form `f` takes as its definition names and lists them (those that got no layer
// control too). The first is the layer the effect is applied to, which a form may name otherwise
// than the plug-in's first effect does.
std::string form_inputs_text(const plugin_controls &pc, int f)
{
    const effect_form_inputs *own = pc.form_inputs ? &pc.form_inputs[f] : nullptr;
    if (!own || own->count < 1)
        return input_names(pc, pc.forms[f].input_mask);
    std::vector<std::string> names;
    for (int k = 0; k < own->count; k++) {
        const int input = own->inputs[k];
        // A name too long to keep: the plug-in's name of the input it reads, if any.
        const char *name = own->names[k] && *own->names[k] ? own->names[k]
            : input >= 0 && input < pc.n_inputs                ? pc.input_names[input]
                                                               : "";
        if (*name)
            names.push_back(terminal_text(name));
    }
    return joined(names);
}

// The inputs each form of effect `k` takes, as each form's definition names them: "Source,
// Matte" or "Source; or Source, Matte".
std::string forms_text(const plugin_controls &pc, int k)
{
    std::vector<std::string> forms;
    for (int f = 0; f < pc.n_forms; f++)
        if (pc.forms[f].effect == k)
            forms.push_back(form_inputs_text(pc, f));
    return joined(forms, "; or ");
}

bool takes_input(const plugin_controls &pc, int k, int input)
{
    for (int f = 0; f < pc.n_forms; f++)
        if (pc.forms[f].effect == k && (pc.forms[f].input_mask & (1u << input)))
            return true;
    return false;
}

// Whether a form of effect `k` gives its own layer (its first input) the name `name`: a picture
// given by that name is not taken, the layer being the picture --in gives.
bool names_its_layer(const plugin_controls &pc, int k, const char *name)
{
    for (int f = 0; pc.form_inputs && name && f < pc.n_forms; f++)
        if (pc.forms[f].effect == k && pc.form_inputs[f].count > 0 && pc.form_inputs[f].names[0] &&
            strcasecmp(pc.form_inputs[f].names[0], name) == 0)
            return true;
    return false;
}

// Connects the picture of `file` to layer control `index`, as a host connects a layer: a clip of
// one frame, of its own size, in the depth of the effect's own layer.
refusal connect_input(session &s, size_t index, const std::string &file)
{
    const std::string name = shown_name(s.sim.published()[index].name);
    std::string error;
    std::unique_ptr<hostsim::layer> picture = read_png(file, error);
    if (picture)
        picture = in_layout(std::move(picture), s.sim.inst(s.inst).input->world.host_format, error);
    if (!picture)
        return {"the picture of input " + name + ": " + error, EXIT_FAILURE};
    hostsim::instance &ins = s.sim.inst(s.inst);
    ins.values.at(index).u.layer.world = picture->world;
    std::vector<std::unique_ptr<hostsim::layer>> &clip = ins.clips[(int)index];
    clip.clear();
    clip.push_back(std::move(picture));
    return {};
}

// ---- the effect --------------------------------------------------------------------------------

// The effect `which` names: the pop-up item's number (from 1), else the effect whose name it
// names as items_named takes it, letter case set aside as the engine compares effect names.
refusal pick_effect(const plugin_controls &pc, const std::string &which, int &k)
{
    const int n = pc.n_effects;
    long long number = 0;
    if (whole_number(which, number)) {
        if (number < 1 || number > n)
            return {"--effect " + quoted_text(which) + ": the plug-in has effects 1 to " + std::to_string(n),
                    EXIT_WRONG_USE};
        k = (int)number;
        return {};
    }
    const std::vector<std::string> names(pc.effect_names, pc.effect_names + n);
    const std::vector<int> fitting = items_named(names, which, true);
    if (fitting.size() == 1) {
        k = fitting[0] + 1;
        return {};
    }
    std::vector<std::string> shown;
    for (int i = 0; i < n; i++)
        if (fitting.empty() || std::find(fitting.begin(), fitting.end(), i) != fitting.end())
            shown.push_back(listed_name(names[(size_t)i]));
    if (fitting.size() > 1)
        return {"--effect " + quoted_text(which) + ": the name fits more than one effect (" + joined(shown) +
                    "); give the one meant as it is written there, or its number",
                EXIT_WRONG_USE};
    double other = 0;
    if (decimal_number(which, other))
        return {"--effect " + quoted_text(which) +
                    ": an effect's number is a whole number in digits alone (the plug-in has effects 1 to " +
                    std::to_string(n) + ")",
                EXIT_WRONG_USE};
    return {"--effect " + quoted_text(which) + ": the plug-in has no such effect (its effects: " + joined(shown) + ")",
            EXIT_WRONG_USE};
}

// A name both the effect pop-up and a layer input hold ("Effect" when an effect takes an input of
// that name) is told apart by the value: a number or the text of an effect picks the effect, any
// other value is the input's picture file.
void settle_popup_or_input(const hostsim::host_sim &sim, const plugin_controls &pc, const std::string &value,
                           control_lookup &found)
{
    if (found.how != fit::several || found.fitting.size() != 2 || pc.popup_index < 1)
        return;
    const control_target *popup = nullptr, *input = nullptr;
    for (const control_target &t : found.fitting)
        if (!t.entry && t.index == (size_t)pc.popup_index)
            popup = &t;
        else if (!t.entry && sim.published()[t.index].param_type == PARAM_LAYER)
            input = &t;
    if (!popup || !input)
        return;
    double number = 0;
    const bool picks =
        parse_number(value, number) ||
        !items_named(std::vector<std::string>(pc.effect_names, pc.effect_names + pc.n_effects), value, true).empty();
    found.target = picks ? *popup : *input;
    found.how = fit::one;
    found.fitting = {found.target};
}

struct assignment {
    std::string name, value, text;
};

// The refusal of effect `k`, whose inputs `names` got no layer control (past the plug-in's four
// input names), followed by `end`.
refusal no_layer_control(const plugin_controls &pc, int k, const std::vector<std::string> &names,
                         const std::string &end)
{
    std::vector<std::string> shown;
    for (const std::string &n : names)
        shown.push_back(terminal_text(n));
    const bool one = shown.size() == 1;
    return {"effect " + effect_label(pc, k) + " takes the input" + (one ? " " : "s ") + joined(shown) +
                (one ? ", which got no layer control" : ", which got no layer controls") +
                ": a plug-in takes at most four input names, and this one's are " +
                input_names(pc, all_inputs(pc)) + end,
            EXIT_FAILURE};
}

// An input that got no layer control and that `name` names (as written, else differing in case,
// "_" or blanks), with the effect one of whose forms takes it: `effect` when it is one, else the
// first; an empty name for none.
struct unplaced_input {
    std::string name;
    int effect = 0;
};
unplaced_input unplaced_input_named(const plugin_controls &pc, int effect, const std::string &name)
{
    unplaced_input exact, loosely;
    for (int own = 1; own >= 0; own--)
        for (int f = 0; f < pc.n_forms && pc.unplaced; f++) {
            if ((pc.forms[f].effect == effect) != (own == 1))
                continue;
            for (int i = 0; i < pc.unplaced[f].count; i++) {
                const std::string n = pc.unplaced[f].names[i];
                if (exact.name.empty() && n == name)
                    exact = {n, pc.forms[f].effect};
                if (loosely.name.empty() && folded(n) == folded(name))
                    loosely = {n, pc.forms[f].effect};
            }
        }
    return !exact.name.empty() ? exact : loosely;
}

// Why a name fits no control of `effect`, or several.
refusal unfit_name(const hostsim::host_sim &sim, const plugin_controls &pc, int effect, const assignment &a,
                   const control_lookup &found)
{
    if (found.how == fit::several) {
        std::vector<std::string> labels;
        for (const control_target &t : found.fitting)
            labels.push_back(t.label(sim));
        return {"--param " + terminal_text(a.text) + ": the name fits more than one control of effect " +
                    effect_label(pc, effect) + " (" + joined(labels) +
                    "); give the one meant as qhost params shows it or as its definition writes it",
                EXIT_WRONG_USE};
    }
    // Another effect's control: setting it would change nothing the picked effect shows.
    const effect_control_entry *other = other_effects_control(pc, effect, a.name);
    if (other && other->host_index >= 1)
        return {"the control " + quoted_text(a.name) + " belongs to effect " + effect_label(pc, other->effect) +
                    ": the selected effect " + effect_label(pc, effect) +
                    " does not read it (--effect picks the effect)",
                EXIT_WRONG_USE};
    const std::string names = settable_control_names(sim, pc, effect);
    return {"the definition has no control named " + quoted_text(a.name) +
                (names.empty() ? std::string(" (it has none that --param sets)") : " (its controls: " + names + ")") +
                (other ? "; effect " + effect_label(pc, other->effect) + " has one of that name" : std::string()),
            EXIT_WRONG_USE};
}

}  // namespace

refusal apply_command_line(session &s, const char *effect_arg, const std::vector<std::string> &params,
                           std::vector<std::string> &notes)
{
    const plugin_controls *pc = s.sim.effect_controls();
    if (!pc || pc->n_effects < 1)
        return {"the engine does not list the plug-in's effects and controls", EXIT_FAILURE};
    std::vector<assignment> given;
    for (const std::string &p : params) {
        const size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0)
            return {"--param needs NAME=VALUE, got " + quoted_text(p), EXIT_WRONG_USE};
        given.push_back({p.substr(0, eq), p.substr(eq + 1), p});
    }
    int picked = 0;
    std::string picked_by;
    if (effect_arg) {
        const refusal r = pick_effect(*pc, effect_arg, picked);
        if (r)
            return r;
        picked_by = "--effect " + terminal_text(effect_arg);
    }
    // The effect pop-up first, wherever it stands: the other names are the picked effect's.
    const int base = picked ? picked : shown_effect(s.sim, s.inst, *pc);
    const bool has_popup = pc->popup_index > 0 && (size_t)pc->popup_index < s.sim.published().size();
    std::vector<bool> picks(given.size());
    for (size_t i = 0; i < given.size() && has_popup; i++) {
        control_lookup found = find_control(s.sim, *pc, base, given[i].name);
        settle_popup_or_input(s.sim, *pc, given[i].value, found);
        if (found.how != fit::one || found.target.entry || found.target.index != (size_t)pc->popup_index)
            continue;
        picks[i] = true;
        param_def popup = s.sim.value(s.inst, pc->popup_index);
        const refusal r = set_value(popup, given[i].text, given[i].value, notes,
                                    hostsim::popup_items(pc, nullptr, pc->popup_index), true);
        if (r)
            return r;
        const int k = popup.u.popup.value;
        if (picked && k != picked)
            return {picked_by + " and --param " + terminal_text(given[i].text) + " pick different effects, " +
                        effect_label(*pc, picked) + " and " + effect_label(*pc, k) + ": give one of them",
                    EXIT_WRONG_USE};
        picked = k;
        picked_by = "--param " + terminal_text(given[i].text);
    }
    const int effect = picked ? picked : base;
    if (has_popup)
        s.sim.value(s.inst, pc->popup_index).u.popup.value = effect;

    // Every name is found before any value is set: wrong use is told before a picture is read.
    std::vector<size_t> targets(given.size());  // the host control of each; 0 for the pop-up's
    std::vector<const effect_control_entry *> entries(given.size());  // the effect's control, if one
    for (size_t i = 0; i < given.size(); i++) {
        if (picks[i])
            continue;
        const assignment &a = given[i];
        control_lookup found = find_control(s.sim, *pc, effect, a.name);
        settle_popup_or_input(s.sim, *pc, a.value, found);
        // A picture for an input that can never be read, whichever effect takes it.
        if (found.how == fit::none)
            if (const unplaced_input lost = unplaced_input_named(*pc, effect, a.name); !lost.name.empty())
                return no_layer_control(*pc, lost.effect, {lost.name},
                                        lost.effect == effect ? std::string()
                                                              : "; the picked effect " + effect_label(*pc, effect) +
                                                                    " does not take it");
        if (found.how != fit::one)
            return unfit_name(s.sim, *pc, effect, a, found);
        const control_target &t = found.target;
        if (t.entry && !t.index) {
            // Only a control that some host publishes lacks one "under this host".
            const bool publishable = pc->publishable && pc->publishable[t.entry - pc->controls];
            const char *why = publishable ? "under this host"
                : effect > 1 ? "(only the first effect's controls and those shared with it are published)"
                             : "(it is a later form's own: only the first effect's controls, as its first form holds "
                               "them, and those shared with them are published)";
            return {"the control " + quoted_text(a.name) + " of effect " + effect_label(*pc, effect) +
                        " has no host control " + why + ": " + kept_value_text(s.sim, s.inst, *pc, *t.entry),
                    EXIT_WRONG_USE};
        }
        if (input_not_taken(*pc, effect, t.index)) {
            const std::string name = shown_name(s.sim.published()[t.index].name);
            return {"--param " + terminal_text(a.text) + ": effect " + effect_label(*pc, effect) + " takes no input " +
                        name + " (its inputs: " + forms_text(*pc, effect) + ")" +
                        (names_its_layer(*pc, effect, pc->input_names[input_of_control(*pc, t.index)])
                             ? "; its " + name + " is the layer it is applied to, the picture of --in"
                             : ""),
                    EXIT_WRONG_USE};
        }
        // A host connects one layer to an input: a second picture is wrong use, as --in twice is;
        // an empty name names no picture.
        if (s.sim.published()[t.index].param_type == PARAM_LAYER && a.value.empty())
            return {"--param " + terminal_text(a.text) + ": input " + shown_name(s.sim.published()[t.index].name) +
                        " needs a file name, got \"\"",
                    EXIT_WRONG_USE};
        if (s.sim.published()[t.index].param_type == PARAM_LAYER)
            for (size_t j = 0; j < i; j++)
                if (targets[j] == t.index)
                    return {"--param " + terminal_text(given[j].text) + " and --param " + terminal_text(a.text) +
                                " give input " + shown_name(s.sim.published()[t.index].name) +
                                " twice: give it one picture",
                            EXIT_WRONG_USE};
        targets[i] = t.index;
        entries[i] = t.entry;
    }
    for (size_t i = 0; i < given.size(); i++) {
        if (picks[i])
            continue;
        const assignment &a = given[i];
        const size_t index = targets[i];
        const refusal r = s.sim.published()[index].param_type == PARAM_LAYER
            ? connect_input(s, index, a.value)
            : set_value(s.sim.value(s.inst, (int)index), a.text, a.value, notes,
                        hostsim::popup_items(pc, entries[i], (int)index));
        if (r)
            return r;
    }
    return {};
}

refusal check_rendered_effect(const hostsim::host_sim &sim, const char *picture)
{
    const plugin_controls *pc = sim.effect_controls();
    if (!pc || !pc->last_choice.made)
        return {};
    const effect_choice &c = pc->last_choice;
    // A form whose controls are named otherwise than its effect's first form's reads the first
    // form's values by position: its picture would not be the one its definition describes.
    const int form = pc->rendered_form;
    if (c.rendered == c.asked && pc->form_mismatches && form >= 0 && form < pc->n_forms && pc->form_mismatches[form])
        return {"effect " + effect_label(*pc, c.asked) + " would render its form taking " + form_inputs_text(*pc, form) +
                    " with the controls of its first form, by position, as the engine said: \"" +
                    engine_text(pc->form_mismatches[form]) +
                    "\" (give each form of an effect the same controls in the same order); " + picture + " was written",
                EXIT_FAILURE};
    // None of the picked effect's forms taking the inputs, the engine keeps the effect it had
    // selected: still the picked one (its inputs not given read as empty, as a lone effect's do),
    // or another.
    if (c.rendered == c.asked)
        return {};
    // The engine counts an input as connected when it is given a picture, when every effect of
    // the plug-in takes it, and, given none, when it defaults to the effect's own layer; the
    // inputs so counted choose the form whose inputs they are. So a form can be chosen only when
    // it takes every input counted whatever is given, and then by the pictures of its further
    // inputs, no others.
    const unsigned all = all_inputs(*pc);
    unsigned always = all;
    for (int f = 0; f < pc->n_forms; f++)
        always &= pc->forms[f].input_mask;
    always |= 1u;
    for (int i = 1; i < pc->n_inputs && i < 32; i++) {
        const int index = pc->input_host_index[i];
        if (index > 0 && (size_t)index < sim.published().size() &&
            sim.published()[(size_t)index].param_type == PARAM_LAYER &&
            sim.published()[(size_t)index].u.layer.default_layer == LAYER_DEFAULT_SELF)
            always |= 1u << i;
    }
    always &= all;
    const unsigned given = c.present & all & ~always;  // the pictures that count, and could be left out
    // Each form that can be chosen, by the pictures to give and to leave out, the fewest first;
    // not one that asks for all another asks for and more.
    struct way {
        int form;
        unsigned give, leave_out;
    };
    std::vector<way> all_ways, ways;
    for (int f = 0; f < pc->n_forms; f++) {
        const unsigned mask = pc->forms[f].input_mask & all;
        if (pc->forms[f].effect == c.asked && !(always & ~mask))
            all_ways.push_back({f, mask & ~always & ~given, given & ~mask});
    }
    const auto more = [](const way &a, const way &b) {
        return (a.give & b.give) == b.give && (a.leave_out & b.leave_out) == b.leave_out &&
            (a.give != b.give || a.leave_out != b.leave_out);
    };
    for (const way &w : all_ways)
        if (std::none_of(all_ways.begin(), all_ways.end(), [&](const way &o) { return more(w, o); }))
            ways.push_back(w);
    std::stable_sort(ways.begin(), ways.end(), [](const way &a, const way &b) {
        return std::popcount(a.give | a.leave_out) < std::popcount(b.give | b.leave_out);
    });
    const auto params_for = [pc](unsigned inputs) {
        std::vector<std::string> how;
        for (int i = 1; i < pc->n_inputs && i < 32; i++)
            if (inputs & (1u << i))
                how.push_back("--param " + shown_name(pc->input_names[i]) + "=FILE.png");
        return joined(how, " ");
    };
    const auto several = [](unsigned inputs) { return (inputs & (inputs - 1)) != 0; };
    const std::string rendered = c.rendered >= 1 ? "the engine renders effect " + effect_label(*pc, c.rendered) +
            " in its place"
                                                 : std::string();
    const std::string written = "; " + std::string(picture) + " was written";
    // What keeps each form from being chosen when none can be: an input it does not take that
    // defaults to the effect's own layer (every form takes those every effect takes).
    unsigned blocking = 0;
    for (int f = 0; f < pc->n_forms; f++)
        if (pc->forms[f].effect == c.asked)
            blocking |= always & ~pc->forms[f].input_mask & ~1u;
    // A form the inputs counted should have chosen: the engine counted otherwise than told here.
    if (std::any_of(ways.begin(), ways.end(), [](const way &w) { return !w.give && !w.leave_out; }) ||
        (ways.empty() && !blocking))
        return {"no form of effect " + effect_label(*pc, c.asked) + " takes the inputs counted as connected (" +
                    input_names(*pc, c.present | always) + "; its inputs: " + forms_text(*pc, c.asked) + ")" +
                    (rendered.empty() ? "" : "; " + rendered) + written,
                EXIT_FAILURE};
    if (ways.empty()) {
        const bool one = !several(blocking);
        return {"whatever pictures are given, the engine chooses no form of effect " + effect_label(*pc, c.asked) +
                    ": " + input_names(*pc, blocking) +
                    (one ? " defaults to the layer the effect is applied to, so counts"
                         : " default to the layer the effect is applied to, so count") +
                    " as connected whether given a picture or not, and none of its forms takes " +
                    (one ? "it" : "them all") + " (its inputs: " +
                    forms_text(*pc, c.asked) + ")" + (rendered.empty() ? "" : "; " + rendered) + written,
                EXIT_FAILURE};
    }
    if (ways.size() == 1 && !ways[0].leave_out) {
        const bool one = !several(ways[0].give);
        return {"effect " + effect_label(*pc, c.asked) + " needs the input" + (one ? " " : "s ") +
                    input_names(*pc, ways[0].give) +
                    (one ? ", which was not given: give it" : ", which were not given: give each") +
                    " a picture with " + params_for(ways[0].give) +
                    (rendered.empty() ? "" : (one ? " (without it " : " (without them ") + rendered + ")") + written,
                EXIT_FAILURE};
    }
    std::vector<std::string> options;
    for (const way &w : ways) {
        std::string option;
        if (w.give)
            option = "give " + input_names(*pc, w.give) + (several(w.give) ? " a picture each" : " a picture") +
                " with " + params_for(w.give);
        if (w.leave_out)
            option += (w.give ? " and leave out the picture" : "leave out the picture") +
                std::string(several(w.leave_out) ? "s" : "") + " given to " + input_names(*pc, w.leave_out);
        options.push_back(option + ", for its form taking " + form_inputs_text(*pc, w.form));
    }
    return {"the pictures given choose no form of effect " + effect_label(*pc, c.asked) + ": " +
                joined(options, "; or ") + (rendered.empty() ? "" : " (as given, " + rendered + ")") + written,
            EXIT_FAILURE};
}

refusal check_rendered_form(session &s, const char *picture, std::vector<std::string> &notes)
{
    const plugin_controls *pc = s.sim.effect_controls();
    if (!pc || !pc->last_choice.made || !pc->unplaced || pc->rendered_form < 0 || pc->rendered_form >= pc->n_forms)
        return {};
    const effect_form_entry &form = pc->forms[pc->rendered_form];
    const effect_form_unplaced &lost = pc->unplaced[pc->rendered_form];
    if (lost.count > 0) {
        std::vector<std::string> names;
        for (int i = 0; i < lost.count; i++)
            names.push_back(lost.names[i]);
        return no_layer_control(*pc, form.effect, names, std::string("; ") + picture + " was written");
    }
    // A picture given to an input the rendered form does not take (another form of the item
    // takes it) is not read.
    const hostsim::instance &ins = s.sim.inst(s.inst);
    for (int i = 1; i < pc->n_inputs && i < 32; i++) {
        if (form.input_mask & (1u << i))
            continue;
        const auto clip = ins.clips.find(pc->input_host_index[i]);
        if (clip != ins.clips.end() && !clip->second.empty())
            notes.push_back("the picture given to " + terminal_text(pc->input_names[i]) +
                            " is not read: no form of effect " + effect_label(*pc, form.effect) +
                            " takes the inputs given, and the one that renders takes " +
                            form_inputs_text(*pc, pc->rendered_form));
    }
    return {};
}

}  // namespace qhost
