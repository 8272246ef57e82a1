#pragma once

// One definition per node family, shared by the thread-scaling benchmark and the worker-count
// test: the expression of dest with SRC for the input scaled by a parameter (or the parameter in
// the node's arguments), so that a changed parameter makes the family's node render again.

#include <string>

struct family_definition {
    const char *label;
    const char *body;   // the expression of dest; SRC stands for the scaled input
};

inline constexpr family_definition family_definitions[] = {
    {"pixel_ops", "(v3_to_v4 (+ (* (sqrt SRC) 0.5) (- SRC (* x 0.25))) 1)"},
    {"colour_ops", "(sat_scale (coerce_to_v4 (hsv_to_rgb (rgb_to_hsv (remove_alpha SRC)))) 0.5)"},
    {"noise", "(v4 (perlin_noise (* xy gain) 4 3 7 0) (voronoi (* xy gain) 4 0 7) 0 1)"},
    {"blur", "(v3_to_v4 (blur SRC 0.05 0 1 0) 1)"},
    {"sharpen", "(v3_to_v4 (sharpen SRC 1 0.4) 1)"},
    {"dir_blur", "(dir_blur SRC [0.05 0.05 0.05] 1.5707963 [0 0 0] 1 1 0 0)"},
    {"convolve", "(convolve SRC SRC [28 20] [37 29] [0 0] [1 1] 1 1 1 0 [1 1] 2 [0 0 0] 0 1)"},
    {"defocus", "(defocus SRC 0.02 2.2 1 1 2)"},
    {"z_blur", "(z_blur_interp SRC (ave_element SRC) 8 0.5 0.2 [0.02 0.02] 1 1)"},
    {"glow", "(v3_to_v4 (glow (remove_alpha SRC) 0.05 [1 1] 1 1 1 0) 1)"},
    {"gradient_n", "(v3_to_v4 (gradient_n 0.000244140625 [5 5 0 0] [0 0 0 0] [0 0 0 0] (v3 gain 0 0) [0 1 0] [0 0 1]"
                   " [0 0 0] [0 0 0] [0 0 0] 0 [1 1 1] [1 1 1] [1 1 1] [1 1 1]) 1)"},
    {"edge_dist", "(v3_to_v4 (coerce_to_v3 (edge_dist (- (get_alpha_or_luma (remove_alpha SRC)) 0.5) 1)) 1)"},
    {"emboss", "(emboss (get_alpha SRC) 0.01 1 SRC [1 1 1] [0 0] 0 0 0)"},
    {"warp", "(v3_to_v4 (warp SRC (+ xy [0.01 0.02]) [1 1] 1) 1)"},
    {"chroma_warp", "(v3_to_v4 (chroma_warp SRC xy (+ xy [0.01 0]) [0 0] 5 [1 1 1] [1 1 1] [1 1 1] 1 1) 1)"},
    {"film", "(film_effect SRC [1 1 0 0] [1 1.2 1 0] 0 [0 0 0] [0 1] [0.3 0.3 0.3] 0.1 [0.02 0.02 0.02] "
             "[0.3 0.3 0.3] [0.5 0.5 0.5 0] [0.5 0.5 0.5] [0 3 0.3 0.6])"},
    {"grain", "(grain SRC [0.4 0.4 0.4] [0.5 0.5 0.5] [0.3 0.6] 0 [0.5 0.5 0.5] 0 3)"},
    {"lens_flare", "(v3_to_v4 (+ (remove_alpha SRC) (lens_flare 6 [30 40] [0 0] 1 1 1 0 [1 1 1] [1 1 1] [1 1 1] 1 1 1 1)) 1)"},
    {"glare", "(v3_to_v4 (glare (remove_alpha SRC) 0.6 0 [0.2 0.2] 1 1 4 1 0 1 1 1 1) 1)"},
    {"draw_grid", "(v3_to_v4 (coerce_to_v3 (draw_grid [2 2] [60 60] [0 0] (v2 0.5 gain) 1 0 0 0 1 0 1)) 1)"},
};

// The definition Q_Scale of one family, its input scaled by the parameter `gain`.
inline std::string family_definition_text(const family_definition &d)
{
    std::string body = d.body;
    for (size_t at = body.find("SRC"); at != std::string::npos; at = body.find("SRC", at))
        body.replace(at, 3, "(* Source gain)");
    return std::string("(define Q_Scale (Source) (rgba_ok) gain = 0.75 dest = ") + body + ")";
}
