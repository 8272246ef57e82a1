#pragma once

// Fixtures of the widget tests: a message recorder, a host stand-in with settable geometry that
// counts refreshes and keeps written values, params made in code and a recording context.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "genotype/genotype.h"
#include "widgets/draw_recorder.h"
#include "widgets/widget_host.h"
#include "widgets/widget_list.h"
#include "widgets/widget_state.h"

struct recorded_message {
    int level;
    std::string text;
};

struct fake_host {
    widget_geometry geometry;
    int host_id = 1;
    std::map<const param *, int> refreshes;
    std::vector<std::string> info_lines;
    int writes = 0;
};

extern fake_host fake;

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A param owned by the fixture.
    param *make_param(const char *name, int ptype = PTYPE_FLOAT, int channels = 1, int screen_mode = 0);
    // A binding (part name, param name) owned by the fixture; a null param name stays null.
    widget_enable *binding(const char *part, const char *param_name);
    bool saw(int level, const std::string &text) const;

    genotype geno{};
    std::vector<std::unique_ptr<param>> params_;
    std::vector<std::unique_ptr<widget_enable>> bindings_;
    std::vector<std::unique_ptr<std::string>> texts_;
    DrawRecorder rec;
};

std::vector<recorded_message> &recorded_messages();
// The host's screen mapping with the factor flag set.
float fake_host_map(const param *p, int axis, float v, double Wt, double Ht, double a, double fx, double fy);
