#pragma once

// The base of every on-screen widget: its name and enable param, its handle groups, the map from
// part names to the params they are bound to, the seven operations every kind provides, the
// binding of parts through a kind's alias table, and the readers and writers of bound parts.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "widgets/shapes.h"

struct param;
struct widget_enable;
struct genotype;

// The primary mark in a binding's enable_flags (bit 0).
enum : uint8_t { ENABLE_PRIMARY = 0x01 };

// Ends a kind's alias table (group ends are null entries).
extern const char part_table_end[];

// The canonical part name of a part name in an alias table, or null.
const char *lookup_part_alias(const char *part_name, const char *const *aliases);

// The conversion factors of a point channel: width and height terms, aspect, x and y factors.
struct conversion_factors {
    float Wt = 1, Ht = 1, a = 1, fx = 1, fy = 1;
};
conversion_factors compute_conversion_factors();

// A value in layer pixels (the widget's frame) into param units by the param's screen mode.
float to_param_units(const param *p, int channel, float v, float Wt, float Ht, float a, float fx, float fy);

class Widget {
public:
    Widget(const char *name, param *enable_param);
    virtual ~Widget();
    Widget(const Widget &) = delete;
    Widget &operator=(const Widget &) = delete;

    virtual void begin_drag(ShapeGroup *handle, float x, float y);
    virtual void drag(ShapeGroup *handle, float x, float y) = 0;
    virtual void end_drag(ShapeGroup *handle, float x, float y);
    virtual void read_params() = 0;
    virtual void write_params() = 0;
    // True when there is something to draw and hit-test.
    virtual bool place_shapes() = 0;

    // Fills the part map from the bindings through the kind's alias table and marks the
    // bindings of primary parts.
    void bind_parts(int count, widget_enable *const *bindings, const char *type_name, const char *const *aliases,
                    const char *const *primaries);

    // The part map entry of a name; a name not in the map is entered unbound.
    param *&part(const char *name);

    int get_part_bool(const char *part_name, bool *out);
    int get_part_float(const char *part_name, float *out);
    int get_part_pair(const char *part_name, float *out0, float *out1);
    int get_part_point(const char *part_name, float out[2]);
    void set_part_value(param *p, int channel, float value);
    int set_part_point(const char *part_name, float x, float y);

    // Appends a copy of a library glyph to handle group n (groups up to n are made).
    void add_shape(const Shape *glyph, int n);

    // The group hit at (x, y) in widget coordinates, or null (disabled, or nothing placed).
    ShapeGroup *hit_test(float x, float y);
    void draw();
    // False when the enable param reads 0.
    bool enabled();

    const char *name;
    param *enable_param;
    std::vector<ShapeGroup> shape_groups;
    std::map<std::string, param *> parts;
    int32_t hover_handle = -1;
    int32_t active_handle = -1;
    bool changed = false;
};

// The kind table's factory shape.
typedef Widget *(*widget_factory)(const char *type_name, const char *widget_name, param *enable_param,
                                  int binding_count, widget_enable *const *bindings);
