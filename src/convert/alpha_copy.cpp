/*
 * Copies alpha between pixel rows of different sample types, or fills the alpha slots with one
 * level, and leaves every other channel alone. alpha_copy_func switches on the destination type
 * and copy_to on the source type, so each pair of the five types gets its own copy_pair and
 * convert_alpha. copy_alpha_to_dest_row fits these to a host row: clip_raster_row splits the
 * columns into parts before, over and after the source layer. The parts outside get the layer's
 * alpha level, and the part over it gets a copy.
 */
#include "convert/alpha_copy.h"

#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/pixel_codec.h"
#include "convert/ptype.h"

using namespace convert_detail;

namespace {

// Clamped float to integer for alpha written into integer slots (NaN gives 0).
inline int32_t scale_alpha(double v, int32_t full) {
    // v == v is false only for NaN, so NaN joins the negatives at 0. Values at or above full clamp
    // to full, and the rest truncate.
    if (!(v == v) || v <= 0.0) return 0;
    if (v >= (double)full) return full;
    return (int32_t)v;
}

// The .99 added to each scale lets truncation reach full only at level 1.0. For 8-bit, 1.0 gives
// 255.99, which becomes 255, and 0.5 gives 127.995, which becomes 127.
template <int D> inline sample_t<D> alpha_from_level(float level) {
    constexpr sample_kind k = layout<D>::kind;
    if constexpr (k == KFLOAT) return level;
    else if constexpr (k == K8) return (uint8_t)scale_alpha(level * 255.99, 255);
    else if constexpr (k == K16) return (uint16_t)scale_alpha(level * 32768.99, 32768);
    else return (uint16_t)scale_alpha(level * 65535.99, 65535);
}

// One alpha sample from the source scale into the destination scale.
template <int D, int S> inline sample_t<D> convert_alpha(sample_t<S> v) {
    constexpr sample_kind dk = layout<D>::kind, sk = layout<S>::kind;
    if constexpr (dk == sk) {
        return v;
    } else if constexpr (sk == KFLOAT) {
        return alpha_from_level<D>(v);
    } else if constexpr (dk == KFLOAT) {
        if constexpr (sk == K8) return (float)v * (1.0f / 255.0f);
        else if constexpr (sk == K16) return (float)v * (1.0f / 32768.0f);
        else return (float)v * (1.0f / 65535.0f);
    } else {
        // Integer scales: full maps to full, rounded to nearest in between.
        constexpr uint32_t sf = sk == K8 ? 255 : sk == K16 ? 32768 : 65535;
        constexpr uint32_t df = dk == K8 ? 255 : dk == K16 ? 32768 : 65535;
        // Samples above the source's full, such as rgba16 values over 32768, are read as full
        // before rescaling.
        uint32_t x = (uint32_t)v > sf ? sf : (uint32_t)v;
        // Adding sf/2 rounds to nearest. For 8-bit 200 into rgba16, (200*32768 + 127) / 255 =
        // 25700.
        return (sample_t<D>)((x * (uint64_t)df + sf / 2) / sf);
    }
}

template <int D, int S> void copy_pair(uint8_t *dst, const uint8_t *src, int count) {
    for (int i = 0; i < count; ++i)
        pixel_at<D>(dst, i)[layout<D>::a] = convert_alpha<D, S>(pixel_at<S>(src, i)[layout<S>::a]);
}

template <int D> void copy_to(uint8_t *dst, const uint8_t *src, int src_ptype, int count) {
    switch (src_ptype) {
    case PTYPE_RGBAF: copy_pair<D, PTYPE_RGBAF>(dst, src, count); return;
    case PTYPE_BGRA16: copy_pair<D, PTYPE_BGRA16>(dst, src, count); return;
    case PTYPE_RGBA16: copy_pair<D, PTYPE_RGBA16>(dst, src, count); return;
    case PTYPE_BGRA8: copy_pair<D, PTYPE_BGRA8>(dst, src, count); return;
    case PTYPE_RGBA8: copy_pair<D, PTYPE_RGBA8>(dst, src, count); return;
    default: {
        char buf[PTYPE_NAME_BUFFER];
        // The message is keyed by its formatted text, so each unhandled pair is reported once
        // until the gap reports are reset.
        report_gap_once(8, "No alpha-copy func defined for ptype %s to %s",
                        ptype_name(src_ptype, buf), layout<D>::word);
        return;
    }
    }
}

template <int D> void fill_level(uint8_t *dst, float level, int count) {
    sample_t<D> v = alpha_from_level<D>(level);
    for (int i = 0; i < count; ++i) pixel_at<D>(dst, i)[layout<D>::a] = v;
}

}  // namespace

void alpha_copy_func(uint8_t *dest, int dest_ptype, const uint8_t *source, int source_ptype,
                     int count) {
    // A count of zero or less returns before any type is looked at, so bad types go unreported
    // then.
    if (count <= 0) return;
    switch (dest_ptype) {
    case PTYPE_RGBAF: copy_to<PTYPE_RGBAF>(dest, source, source_ptype, count); return;
    case PTYPE_BGRA16: copy_to<PTYPE_BGRA16>(dest, source, source_ptype, count); return;
    case PTYPE_RGBA16: copy_to<PTYPE_RGBA16>(dest, source, source_ptype, count); return;
    case PTYPE_BGRA8: copy_to<PTYPE_BGRA8>(dest, source, source_ptype, count); return;
    case PTYPE_RGBA8: copy_to<PTYPE_RGBA8>(dest, source, source_ptype, count); return;
    default: {
        char buf[PTYPE_NAME_BUFFER];
        report_gap_once(8, "No alpha-copy func defined for dest type %s", ptype_name(dest_ptype, buf));
        return;
    }
    }
}

void fill_alpha_level(uint8_t *dest, int dest_ptype, float level, int count) {
    if (count <= 0) return;
    switch (dest_ptype) {
    case PTYPE_RGBAF: fill_level<PTYPE_RGBAF>(dest, level, count); return;
    case PTYPE_BGRA16: fill_level<PTYPE_BGRA16>(dest, level, count); return;
    case PTYPE_RGBA16: fill_level<PTYPE_RGBA16>(dest, level, count); return;
    case PTYPE_BGRA8: fill_level<PTYPE_BGRA8>(dest, level, count); return;
    case PTYPE_RGBA8: fill_level<PTYPE_RGBA8>(dest, level, count); return;
    // An unknown destination type is left untouched and not reported, unlike in alpha_copy_func.
    default: return;
    }
}

void copy_alpha_to_dest_row(uint8_t *dest_row, int left, int right, int y,
                            const raster_description *dest_raster, const uint8_t *source_pixels,
                            const raster_description *source_raster) {
    if (left > right) return;
    int n = right - left + 1;
    int dp = dest_raster->ptype;
    // With no source description at all, the segment counts as fully opaque rather than taking any
    // level.
    if (!source_raster) {
        fill_alpha_level(dest_row, dp, 1.0f, n);
        return;
    }
    int before = 0, inside = 0, after = 0;
    std::ptrdiff_t first = 0, pad = 0;
    clip_raster_row(source_raster, left, right, y, &before, &inside, &after, &first, &pad);
    // Without source pixels, the whole segment is treated as outside the layer and gets its alpha
    // level.
    if (!source_pixels) {
        before += inside + after;
        inside = after = 0;
    }
    float level = source_raster->alpha_level;
    fill_alpha_level(dest_row, dp, level, before);
    // The destination advances past the filled columns, so the copied part and the after part land
    // in column order.
    uint8_t *d = dest_row + (std::ptrdiff_t)before * dest_raster->bytes_per_pixel;
    if (inside > 0)
        alpha_copy_func(d, dp, source_pixels + first * source_raster->bytes_per_pixel + pad,
                        source_raster->ptype, inside);
    // fill_alpha_level returns at once when after is 0, so segments ending inside the layer write
    // nothing here.
    fill_alpha_level(d + (std::ptrdiff_t)inside * dest_raster->bytes_per_pixel, dp, level, after);
}
