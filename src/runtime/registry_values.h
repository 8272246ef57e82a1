#pragma once

// Per-user integers under the product key, file access for the engine's own files, and the
// date and host tests that the weekly update check uses.

// A DWORD value under the product key in the user hive; 0 when missing.
int get_any_registry_int(const char *value_name);
// Stores a DWORD value under the product key in the user hive.
void format_product_registry_key(const char *value_name, int value);
// Reads the DWORD value under the product key in the user hive (0 when missing) and, when
// `due` says so of it, stores `value` in its place, both under the store's lock: of several
// processes that find the same old value, only one is told it was due. True when it was.
bool replace_registry_int_if(const char *value_name, int value, bool (*due)(int stored, int value));
// 0 on success, else the store's error code (the key is created as needed); a missing key
// path or value name is reported and refused with EINVAL.
int set_registry_int(const char *key_path, const char *value_name, int value);

// Files keep the permissions the umask gives them: nothing is widened. Answers 1.
int grant_world_access(const char *path);

// Julian day number of today's local date.
int julian_day_today();
// Julian day number of a Gregorian date.
int julian_day_number(int year, int month, int day);

// Nonzero when the host renders on a farm or in batch mode.
int is_render_farm_host();
