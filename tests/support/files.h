#pragma once

// Files and folders for the test programs: a temporary folder removed with its contents, whole
// files read and written, and a private registry and configuration directory for an engine.

#include <string>
#include <vector>

// A fresh folder under the temporary directory, removed with everything in it at the end.
class temp_folder {
public:
    explicit temp_folder(const std::string &prefix = "corvid-test");
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file, empty when it cannot be read.
std::string read_file(const std::string &path);
// Writes the bytes, making the folders on the way; throws when the file cannot be written.
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// Which of the files an engine keeps in its configuration folder (settings, error log, log) stand
// at the filesystem's root, as "a, b"; "" when none does. No configuration may ever lead there.
std::string engine_files_at_root();
// Names of the entries of a folder, sorted.
std::vector<std::string> list_folder(const std::string &path);

// Runs a command line of the test's own making through the shell; its standard output, and in
// *status the wait status (-1 when it could not start).
std::string run_command_output(const std::string &command, int *status);

// Renders a definition file with the qhost program in a process of its own whose configuration
// folder is root/config: q_config.text holds the settings and `data_files` are copied there from
// the source data folder. The PNG's bytes; empty when qhost failed.
std::string qhost_render_in_own_config(const std::string &qhost, const std::string &root,
                                       const std::string &definition, const std::string &settings,
                                       const std::vector<std::string> &data_files = {});

// A private registry and configuration directory: a fresh folder /tmp/<prefix>-XXXXXX whose
// config/q_config.text holds the settings, whose machine hive names config as the configuration
// directory, and whose user hive lives in user/. The environment (XDG_CONFIG_HOME,
// QUORVANE_MACHINE_REGISTRY) points at it from now on.
struct private_config {
    std::string root;
    std::string config;
};
private_config make_private_config(const std::string &prefix, const std::string &settings);
void remove_private_config(const private_config &c);
