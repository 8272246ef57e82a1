/*
 * Test-side filesystem helpers. temp_folder makes a unique directory with mkdtemp under the system
 * temp path and deletes the whole tree when destroyed; read_file, write_file, file_exists and
 * list_folder wrap streams and std::filesystem. make_private_config builds a /tmp tree holding a
 * settings file and a registry file whose ConfigDir names that tree, then repoints XDG_CONFIG_HOME
 * and QUORVANE_MACHINE_REGISTRY for the whole process, so it has to run before the engine reads
 * its configuration; remove_private_config deletes the tree. qhost_render_in_own_config builds the
 * same layout for a child qhost process and passes the registry path only through that child's
 * command line.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

temp_folder::temp_folder(const std::string &prefix)
{
    // mkdtemp replaces the trailing six X's in place, so the pattern must be a writable string;
    // prefix "corvid-test" yields a folder such as <tmp>/corvid-test-a1B2c3.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_folder::~temp_folder()
{
    // Errors are collected rather than thrown, so the destructor never throws, even when the
    // folder is already gone.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened leaves the stream failed, nothing is copied, and the result is
    // the empty string rather than an exception.
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        // Parent folders are created first; a failure here is ignored and surfaces as the write
        // failure checked below.
        std::filesystem::create_directories(parent, ignored);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked after the write, so both an unopenable path and a failed write throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::vector<std::string> list_folder(const std::string &path)
{
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder; the names are sorted because its order is
    // unspecified.
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

private_config make_private_config(const std::string &prefix, const std::string &settings)
{
    // Unlike temp_folder, this tree is always placed directly under /tmp.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    private_config c{pattern, pattern + "/config"};
    std::filesystem::create_directories(c.config);
    write_file(c.config + "/q_config.text", settings);
    write_file(c.root + "/machine/registry.ini",
               "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + c.config + "\n");
    // The final 1 overwrites existing values; both variables stay set after this returns, and
    // remove_private_config does not put them back.
    setenv("XDG_CONFIG_HOME", (c.root + "/user").c_str(), 1);
    setenv("QUORVANE_MACHINE_REGISTRY", (c.root + "/machine/registry.ini").c_str(), 1);
    return c;
}

void remove_private_config(const private_config &c)
{
    std::error_code ignored;
    // The empty check keeps a default-constructed record from passing an empty path to remove_all.
    if (!c.root.empty())
        std::filesystem::remove_all(c.root, ignored);
}

std::string run_command_output(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[256];
    // fgets reads at most 255 bytes per call and keeps newlines, so appending the chunks rebuilds
    // text output unchanged.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    *status = pclose(p);
    return out;
}

std::string qhost_render_in_own_config(const std::string &qhost, const std::string &root,
                                       const std::string &definition, const std::string &settings,
                                       const std::vector<std::string> &data_files)
{
    std::filesystem::create_directories(root + "/config");
    for (const std::string &f : data_files)
        std::filesystem::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, root + "/config/" + f,
                                   std::filesystem::copy_options::overwrite_existing);
    write_file(root + "/config/q_config.text", settings);
    write_file(root + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + root + "/config\n");
    const std::string out = root + "/render.png";
    // Each path is wrapped in single quotes for the shell, and the registry variable is set only
    // for the child command.
    const std::string command = "QUORVANE_MACHINE_REGISTRY='" + root + "/registry.ini' '" + qhost + "' render '" +
                                definition + "' --out '" + out + "'";
    // Any nonzero status gives an empty result; a render that wrote no file also gives empty
    // through read_file.
    if (std::system(command.c_str()) != 0)
        return std::string();
    return read_file(out);
}

std::string engine_files_at_root()
{
    std::string found;
    struct stat st {};
    // lstat also counts a dangling symlink; hits are joined as "/q_config.text, /q_log.text".
    for (const char *path : {"/q_config.text", "/q_error_log.txt", "/q_log.text"})
        if (lstat(path, &st) == 0)
            found += std::string(found.empty() ? "" : ", ") + path;
    return found;
}
