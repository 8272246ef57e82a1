#pragma once

// kestrel's HTTP exchange with the update server (libcurl underneath) and the web form client.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>

// kestrel's web-wide state, in one place.
struct web_globals {
    // Non-zero asks the running exchange to stop; the exchange clears it when it stops for it.
    std::atomic<int> web_cancel_flag{0};
    // The message of the last recorded failure (C heap) or null.
    char *last_web_error = nullptr;
    // Filled by web_error_text, overwritten on every call.
    char error_text[1024] = {};
    // Every exchange is bounded: a dead or stalled server must not hang a silent check.
    long connect_timeout_ms = 15000;
    long total_timeout_ms = 60000;
    // Trust anchors for https (a PEM file); the system's own when null. Certificates and host
    // names are always checked.
    const char *ca_file = nullptr;
    // A reply larger than this is refused instead of filling memory.
    size_t max_reply_bytes = 1 << 20;
    // The transfer library is set up once, by the first exchange.
    std::once_flag transfer_setup;
    bool transfer_ready = false;
};
extern web_globals web;

// Result codes of the web calls.
enum : int {
    WEB_OK = 0,
    WEB_FAILED = -1,
    WEB_CANCELLED = 2,
};

// A C-heap text of exactly the size needed; raises the abort exception when the heap fails.
char *vformat_alloc(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
void report_web_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_web_error();
// "code %d: %s" for a transfer error code and its detail text (the detail may be null).
const char *web_error_text(int code, const char *detail);

// One exchange: sends `header` (CR LF separated request headers) and `body` to host:port with
// the request target `path`; over TLS with full certificate checks when `secure`. On 0 the raw
// reply headers (status line first) and the body are handed back as C-heap texts owned by the
// caller; on -1 (failure, recorded in last_web_error) and 2 (cancelled) both stay null.
int web_transaction(const char *host, const char *path, int port, bool secure, const char *method,
                    const char *header, size_t header_len, const char *body, size_t body_len,
                    char **reply_headers, char **reply_body);

struct form_field {
    const char *name;
    const char *value;
};

// True for the characters that may stand in the host part of an address.
bool is_host_char(char c);

// The parts web_post_form takes out of an address.
struct web_address {
    bool secure = false;  // the scheme is https
    char host[64] = {};   // upper case, without the port
    int port = 80;
    char path[256] = {};
};
// Splits an address; false when its scheme is not http or https (any other, a misspelt one or
// none would otherwise be sent as plain http) or its host or path does not fit the stores, with
// the reason in *problem when given.
bool split_web_address(const char *url, web_address *out, const char **problem = nullptr);

// Encodes one name or value (at most 1023 characters, never ending inside an escape).
void encode_form_part(const char *text, char out[1024]);
// Fills `body` with the encoded form and `header` with the two request headers announcing it.
void encode_form(int field_count, const form_field *fields, std::string &header, std::string &body);

// Posts the form to the address; the result of web_transaction, or -1 with a recorded message
// when the address cannot be used.
int web_post_form(const char *url, const char *method, int field_count, const form_field *fields,
                  char **reply_headers, char **reply_body);
