#pragma once

// The controls of each effect of a plug-in as the engine read its definitions, for a host-side
// tool that sets controls by name (`qhost render --param`): which effect each control belongs
// to and which of the host's controls it reads. A tool that read the definition texts itself
// would disagree with the engine about sharing, comments and the effect pop-up's items.

#include "hostapi/effect_api.h"

struct effect_control_entry {
    int effect;                // the effect pop-up's item it belongs to, from 1
    const char *name;          // the definition's name ("gain")
    const char *control_name;  // the host control's name it has, or would have if published ("Gain", "Offset Y")
    const char *value_text;    // the default as the engine uses it, for messages ("0.25", "[1 0.5]"; a box 0 or 1)
    int channel;               // which of the definition's host controls it is (0..3)
    int host_index;            // the host control it reads; -1 when no host control stands for it
    int is_integer;            // the engine takes the host slider's value rounded to a whole number,
                               // floor(v + 0.5) (an int control that no percent or screen mode converts)
    param_def control;         // the host control as it is made from the default the effect takes (a
                               // point's default in percent of the layer, as a host is given it)
    int value_effect;          // the effect whose definition gives that default: `effect`, or the one
                               // holding the name the control shares
};

// One form of an effect: the inputs it takes. Variants of one effect (the same name, other
// inputs) are forms of one pop-up item; a lone form of each is usual.
struct effect_form_entry {
    int effect;           // the pop-up item, from 1
    unsigned input_mask;  // bit i: it takes input i of the plug-in
};

// The engine's choice of effect at an instance's latest frame set-up, render or smart
// pre-render: the item the effect pop-up asked for, the inputs counted as present, and the
// effect they chose. When none of the asked item's forms takes those inputs, the engine renders
// the effect it had selected before, which may be another item's.
struct effect_choice {
    int made;          // 0 before any frame
    int asked;         // the pop-up's item, from 1
    unsigned present;  // bit i: input i counted as present
    int chosen;        // the item whose form the inputs chose: `asked`, or 0 when none fits
    int rendered;      // the item rendered
};

// The inputs a form's definition names that got no layer control: the plug-in's input names were
// full (it takes four at most), so they can never be given a picture and read as empty.
struct effect_form_unplaced {
    int count;
    const char *const *names;  // as the definition writes them
};

// One form's own inputs, in the order its definition lists them: the names it gives them and the
// plug-in's input each reads (into `input_names`; the first is always input 0, the layer the
// effect is applied to, whatever its name). The plug-in's names are those of the definition that
// named each input first: a form may name input 0 otherwise, and spell the others in another case.
struct effect_form_inputs {
    int count;
    const char *const *names;  // as the definition writes them; "" for one it names too long to keep
    const int *inputs;         // the plug-in's input each reads; -1 for one that got no layer control
};

// A pop-up control's items, one text each as the engine holds them: the host's list joins them
// with "|" (cut short past its length), so an item holding "|" reads there as two.
struct effect_popup_items {
    int count;                 // at most the control's num_choices
    const char *const *items;  // item 1 first
};

struct plugin_controls {
    int popup_index;                  // host index of the effect pop-up; -1 when none is published
    int n_effects;                    // the pop-up's items (1 for a lone effect)
    const char *const *effect_names;  // the engine's names of the effects, in pop-up order
    int n_controls;
    const effect_control_entry *controls;  // by effect, then in definition order
    // The plug-in's layer inputs, input 0 being the effect's own layer: their names, and the host
    // control of each (0 for input 0).
    int n_inputs;
    const char *const *input_names;
    const int *input_host_index;
    int n_forms;
    const effect_form_entry *forms;  // by pop-up item
    effect_choice last_choice;
    const effect_form_unplaced *unplaced;  // one per form, as `forms`
    int rendered_form;                     // the form rendered at the latest choice (into `forms`); -1 before any
    // By `forms`: null for a form that reads controls of its own names; else the message the engine
    // gave when it found the form's controls named otherwise than its effect's first form's, whose
    // controls the form then reads in their place, by position.
    const char *const *form_mismatches;
    // The fields below came later; a host that knows only those above reads the record as before.
    const effect_form_inputs *form_inputs;  // one per form, as `forms`
    // By `controls`: 1 for a control of the ones a host publishes (the first effect's, as its first
    // form holds them, and those shared with them), though this host may make no control of it
    // (host_index -1: the border controls on some hosts); 0 for one no host publishes (a later
    // effect's or a later form's own).
    const int *publishable;
    // By `controls`: a pop-up's items; {0, null} for a control of another kind. The effect
    // pop-up's items are `effect_names`.
    const effect_popup_items *popup_items;
};

// The controls of the plug-in whose global set-up gave `global_data`, once its parameter set-up
// read the definitions; null for any other handle. Variants of one effect (the same name, other
// inputs) are one pop-up item, and it lists the controls of each. A control shared between
// effects is listed under each with the same host index. Valid until the next call for the same
// plug-in or its global set-down.
typedef const plugin_controls *(*get_plugin_controls_fn)(host_handle global_data);

#define PLUGIN_CONTROLS_SYMBOL "get_plugin_controls"
