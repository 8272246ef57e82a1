#pragma once

// A small file-backed stand-in for the system registry, shared by the engine and kestrel (which
// compiles its own copy of this unit, so it depends on nothing else of the engine).
//
// Two hives, each one text file:
//   user:    ${XDG_CONFIG_HOME:-$HOME/.config}/Brelmok/registry.ini
//   machine: ${QUORVANE_MACHINE_REGISTRY:-/etc/Brelmok/registry.ini}
// A section per key path ("[Software\Brelmok\Quorvane AE\2.09]"), one typed value per line:
//   name=dword:<decimal>    or    name=sz:<text>
// with "\\", "\n" and "\r" escaped in texts. A value holding a control byte (a NUL, a tab, ...) is
// of neither form, and a text holding one other than a line feed or carriage return is not
// written (EINVAL). A read that finds the value it asks for in neither form answers EBADMSG and
// says so through the registry notice below, once per read (so does registry_update_dword, which
// then takes the value as 0). So does a read that finds no line of
// the value's exact name but one whose name has blanks around it ("name =sz:..."); a write
// replaces or deletes that line rather than leave it in the hive beside a new one. Writes go to
// a temporary file that replaces the hive by rename (platform/replace_file.h), under an advisory
// lock on "<hive>.lock"; a write also removes the temporary files that a writer killed in the
// middle left behind. Hive files are created owner read/write only. Only a regular file is read
// as a hive.
//
// Results are 0 on success, else an errno code: ENOENT for a missing hive, key or value,
// EINVAL for bad arguments or a value of the other type, EBADMSG for a value not used (of
// neither form, or with blanks around its name), ERANGE for a buffer too small.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum registry_hive {
    REGISTRY_MACHINE = 0,
    REGISTRY_USER = 1,
};

// The file that holds a hive; 0, or ENOENT when neither the variable nor HOME gives one.
int registry_hive_path(registry_hive hive, char *buffer, size_t size);

// Why a hive cannot be read, as its notices say it ("The machine hive H cannot be read: it is a
// FIFO, not a regular file", H shown as in a notice); "" when it can, or when there is none. Only
// opened, never read, and never waits on a FIFO.
std::string registry_hive_unreadable(registry_hive hive);

int registry_key_exists(registry_hive hive, const char *key_path);
int registry_get_string(registry_hive hive, const char *key_path, const char *value_name,
                        char *buffer, size_t size);
// registry_get_string for a value that may hold a text its reader has no use for: `unusable`
// (null: every text is taken) gets the text and returns null to take it, else what the notice
// calls the value ("a ConfigDir that names no folder"). A text refused is said as a value of an
// unknown form is, naming the hive file, the key and the line ("The machine hive H holds <what>
// under [K]: "LINE"; it is not used."), and answers EBADMSG.
int registry_get_usable_string(registry_hive hive, const char *key_path, const char *value_name, char *buffer,
                               size_t size, const std::function<const char *(const std::string &text)> &unusable);
// The length in bytes of a text value, without its terminating zero.
int registry_get_string_length(registry_hive hive, const char *key_path, const char *value_name,
                               size_t *length);
int registry_get_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t *value);
// Creating the key (and the hive file and its folder) as needed.
int registry_set_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t value);
int registry_set_string(registry_hive hive, const char *key_path, const char *value_name,
                        const char *value);
int registry_delete_value(registry_hive hive, const char *key_path, const char *value_name);

// Reads, tests and sets a DWORD value in one step under the hive's lock, so that of several
// processes acting on the same old value only one sees it: `decide` gets the stored value (0
// when there is none or it is not a DWORD) and returns whether to store `next` (which starts
// as that value). 0 when nothing needed storing or the store succeeded.
int registry_update_dword(registry_hive hive, const char *key_path, const char *value_name,
                          const std::function<bool(uint32_t current, uint32_t &next)> &decide);

// Where a read that meets a value it does not use says so: one line naming the hive file, the
// key and the value as stored (the file and the line as platform/printable.h shows a name:
// control bytes and bytes from 0x7f up as \xNN, the backslash doubled). This layer reaches
// nothing above it, so the default notice writes the line to standard error; the runtime hands
// it to its messages.
// Installs a notice (null restores the default) and returns the previous one.
typedef void (*registry_notice)(const char *text);
registry_notice set_registry_notice(registry_notice notice);
