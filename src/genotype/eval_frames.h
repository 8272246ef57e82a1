#pragma once

// Frames at other times and interlacing: the clip nodes that read an input at another time
// through the host, the small frame cache that keeps those check-outs for a render, and the
// field nodes.

#include <cstdint>

#include "hostapi/effect_api.h"

struct node;

// The 32-bit pixel-format code of a host world (the world suite's answer when it has one).
uint32_t get_world_pixel_format(in_data *in, const layer_world *world);

// Image node bodies.
void get_frame(node *n);
void time_warp(node *n);
void interlace_get_frames(node *n);
void extract_field(node *n);
// The argument checks of interlace_get_frames: messages only, processing goes on.
void check_interlace_get_frames_args(node *n);

// The frame cache: prepares it for a node (-1), gives back the current slot's layer, and at the
// end of a smart render (or after an abort) gives back every slot still checked out.
// `input` is the genotype's own input, read at frame time t (in frames) from the layer of its
// name's slot; a smart render finds it by that slot's check-out id for t.
int begin_cached_frame();
const uint8_t *checkout_layer_at_time(int input, double t);
void checkin_cached_frame();
void checkin_all_cached_frames();
// Empties the cache without host calls (before a smart render; the host owns those pixels).
void clear_frame_cache();

// Check-out id of table input `slot` at frame time t (in frames): each input has ids of its own,
// apart from the ids of the current time and of the alignment probe.
int32_t frame_checkout_id(int slot, double t);

// The last frame a node reads at another time: frame values are 20.12, and an interpolating read
// takes the frame after the largest.
constexpr int LAST_READ_FRAME = (int)(((int64_t)INT32_MAX + 4095) >> 12);
