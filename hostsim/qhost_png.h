#pragma once

// PNG files in and out of host layers, for qhost. Layers are 8-bit (ARGB32) or 16-bit (ARGB64,
// 0..32768) as a host holds them; files are RGBA of the same depth.

#include <cstdint>
#include <memory>
#include <string>

#include "hostsim.h"

namespace qhost {

// The largest picture qhost reads: the engine renders at most 30000 pixels per side, and a
// 16-bit layer of 2^28 pixels already takes 2 GiB.
constexpr int MAX_IMAGE_SIDE = 30000;
constexpr uint64_t MAX_IMAGE_PIXELS = uint64_t(1) << 28;
// The largest PNG file read: the largest picture taken, 16-bit and stored without compression
// (8 bytes a pixel), with room for the filter bytes and the chunks around it.
constexpr uint64_t MAX_PNG_FILE_BYTES = MAX_IMAGE_PIXELS * 8 + (uint64_t(64) << 20);

// zlib level of written files: fast by default; 9 gives the smallest file.
constexpr int DEFAULT_PNG_LEVEL = 1;

// Reads a PNG of any colour type into a new layer of its depth (16-bit files give ARGB64, all
// others ARGB32). Only a regular file of at most MAX_PNG_FILE_BYTES is read (a FIFO or a device
// ends at once with a message). A picture larger than the limits above, or larger than the
// file's compressed data could hold, is refused before any pixel buffer is made. Null, with
// `error`, on failure. Messages name the file as terminal_text shows it.
std::unique_ptr<hostsim::layer> read_png(const std::string &path, std::string &error);

// Writes an ARGB32 or ARGB64 layer as a PNG at zlib level `level` (0..9). "-" is standard
// output. A regular file (or a new one) is written beside the target under a temporary name
// (removed by SIGINT or SIGTERM) and renamed over it only when complete, keeping the permission
// bits of the file it replaces; on failure the temporary file is removed and the target left as
// it was. A symbolic link is followed and its target replaced, the link staying a link. A FIFO
// or a character device (/dev/null, a terminal) is written through, never replaced; a folder or
// any other kind of file is refused.
bool write_png(const std::string &path, const hostsim::layer &l, int level, std::string &error);

// Why `path` cannot name a PNG that write_png makes: a name that does not end in .png (in any
// case), one without an extension too. What write_png writes through rather than makes is taken
// whatever its name: "-", an existing FIFO or character device, a name whose links lead into
// /proc (/dev/stdout, whatever standard output is open on). Empty when it can.
std::string png_output_name_error(const std::string &path);

// Whether `path` is standard output: "-", or the file standard output is open on.
bool is_standard_output(const std::string &path);

// A 16-bit host sample (0..32768; more reads as 32768) as an 8-bit one, rounded.
inline uint8_t host16_to_8(uint16_t v) { return (uint8_t)(((v > 32768 ? 32768u : v) * 255u + 16384u) / 32768u); }

// The layer in `format` (PIXEL_FORMAT_ARGB32 or ARGB64), as a host converts a layer to its
// project's depth: the layer itself when it is already; null with `error` when memory runs out.
std::unique_ptr<hostsim::layer> in_layout(std::unique_ptr<hostsim::layer> l, uint32_t format, std::string &error);

// An 8-bit layer with a colour ramp, a checker and an opaque alpha.
std::unique_ptr<hostsim::layer> test_pattern();

}  // namespace qhost
