// The genotype engine's table of host services, and what it needs of the host's in-data and
// worlds that it can read for itself.
#include "genotype/host_services.h"

#include "convert/raster.h"
#include "genotype/eval_frames.h"
#include "runtime/render_records.h"

namespace {

int run_as_is(const std::function<int()> &call) { return call(); }
void no_detect(in_data *) {}
int no_change(param *) { return 0; }
void no_select(int, int) {}

const genotype_host no_host = {run_as_is, no_detect, no_change, no_select};
const genotype_host *installed = &no_host;

}  // namespace

const genotype_host &genotype_host_services() { return *installed; }

void install_genotype_host(const genotype_host *host) { installed = host ? host : &no_host; }

int32_t host_local_step(const in_data *in)
{
    int32_t step = in->local_time_step;
    if (host_context.host_id == HOST_PREMIERE && in->field != 0)
        step *= 2;
    return step;
}

void host_layer_origin(const in_data *in, int *ox, int *oy)
{
    const int32_t x = in->pre_effect_source_origin_x, y = in->pre_effect_source_origin_y;
    // On Final Cut, or when either origin coordinate lies outside ±50000, the origin is taken as 0
    // rather than the host's value.
    if (host_context.host_id == HOST_FINAL_CUT || x > 50000 || x < -50000 || y > 50000 || y < -50000) {
        *ox = *oy = 0;
        return;
    }
    *ox = -x;
    *oy = -y;
}

void centre_on_first_input(raster_description &r, const raster_description &first)
{
    // Shifts r by the difference of the halved far edges; e.g. first at origin 0, width 100 gives
    // 50, r at origin 0, width 41 gives 20, so r moves right by 30.
    r.x_origin += (first.x_origin + first.width) / 2 - (r.x_origin + r.width) / 2;
    r.y_origin += (first.y_origin + first.height) / 2 - (r.y_origin + r.height) / 2;
}

void describe_host_world(raster_description &r, in_data *in, const layer_world *w, int ox, int oy, bool solid)
{
    // Reset first so that fields not set below keep their defaults.
    r = raster_description{};
    r.row_pixels = w->width;
    r.rows = w->height;
    r.width = w->width;
    r.height = w->height;
    r.x_origin = ox;
    r.y_origin = oy;
    const uint32_t format = get_world_pixel_format(in, w);
    const Globals *gl = current_globals();
    const bool bgra = gl && (gl->state_flags & STATE_FULL_RANGE_16);
    int64_t pad;
    if (format == PIXEL_FORMAT_ARGB128) {
        r.ptype = PTYPE_RGBAF;
        r.bits_per_sample = 32;
        r.bytes_per_pixel = 16;
        // Padding is counted in samples: unused row bytes divided by bytes per sample, e.g.
        // ARGB64, width 10, row_bytes 96 gives (96-80)/2 = 8.
        pad = ((int64_t)w->row_bytes - 16LL * w->width) / 4;
    } else if (format == PIXEL_FORMAT_ARGB64) {
        r.ptype = bgra ? PTYPE_BGRA16 : PTYPE_RGBA16;
        r.bits_per_sample = 16;
        r.bytes_per_pixel = 8;
        pad = ((int64_t)w->row_bytes - 8LL * w->width) / 2;
    } else {
        r.ptype = bgra ? PTYPE_BGRA8 : PTYPE_RGBA8;
        r.bits_per_sample = 8;
        r.bytes_per_pixel = 4;
        pad = (int64_t)w->row_bytes - 4LL * w->width;
    }
    // A row_bytes smaller than the pixels need gives negative padding, which is clamped to 0.
    r.row_pad_samples = pad < 0 ? 0 : (int32_t)pad;
    r.pixel_scale = 1;
    r.alpha_level = 1.0f;
    r.flags = solid ? RASTER_FLAG_NO_ALPHA : 0;
    if (solid) {
        r.alpha_kind = 1;
        // A solid world drops its alpha channel; types with no case here keep their type.
        switch (r.ptype) {
        case PTYPE_RGBA8: r.ptype = PTYPE_RGB8; break;
        case PTYPE_BGRA8: r.ptype = PTYPE_BGR8; break;
        case PTYPE_RGBA16: r.ptype = PTYPE_RGB16; break;
        case PTYPE_RGBAF: r.ptype = PTYPE_RGBF; break;
        default: break;
        }
    } else {
        r.alpha_kind = 2;
    }
}
