// Render set-up without a host: the channels read from each source image, and temporary images
// asked for before any render sized the raster.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/convert_state.h"
#include "support/eval_rig.h"
#include "genotype/effect_table.h"
#include "host/lifecycle.h"
#include "host/render_state.h"
#include "runtime/tables.h"

namespace {

// An effect table of the given inputs; every column's mask comes from `masks`.
struct table_rig {
    std::vector<std::string> names;
    std::vector<effect_column> columns;
    effect_table table{};

    table_rig(const char *plugin, std::vector<std::string> inputs, std::vector<uint32_t> masks)
        : names(std::move(inputs)), columns(masks.size())
    {
        table.plugin_name = plugin;
        for (size_t i = 0; i < names.size(); i++)
            table.input_names[i] = names[i].data();
        for (size_t c = 0; c < masks.size(); c++) {
            columns[c].mask = masks[c];
            columns[c].next = c + 1 < masks.size() ? &columns[c + 1] : nullptr;
        }
        table.columns = columns.empty() ? nullptr : &columns[0];
    }
};

// The kinds (channels) of the source images, by the alpha mode, the per-input alpha flags, the
// input names and the plug-in's name; a missing input takes a place only when every effect of
// the plug-in needs it. Source image k is the effect's own input k, whatever place its name has
// in the table; a name that was not stored leaves only its own image unset.
TEST(SourceImages, KindsOfTheSourceImages)
{
    struct row {
        const char *what, *plugin;
        std::vector<std::string> inputs;
        std::vector<uint32_t> masks;
        int present;
        int rgba_mode, rgba_ok_inputs, mask_color, keep_all;
        std::vector<int> kinds;   // of source images 1, 2, ... (9: left unset)
        std::vector<std::string> effect = {};   // the effect's own inputs, when not the table's
    };
    const row rows[] = {
        {"alpha mode 1 reads alpha", "Q_Comp", {"Source", "Matte"}, {3}, 3, 1, 0, 0, 0, {4, 4}},
        {"alpha mode 2 reads colour", "Q_Comp", {"Source", "Matte"}, {3}, 3, 2, 0, 0, 0, {3, 3}},
        {"per-input alpha flag", "Q_Comp", {"Source", "Matte"}, {3}, 3, 2, 2, 0, 0, {3, 4}},
        {"a colour matte", "Q_Comp", {"Source", "Matte"}, {3}, 3, 1, 0, 1, 0, {4, 3}},
        {"a lens input is colour", "Q_Flare", {"Source", "Lens"}, {3}, 3, 1, 0, 0, 0, {4, 3}},
        {"kept inputs", "Q_Flare", {"Source", "Lens"}, {3}, 3, 1, 0, 0, 1, {4, 4}},
        {"matte operations: first input colour", "Q_MatteOps", {"Source", "Back"}, {3}, 3, 1, 0, 0, 0, {3, 4}},
        {"mask effect: every input with alpha", "Q_Mask", {"Source", "Lens"}, {3}, 3, 1, 0, 0, 0, {4, 4}},
        {"a missing optional input takes no place", "Q_Comp", {"Source", "Matte", "Back"}, {5, 7}, 5, 2, 2, 0, 0,
         {3, 4}, {"Source", "Back"}},
        {"a missing input every effect needs keeps its place", "Q_Comp", {"Source", "Matte", "Back"}, {3, 7}, 1, 2,
         4, 0, 0, {3, 3}},
        {"inputs listed in another order read by name", "Q_Flare", {"Source", "Lens", "Back"}, {7}, 7, 1, 0, 0, 0,
         {4, 4, 3}, {"Source", "BACK", "lens"}},
        {"a name not stored leaves its own place", "Q_Flare", {"Source", "Lens"}, {3}, 3, 1, 0, 0, 0, {4, 9, 3},
         {"Source", "", "Lens"}},
    };
    for (const row &r : rows) {
        for (int kinds_only : {1, 0}) {
            eval_rig rig;
            rig.frame(PTYPE_RGBA8, 8, 4);
            table_rig t(r.plugin, r.inputs, r.masks);
            rig.globals.effect_table = &t.table;
            rig.geno.rgba_mode = (uint8_t)r.rgba_mode;
            rig.geno.rgba_ok_inputs = (uint8_t)r.rgba_ok_inputs;
            rig.geno.flags_b = r.mask_color ? GFB_MASK_COLOR : 0;
            const std::vector<std::string> &own = r.effect.empty() ? r.inputs : r.effect;
            rig.geno.input_count = (int8_t)own.size();
            for (size_t i = 0; i < own.size(); i++)
                std::strcpy(rig.geno.input_names[i], own[i].c_str());
            rig.globals.keep_all_inputs = r.keep_all;
            rig.globals.input_opacity_mode = 2;
            std::vector<layer_world> worlds(4);
            layer_world *layers[4] = {&worlds[0], &worlds[1], &worlds[2], &worlds[3]};
            for (int k = 0; k < 4; k++)
                conv.source_images[k].raster.alpha_kind = 2;
            for (int k = 0; k < 4; k++)
                rig.globals.var_elnum[GVAR_INPUT_0 + k] = 9;
            EXPECT_EQ(init_source_images(layers, r.present, kinds_only), 4) << r.what;
            for (size_t k = 0; k < r.kinds.size(); k++) {
                EXPECT_EQ(rig.globals.var_elnum[GVAR_INPUT_0 + k], r.kinds[k]) << r.what << " image " << k;
                if (!kinds_only && r.kinds[k] != 9) {
                    EXPECT_NE(get_source_image((int)k + 1), nullptr) << r.what;
                }
            }
            for (size_t k = r.kinds.size(); k < 4; k++)
                EXPECT_EQ(rig.globals.var_elnum[GVAR_INPUT_0 + k], 9) << r.what << " image " << k;
        }
    }
}

// Parameter set-up of a second plug-in after the first one set up a frame: no render has sized
// the temporary raster yet, so the nodes get no planes and nothing is refused.
TEST(TemporaryImages, NoPlanesBeforeARenderSizedTheRaster)
{
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 8, 4);
    render_env.short_image_size = 0;   // the frame set-up's pass left the render info behind
    node *image = rig.var(VAR_INPUT1, 4);
    image->image_count = 4;
    image->image_index = 0;
    rig.geno.nodes = image;
    rig.geno.node_count = 1;
    message_recorder log;
    get_temp_image_array_i(&rig.geno, 1, 0);
    EXPECT_EQ(image->node_images[0], nullptr);
    EXPECT_TRUE(log.messages().empty()) << log.all();
    rig.geno.nodes = nullptr;
    rig.geno.node_count = 0;
}

}  // namespace
