#pragma once

// Lines through a point at an angle, aspect-corrected angles and stretched lengths, shared by the
// timeslice and wipe widgets. Angles are degrees, counter-clockwise in widget coordinates.

struct angle_line {
    float x = 0, y = 0;     // a point of the line
    float dx = 0, dy = 0;   // its direction (cos a, sin a) from the sine table
};

// The table sine and cosine of an angle in degrees (257-entry table, linear interpolation).
float table_sin_degrees(float a);
float table_cos_degrees(float a);

void make_angle_line(angle_line *out, float x, float y, float a);
// The angle a turned as its direction turns when its x component is scaled by 1/r (mode 0) or
// by r (any other mode); never reduced into a fixed range.
float scale_angle_x(float a, float r, int mode);
// scale_angle_x with the current pixel aspect ratio.
float adjust_angle_for_aspect(float a, int mode);
// L times the stretch factor sqrt(cos^2 a + (sin a / q)^2) of the current frame.
float aspect_stretch(float L, float a);
// L divided by the stretch factor.
float aspect_unstretch(float L, float a);
float slice_offset_to_screen(float t, float w, float a);
float slice_offset_from_screen(float offset, float w, float a);
// Layer width / (4 v), with |v| below 0.0001 read as +0.0001.
float slice_width_from_param(float v);
float slice_width_to_param(float v);
