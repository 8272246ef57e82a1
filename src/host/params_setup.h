#pragma once

// Parameter set-up: the plug-in's definitions become the host's list of controls.

#include <string>
#include <vector>

#include "nodes/common/definition_libraries.h"
#include "host/globals.h"

enum {
    PARAM_ID_FIRST = 50,        // running id of the first parameter control
    GROUP_ID_BASE = 250,        // group starts and ends: + group counter
    WIDGET_ID_BASE = 200,       // widget show boxes: + widget counter
    NO_HOST_INDEX = -100,
    POPUP_ITEMS_MAX = 1023,     // characters of a pop-up's joined items
    NAME_LIST_ITEMS_MAX = 2047, // characters of a library name list
    MAX_POPUP_ITEM_TEXTS = 32,
};

// The engine's custom-effect mode (host_state.custom_mode).
enum { CUSTOM_UNDECIDED = 0, CUSTOM_BY_INDEX = 1, CUSTOM_BY_NAME = 2 };

int add_host_params(in_data *in, int *host_index, int *running_id);

// The host controls (at most 4) that a parameter is published as on this host, made from its
// defaults in publishing order and not added to the host; none where this host publishes none.
// A pop-up's item texts are held here, so the record stays where it is while they are in use.
struct param_controls {
    int count = 0;
    int span = 0;               // host indices and ids the parameter takes (sliders, dials: one per element)
    param_def defs[4] = {};
    std::string texts[4];
    // A pop-up's items, each as the engine holds it: texts[k] joins them with "|" (cut short
    // past its length), which cannot tell an item holding "|" from two.
    std::vector<const char *> items[4];
    param_controls() = default;
    param_controls(const param_controls &) = delete;
    param_controls &operator=(const param_controls &) = delete;
};
// `publishing`: the set-up publishes them (a definition's range warning is printed then only).
void make_param_controls(const param *p, int first_id, bool publishing, param_controls *out);
// The param id of a parameter this host gets no control for (below 0), else 0.
int unpublished_param_id(const param *p);
// The control name of element k, in control-name style, at most 31 characters.
std::string param_control_name(const param *p, int k);
// Words capitalised, blanks for underscores, unprintable characters dropped.
std::string control_name_style(const char *name);
int library_list_kind(const param *p);
void make_widget_show_params(genotype *g);
std::string make_config_summary();
void negotiate_image_format(in_data *in);

