#pragma once

// The settings file "q_config.text" in the configuration directory: key tokens ending in ':'
// followed by their value, checked against a fixed table of nine keys; every other text of the
// file (the custom effect definitions among it) passes unread. Read once per process.

#include <cstdio>

enum {
    CONFIG_PATH_VALUE_SIZE = 288,
    CONFIG_KEY_COUNT = 9,
    DATA_FILE_PATH_SIZE = 1100,
    CONFIG_VALUE_TOKEN_SIZE = 1024,
};

enum config_value_type {
    CONFIG_FLAG,
    CONFIG_PATH,
    CONFIG_HANDLER,
};

typedef int (*config_value_handler)(const char *value);

struct config_key_entry {
    const char *name;
    config_value_type type;
    int required;
    int *flag;                     // CONFIG_FLAG
    char *path;                    // CONFIG_PATH, CONFIG_PATH_VALUE_SIZE bytes
    config_value_handler handler;  // CONFIG_HANDLER
    int *given;                    // set to 1 when a legal value was read, may be null
    int seen;
};

struct config_settings_record {
    int multi_process_enable = 1;
    int allow_native_image_formats = 1;
    int use_dials_for_angles_ae = 0;
    int use_dials_for_angles_fcp = 0;
    int use_dials_for_angles_df = 1;
    char input_lut[CONFIG_PATH_VALUE_SIZE] = "";
    char output_lut[CONFIG_PATH_VALUE_SIZE] = "";
    int input_lut_given = 0;
    int output_lut_given = 0;
    int enable_update_checks = 1;
    // 0 forces nothing; else the pixel aspect ratio of every render.
    double forced_pixel_aspect_ratio = 0;

    int config_file_done = 0;
    int data_file_paths_done = 0;
    char config_file_path[DATA_FILE_PATH_SIZE] = "q_config.text";
    char lensflares_file_path[DATA_FILE_PATH_SIZE] = "q_lensflares.text";
    char glares_file_path[DATA_FILE_PATH_SIZE] = "q_glares.text";
    char filmtypes_file_path[DATA_FILE_PATH_SIZE] = "q_filmtypes.text";

    config_key_entry keys[CONFIG_KEY_COUNT] = {};
};

extern config_settings_record config_settings;

int read_config_file();
// Reads key and value pairs from the reader's current source (steps after opening the file).
void read_config_entries();
void parse_config_value(config_key_entry *key, const char *value);
int parse_force_pixel_aspect_ratio(const char *value);
void set_data_file_paths(const char *directory);
const char *get_config_file_path();

// Back to the defaults with nothing read (tests and the fuzz target).
void reset_config_settings();
