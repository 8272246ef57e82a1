#pragma once

// The update check: the request to the update server, its key-value reply, and the declined
// version kept in the user hive as "update-ignore".

#include <cstddef>

enum : int {
    UPDATE_TEXT_SIZE = 512,
    REASON_TEXT_SIZE = 80,
    IGNORE_TEXT_SIZE = 32,
};

// The address the check posts to: QUORVANE_UPDATE_URL when set and not empty, else the maker's
// update endpoint over https.
const char *update_server_url();
const char *default_update_server_url();

// A per-machine identifier that does not reveal the machine's own id (at most 31 characters).
void compute_machine_id(char out[32]);
// "%d.%d" of the running kernel's major and minor version ("0.0" when unknown).
void get_os_version_text(char out[128]);

// Asks the server; fills the four texts (at least 512 bytes each) and update_available.
// 0 when a reply was read, -1 on failure, 2 when cancelled.
int check_for_update(bool silent, int *update_available, char *message_text, char *latest_version,
                     char *download_url, char *button_label);

// Posts the seven form fields and reads the reply into the destinations (any but message_text
// may be null). 0, -1 or the web client's non-zero result.
int post_version_update(const char *product, const char *version_name, const char *os,
                        const char *os_version, const char *machine_id, const char *processor_arch,
                        char *message_text, char *latest_version, char *download_url,
                        char *button_label, char *reason_text);

// Reads a reply already received; the body is modified in place. Same results as above.
int read_update_reply(const char *headers, char *body, char *message_text, char *latest_version,
                      char *download_url, char *button_label, char *reason_text);

// Text values under the product key in the user hive.
char *get_registry_string(const char *value_name, char *buffer, int buffer_size,
                          const char *default_text);
void set_product_registry_string(const char *value_name, const char *text);
void set_registry_string(const char *key_path, const char *value_name, const char *text);

char *strncpy_terminated(char *dst, const char *src, size_t dst_size);
