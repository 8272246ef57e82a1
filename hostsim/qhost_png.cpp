// PNG files in and out of host layers (see qhost_png.h). libpng reports errors by longjmp, so
// the functions that call it keep their state in a record on the heap and hold no objects with
// destructors of their own.
#include "qhost_png.h"

#include <png.h>

#include "qhost_common.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qhost {

namespace {

// Deflate turns at most 1032 bytes into one: data beyond that cannot be in a file of that size.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;

// 16-bit file samples (0..65535) to host samples (0..32768), and back.
std::array<uint16_t, 65536> make_to_host()
{
    std::array<uint16_t, 65536> t{};
    for (uint32_t v = 0; v < 65536; v++)
        t[v] = (uint16_t)((v * 32768u + 32767u) / 65535u);
    return t;
}
std::array<uint16_t, 65536> make_to_file()
{
    std::array<uint16_t, 65536> t{};
    for (uint32_t v = 0; v < 65536; v++)
        t[v] = (uint16_t)(((v > 32768 ? 32768u : v) * 65535u + 16384u) / 32768u);
    return t;
}
const std::array<uint16_t, 65536> to_host = make_to_host();
const std::array<uint16_t, 65536> to_file = make_to_file();

void map_row(uint16_t *row, size_t n, const std::array<uint16_t, 65536> &table)
{
    for (size_t i = 0; i < n; i++)
        row[i] = table[row[i]];
}

struct png_io {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[512] = {};
    int error_number = 0;   // errno when libpng gave up: what a failed write says
    uint64_t bytes_read = 0;
    std::unique_ptr<hostsim::layer> layer;
    std::vector<png_bytep> rows;
    std::vector<uint16_t> row16;
};

void on_error(png_structp png, png_const_charp text)
{
    auto *io = static_cast<png_io *>(png_get_error_ptr(png));
    io->error_number = errno;
    std::snprintf(io->message, sizeof io->message, "%s", text ? text : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Reads for libpng, never past MAX_PNG_FILE_BYTES: a file that grows while it is read ends.
void read_bounded(png_structp png, png_bytep data, size_t length)
{
    auto *io = static_cast<png_io *>(png_get_io_ptr(png));
    if (length > MAX_PNG_FILE_BYTES - io->bytes_read) {
        char text[128];
        std::snprintf(text, sizeof text, "it grew past the %llu bytes qhost reads of a PNG file",
                      (unsigned long long)MAX_PNG_FILE_BYTES);
        png_error(png, text);
    }
    if (std::fread(data, 1, length, io->file) != length)
        png_error(png, "damaged or truncated");
    io->bytes_read += length;
}

// Decodes the open file into io->layer; false with io->message.
bool decode(png_io *io, uint64_t file_size)
{
    if (setjmp(png_jmpbuf(io->png))) {
        if (!io->message[0])
            std::snprintf(io->message, sizeof io->message, "damaged or truncated");
        return false;
    }
    png_set_read_fn(io->png, io, read_bounded);
    png_set_sig_bytes(io->png, 8);
    png_read_info(io->png, io->info);
    const png_uint_32 w = png_get_image_width(io->png, io->info), h = png_get_image_height(io->png, io->info);
    if (w > (png_uint_32)MAX_IMAGE_SIDE || h > (png_uint_32)MAX_IMAGE_SIDE ||
        (uint64_t)w * h > MAX_IMAGE_PIXELS) {
        std::snprintf(io->message, sizeof io->message,
                      "%ux%u pixels is larger than qhost takes (at most %d per side and %llu in all)",
                      (unsigned)w, (unsigned)h, MAX_IMAGE_SIDE, (unsigned long long)MAX_IMAGE_PIXELS);
        return false;
    }
    // Each row of the compressed data starts with its filter byte.
    const uint64_t raw_bytes = (uint64_t)h * ((uint64_t)png_get_rowbytes(io->png, io->info) + 1);
    if (raw_bytes / MAX_DEFLATE_RATIO > file_size) {
        std::snprintf(io->message, sizeof io->message,
                      "claims %ux%u pixels, more than its %llu bytes can hold", (unsigned)w, (unsigned)h,
                      (unsigned long long)file_size);
        return false;
    }
    const int bit_depth = png_get_bit_depth(io->png, io->info);
    const int color = png_get_color_type(io->png, io->info);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(io->png);
    if (color == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(io->png);
    const bool trns = png_get_valid(io->png, io->info, PNG_INFO_tRNS) != 0;
    if (trns)
        png_set_tRNS_to_alpha(io->png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(io->png);
    const int depth = bit_depth == 16 ? 16 : 8;
    // Host layers hold alpha first.
    if ((color & PNG_COLOR_MASK_ALPHA) || trns)
        png_set_swap_alpha(io->png);
    else
        png_set_filler(io->png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_BEFORE);
    if (depth == 16)
        png_set_swap(io->png);
    const int passes = png_set_interlace_handling(io->png);
    png_read_update_info(io->png, io->info);
    const size_t row_bytes = png_get_rowbytes(io->png, io->info);
    if (row_bytes != (size_t)w * 4 * (size_t)(depth / 8)) {
        std::snprintf(io->message, sizeof io->message, "unsupported PNG layout");
        return false;
    }
    io->layer = hostsim::make_unfilled_layer((int)w, (int)h, depth == 16 ? PIXEL_FORMAT_ARGB64 : PIXEL_FORMAT_ARGB32);
    if (!io->layer) {
        std::snprintf(io->message, sizeof io->message, "not enough memory for %ux%u pixels", (unsigned)w,
                      (unsigned)h);
        return false;
    }
    uint8_t *base = static_cast<uint8_t *>(io->layer->world.data);
    const size_t stride = (size_t)io->layer->world.row_bytes;
    if (passes == 1) {
        for (png_uint_32 y = 0; y < h; y++) {
            uint8_t *row = base + y * stride;
            png_read_row(io->png, row, nullptr);
            if (depth == 16)
                map_row(reinterpret_cast<uint16_t *>(row), (size_t)w * 4, to_host);
        }
    } else {
        io->rows.resize(h);
        for (png_uint_32 y = 0; y < h; y++)
            io->rows[y] = base + y * stride;
        png_read_image(io->png, io->rows.data());
        if (depth == 16)
            for (png_uint_32 y = 0; y < h; y++)
                map_row(reinterpret_cast<uint16_t *>(base + y * stride), (size_t)w * 4, to_host);
    }
    png_read_end(io->png, nullptr);
    return true;
}

// Encodes the layer into the open file; false with io->message.
bool encode(png_io *io, const hostsim::layer &l, int level)
{
    if (setjmp(png_jmpbuf(io->png))) {
        if (!io->message[0])
            std::snprintf(io->message, sizeof io->message, "write error");
        return false;
    }
    const bool deep = l.world.host_format == PIXEL_FORMAT_ARGB64;
    const int w = l.world.width, h = l.world.height;
    png_init_io(io->png, io->file);
    png_set_compression_level(io->png, level);
    // Below the default level, one cheap filter keeps writing fast; from there on libpng picks
    // the best filter per row.
    png_set_filter(io->png, PNG_FILTER_TYPE_BASE,
                   level == 0 ? PNG_FILTER_NONE : level < 6 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    png_set_IHDR(io->png, io->info, (png_uint_32)w, (png_uint_32)h, deep ? 16 : 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(io->png, io->info);
    png_set_swap_alpha(io->png);
    if (deep)
        png_set_swap(io->png);
    const uint8_t *base = static_cast<const uint8_t *>(l.world.data);
    for (int y = 0; y < h; y++) {
        const uint8_t *row = base + (size_t)y * (size_t)l.world.row_bytes;
        if (deep) {
            std::memcpy(io->row16.data(), row, (size_t)w * 8);
            map_row(io->row16.data(), (size_t)w * 4, to_file);
            png_write_row(io->png, reinterpret_cast<png_const_bytep>(io->row16.data()));
        } else {
            png_write_row(io->png, row);
        }
    }
    png_write_end(io->png, nullptr);
    return true;
}

}  // namespace

std::unique_ptr<hostsim::layer> read_png(const std::string &path, std::string &error)
{
    const std::string shown = terminal_text(path);
    const input_file in = open_input_file(path, MAX_PNG_FILE_BYTES, "a PNG file");
    if (in.fd < 0) {
        error = "cannot read " + shown + ": " + in.why;
        return nullptr;
    }
    auto io = std::make_unique<png_io>();
    io->file = fdopen(in.fd, "rb");
    if (!io->file) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        close(in.fd);
        return nullptr;
    }
    struct stat st {};
    unsigned char sig[8];
    if (fstat(fileno(io->file), &st) != 0) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        std::fclose(io->file);
        return nullptr;
    }
    if (std::fread(sig, 1, 8, io->file) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(io->file);
        error = shown + " is not a PNG file";
        return nullptr;
    }
    io->bytes_read = 8;
    io->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, io.get(), on_error, on_warning);
    io->info = io->png ? png_create_info_struct(io->png) : nullptr;
    bool ok = io->png && io->info && decode(io.get(), (uint64_t)st.st_size);
    if (!io->png || !io->info)
        std::snprintf(io->message, sizeof io->message, "out of memory");
    png_destroy_read_struct(&io->png, &io->info, nullptr);
    std::fclose(io->file);
    if (!ok) {
        error = shown + ": " + io->message;
        return nullptr;
    }
    return std::move(io->layer);
}

namespace {

// Encodes the layer into an open descriptor, which it closes; false with io->message.
bool encode_to(int fd, const hostsim::layer &l, int level, png_io &io)
{
    io.file = fdopen(fd, "wb");
    if (!io.file) {
        std::snprintf(io.message, sizeof io.message, "%s", std::strerror(errno));
        close(fd);
        return false;
    }
    io.row16.resize((size_t)l.world.width * 4);
    io.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    io.info = io.png ? png_create_info_struct(io.png) : nullptr;
    bool ok = io.png && io.info && encode(&io, l, level);
    if (!io.png || !io.info)
        std::snprintf(io.message, sizeof io.message, "out of memory");
    png_destroy_write_struct(&io.png, &io.info);
    // A full disk may only show when the last buffered bytes go out.
    const bool flushed = std::fflush(io.file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(io.file) == 0;
    io.file = nullptr;
    if (ok && (!flushed || !closed)) {
        ok = false;
        std::snprintf(io.message, sizeof io.message, "%s", std::strerror(!flushed ? flush_errno : errno));
    }
    return ok;
}

// `shown`: the output's name as terminal_text shows it.
std::string failure_text(const std::string &shown, const png_io &io)
{
    std::string text = "cannot write " + shown + ": " + io.message;
    if (std::strcmp(io.message, "Write Error") == 0 && io.error_number)
        text += std::string(" (") + std::strerror(io.error_number) + ")";
    return text;
}

// Where a path's last component leads when its symbolic links are followed one by one (a
// relative link is read from the link's folder), up to the kernel's limit of 40. `via_proc`
// tells whether the path or a link led into /proc, whose descriptor links name no file that can
// be renamed: its folder lying there (/dev/fd/1, through the /dev/fd link) counts too.
bool follow_links(const std::string &path, std::string &final_path, bool &via_proc, std::string &error)
{
    namespace fs = std::filesystem;
    fs::path p = path;
    std::error_code folder_error;
    const fs::path folder = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), folder_error);
    via_proc = path.compare(0, 6, "/proc/") == 0 || (!folder_error && folder.string().compare(0, 6, "/proc/") == 0);
    for (int hops = 0;; hops++) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        if (hops == 40) {
            error = std::strerror(ELOOP);
            return false;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        p = target.is_absolute() ? target : p.parent_path() / target;
        via_proc = via_proc || p.string().compare(0, 6, "/proc/") == 0;
    }
    final_path = p.string();
    return true;
}

// Writes beside `target` under a short temporary name, so that any name the file system takes
// can be the target, and renames it over `target` when complete; `shown` names it in messages.
// The folder is held open, so the names used in it are never longer than the target's own.
bool replace_file(const std::string &shown, const std::string &target, const hostsim::layer &l, int level,
                  std::string &error)
{
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error = "cannot write " + shown + ": " + std::strerror(errno);
        return false;
    }
    std::string temp = ".qhost-XXXXXX";
    const int fd = create_removed_on_signal(CLEANUP_TEMP_OUTPUT, dir_fd, temp);
    if (fd < 0) {
        error = "cannot write " + shown + ": " + std::strerror(errno);
        close(dir_fd);
        return false;
    }
    // The permission bits of the file replaced, else those an ordinary new file gets; the file
    // is made private to its owner.
    struct stat old {};
    if (fstatat(dir_fd, base.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) {
        fchmod(fd, old.st_mode & 0777);
    } else {
        fchmod(fd, permissions_under_umask(0666));
    }
    auto io = std::make_unique<png_io>();
    bool ok = encode_to(fd, l, level, *io);
    if (ok && renameat(dir_fd, temp.c_str(), dir_fd, base.c_str()) != 0) {
        ok = false;
        std::snprintf(io->message, sizeof io->message, "%s", std::strerror(errno));
    }
    if (!ok) {
        unlinkat(dir_fd, temp.c_str(), 0);
        error = failure_text(shown, *io) + "; the file was left as it was";
    }
    remove_on_signal(CLEANUP_TEMP_OUTPUT, nullptr);
    close(dir_fd);
    return ok;
}

// Writes straight into what the path opens: a FIFO, a terminal, /dev/null, a descriptor of
// this process, standard output for "-". Nothing is renamed over it.
bool write_through(const std::string &path, bool truncate, const hostsim::layer &l, int level, std::string &error)
{
    const int fd = path == "-" ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                               : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) {
        error = "cannot write " + (path == "-" ? std::string("to standard output") : terminal_text(path)) + ": " +
            std::strerror(errno);
        return false;
    }
    auto io = std::make_unique<png_io>();
    if (!encode_to(fd, l, level, *io)) {
        error = failure_text(terminal_text(path), *io);
        return false;
    }
    return true;
}

}  // namespace

bool write_png(const std::string &path, const hostsim::layer &l, int level, std::string &error)
{
    if (l.world.host_format != PIXEL_FORMAT_ARGB32 && l.world.host_format != PIXEL_FORMAT_ARGB64) {
        error = "cannot write this layer layout as PNG";
        return false;
    }
    if (path == "-")
        return write_through(path, false, l, level, error);
    const std::string shown = terminal_text(path);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = "cannot write " + shown + ": " + std::strerror(errno);
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        error = "cannot write " + shown + ": it is a folder";
        return false;
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return write_through(path, false, l, level, error);
    if (exists && !S_ISREG(st.st_mode)) {
        error = "cannot write " + shown + ": it is neither a regular file, a FIFO nor a character device";
        return false;
    }
    // A regular file, or a new one: replaced whole at the end of its symbolic links, which
    // stay links.
    std::string target, why;
    bool via_proc = false;
    if (!follow_links(path, target, via_proc, why)) {
        error = "cannot write " + shown + ": " + why;
        return false;
    }
    if (via_proc) {
        if (!exists) {
            error = "cannot write " + shown + ": it leads to no file that can be created";
            return false;
        }
        return write_through(path, true, l, level, error);
    }
    return replace_file(shown, target, l, level, error);
}

std::string png_output_name_error(const std::string &path)
{
    struct stat st {};
    if (path == "-" || (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))))
        return "";
    // A name whose links lead into /proc (/dev/stdout, /dev/stderr) stands for a descriptor open
    // in this process, written through as a device is, whatever file it is open on.
    std::string target, why;
    bool via_proc = false;
    if (follow_links(path, target, via_proc, why) && via_proc)
        return "";
    // A name without an extension is refused too: the help and this refusal ask for a name ending
    // in .png.
    std::string ending = path.substr(path.size() < 4 ? 0 : path.size() - 4);
    for (char &c : ending)
        c = (char)std::tolower((unsigned char)c);
    if (ending == ".png")
        return "";
    return terminal_text(path) + ": qhost writes PNG files only; give a name ending in .png (or - for standard output)";
}

bool is_standard_output(const std::string &path)
{
    if (path == "-")
        return true;
    struct stat file {}, out {};
    return stat(path.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &out) == 0 && file.st_dev == out.st_dev &&
           file.st_ino == out.st_ino;
}

std::unique_ptr<hostsim::layer> in_layout(std::unique_ptr<hostsim::layer> l, uint32_t format, std::string &error)
{
    if (l->world.host_format == format)
        return l;
    auto out = hostsim::make_unfilled_layer(l->world.width, l->world.height, format);
    if (!out) {
        error = "not enough memory for the picture";
        return out;
    }
    const bool to_16 = format == PIXEL_FORMAT_ARGB64;
    for (int y = 0; y < l->world.height; y++) {
        const uint8_t *from = static_cast<const uint8_t *>(l->world.data) + (size_t)y * (size_t)l->world.row_bytes;
        uint8_t *to = static_cast<uint8_t *>(out->world.data) + (size_t)y * (size_t)out->world.row_bytes;
        for (size_t i = 0; i < 4 * (size_t)l->world.width; i++) {
            if (to_16) {
                reinterpret_cast<uint16_t *>(to)[i] = (uint16_t)((from[i] * 32768u + 127u) / 255u);
            } else {
                to[i] = host16_to_8(reinterpret_cast<const uint16_t *>(from)[i]);
            }
        }
    }
    return out;
}

std::unique_ptr<hostsim::layer> test_pattern()
{
    const int w = 320, h = 240;
    auto l = hostsim::make_unfilled_layer(w, h, PIXEL_FORMAT_ARGB32);
    for (int y = 0; y < h; y++) {
        uint8_t *row = static_cast<uint8_t *>(l->world.data) + (size_t)y * (size_t)l->world.row_bytes;
        for (int x = 0; x < w; x++) {
            const bool check = ((x / 20) + (y / 20)) & 1;
            row[4 * x + 0] = 255;
            row[4 * x + 1] = (uint8_t)(x * 255 / (w - 1));
            row[4 * x + 2] = (uint8_t)(y * 255 / (h - 1));
            row[4 * x + 3] = check ? 200 : 60;
        }
    }
    return l;
}

}  // namespace qhost
