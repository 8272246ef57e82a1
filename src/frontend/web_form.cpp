// The web form client: splits the address, encodes the form and hands both to the exchange.
#include "frontend/web.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lower-case digits, so a slash is escaped as "%2f".
const char hex_digits[] = "0123456789abcdef";

bool is_ascii_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_host_char(char c)
{
    // The colon belongs to the set so that a port stays in the scanned host part and is split off
    // later.
    return is_ascii_alnum((unsigned char)c) || c == '-' || c == '.' || c == ':';
}

bool split_web_address(const char *url, web_address *out, const char **problem)
{
    *out = web_address{};
    // The upper-cased copy is used to find the scheme and host; the path is taken from the
    // original text so its case is kept.
    std::string upper(url ? url : "");
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');

    // Only the two schemes the exchange speaks; without one, "host:port" would read as a
    // scheme and a host of digits.
    const size_t colon = upper.find(':');
    const std::string scheme = colon == std::string::npos ? "" : upper.substr(0, colon);
    if (scheme != "HTTP" && scheme != "HTTPS") {
        if (problem) *problem = "address must begin with http:// or https://";
        return false;
    }
    out->secure = scheme == "HTTPS";
    size_t scan = colon + 1;
    if (out->secure) out->port = 443;
    // The "//" after the scheme is optional.
    if (upper.compare(scan, 2, "//") == 0) scan += 2;
    size_t host_end = scan;
    while (host_end < upper.size() && is_host_char(upper[host_end])) host_end++;

    std::string host = upper.substr(scan, host_end - scan);
    std::string path = std::string(url ? url : "").substr(host_end);
    // 63 and 255 leave room for the terminator in the 64- and 256-byte stores that the memcpy
    // calls below fill.
    if (host.size() > 63 || path.size() > 255) {
        if (problem) *problem = "address too long";
        return false;
    }

    size_t port_colon = host.find(':');
    if (port_colon != std::string::npos) {
        // Read as atoi does (leading digits, 0 for none), but a number beyond an int is held
        // at the int's limit instead of being undefined.
        long port = strtol(host.c_str() + port_colon + 1, nullptr, 10);
        out->port = (int)std::clamp<long>(port, INT_MIN, INT_MAX);
        host.resize(port_colon);
    }
    memcpy(out->host, host.c_str(), host.size() + 1);
    memcpy(out->path, path.c_str(), path.size() + 1);
    return true;
}

// Letters and digits pass through, and every other byte is escaped on its own, a space as "%20".
// An escape is only begun at count 1020 or less, so its three characters always fit before the
// terminator at 1023; a byte that would need one at 1021 ends the text there.
void encode_form_part(const char *text, char out[1024])
{
    size_t count = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (is_ascii_alnum(*p)) {
            out[count++] = (char)*p;
        } else {
            if (count > 1020) break;
            if (*p == ' ') {
                memcpy(out + count, "%20", 3);
            } else {
                out[count] = '%';
                out[count + 1] = hex_digits[*p >> 4];
                out[count + 2] = hex_digits[*p & 15];
            }
            count += 3;
        }
        if (count >= 1023) break;
    }
    out[count] = 0;
}

void encode_form(int field_count, const form_field *fields, std::string &header, std::string &body)
{
    char part[1024];
    body.clear();
    // Fields are joined with '&' in the given order, each as name=value.
    for (int i = 0; i < field_count; i++) {
        if (i > 0) body += '&';
        encode_form_part(fields[i].name, part);
        body += part;
        body += '=';
        encode_form_part(fields[i].value, part);
        body += part;
    }
    char length[32];
    // Content-Length counts the encoded body's bytes; the header text ends without a CR LF.
    snprintf(length, sizeof length, "%ld", (long)body.size());
    header = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    header += length;
}

int web_post_form(const char *url, const char *method, int field_count, const form_field *fields,
                  char **reply_headers, char **reply_body)
{
    // An earlier error is cleared first, so a failure here is the only one recorded.
    clear_web_error();
    web_address address;
    // problem starts as an empty text, so the report never receives null.
    const char *problem = "";
    if (!split_web_address(url, &address, &problem)) {
        report_web_error("web error: %s: %.300s", problem, url ? url : "");
        return WEB_FAILED;
    }
    std::string header, body;
    encode_form(field_count, fields, header, body);
    return web_transaction(address.host, address.path, address.port, address.secure, method,
                           header.c_str(), header.size(), body.c_str(), body.size(), reply_headers,
                           reply_body);
}
