#include "runtime/render_records.h"

#include <cstring>

host_context_rec host_context;
render_env_rec render_env;

void reset_render_records()
{
    std::memset(&host_context, 0, sizeof host_context);
    std::memset(&render_env, 0, sizeof render_env);
    render_env.engine_step = 1;
    render_env.pixel_aspect_ratio = 1.0;
    render_env.downsample_x = 1.0;
    render_env.downsample_y = 1.0;
    render_env.pixel_y_scale = 1.0f;
    render_env.pixel_y_scale_inv = 1.0f;
}

namespace {
// The records hold their process-start values before any code of the host interface runs.
struct render_records_init {
    render_records_init() { reset_render_records(); }
} render_records_init_instance;
}  // namespace
