/*
 * Stands in for the widget host during tests. SetUp sends messages to a vector through record and
 * installs a table of fake callbacks; these read geometry and host id from the global fake and
 * count refreshes and writes there. make_param and binding create objects that the fixture owns
 * and registers. In SetUp the genotype and draw recorder are attached only after the widget state
 * is reset, and TearDown undoes the installs in reverse.
 */
#include "widget_test_support.h"

#include <cstring>

#include "host/param_io.h"
#include "runtime/messages.h"

fake_host fake;

namespace {

std::vector<recorded_message> messages;

// A null text is kept as an empty string, so saw can search every entry.
int record(int level, const char *text)
{
    messages.push_back({level, text ? text : ""});
    return 0;
}

void fake_refresh(param *p) { fake.refreshes[p]++; }

int fake_write(param *p, int first, int count, const float *values)
{
    if (first > p->nchannels)
        return 0;
    // Colours accept only a whole three-channel write starting at channel 0; anything else is
    // reported as an error and refused with 0.
    if (p->ptype == PTYPE_COLOR && (first != 0 || count != 3)) {
        report_message(MSG_ERROR, "Trying to set %d channels of color %s starting with %d\n", count, p->name, first);
        return 0;
    }
    // Copying stops at nchannels, so with 3 channels, first 1 and count 4, only two values land.
    for (int i = 0; i < count && first + i < p->nchannels; i++)
        p->value[first + i] = values[i];
    fake.writes++;
    return 1;
}

float fake_map(const param *p, int axis, int flag, double Wt, double Ht, double a, double fx, double fy, float v)
{
    // Only the low bit of flag reaches the mapping as its factor flag, unlike fake_host_map, which
    // always passes 1.
    return map_param_screen_value(p, axis, flag & 1, Wt, Ht, a, fx, fy, v);
}

void fake_geometry(widget_geometry *out) { *out = fake.geometry; }
void fake_prepare(in_data *) {}
int fake_host_id() { return fake.host_id; }
void fake_detect(in_data *) {}

const widget_host fake_services = {fake_refresh, fake_write,     fake_map,   fake_geometry,
                                   fake_prepare, fake_host_id, fake_detect};

}  // namespace

std::vector<recorded_message> &recorded_messages() { return messages; }

float fake_host_map(const param *p, int axis, float v, double Wt, double Ht, double a, double fx, double fy)
{
    return map_param_screen_value(p, axis, 1, Wt, Ht, a, fx, fy, v);
}

void WidgetTest::SetUp()
{
    set_message_handler(record);
    // Cleared after the handler is set, so each test starts with no recorded messages.
    messages.clear();
    fake = fake_host{};
    fake.geometry.width = 720;
    fake.geometry.height = 486;
    fake.geometry.layer_w = 720;
    fake.geometry.layer_h = 486;
    reset_widget_state();
    install_widget_host(&fake_services);
    std::strcpy(geno.name, "test_effect");
    widget_state.binding_genotype = &geno;
    widget_state.dc_override = &rec;
}

void WidgetTest::TearDown()
{
    install_widget_host(nullptr);
    reset_widget_state();
    set_message_handler(nullptr);
}

param *WidgetTest::make_param(const char *name, int ptype, int channels, int screen_mode)
{
    auto p = std::make_unique<param>();
    // Each name lives in its own heap string, so the pointer handed to the param stays valid when
    // texts_ grows.
    texts_.push_back(std::make_unique<std::string>(name));
    p->name = texts_.back()->data();
    p->ptype = ptype;
    p->nchannels = (uint8_t)channels;
    p->min_bound = -1e6f;
    p->max_bound = 1e6f;
    p->scale = 1.0f;
    p->mode_flags = (uint8_t)screen_mode;
    // The host index is the param's position in params_, so the first param made in a test gets 0.
    p->host_index = (int16_t)params_.size();
    geno.params[geno.nparams++] = p.get();
    params_.push_back(std::move(p));
    return params_.back().get();
}

widget_enable *WidgetTest::binding(const char *part, const char *param_name)
{
    auto b = std::make_unique<widget_enable>();
    texts_.push_back(std::make_unique<std::string>(part));
    b->part_name = texts_.back()->data();
    if (param_name) {
        texts_.push_back(std::make_unique<std::string>(param_name));
        b->param_name = texts_.back()->data();
    }
    bindings_.push_back(std::move(b));
    return bindings_.back().get();
}

bool WidgetTest::saw(int level, const std::string &text) const
{
    // A message matches when its level is equal and it contains text anywhere.
    for (const recorded_message &m : messages)
        if (m.level == level && m.text.find(text) != std::string::npos)
            return true;
    return false;
}
