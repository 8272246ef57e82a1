// The HTTP exchange with the update server over libcurl, with its error record and cancel flag.
#include "frontend/web.h"

#include "runtime/abort.h"
#include "runtime/messages.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// Process-wide state shared by every exchange: the last error message, the cancel flag, the reply
// size limit, the timeouts, the optional CA file and the one-time library setup.
web_globals web;

namespace {

const char *const web_user_agent = "Brelmok_Auto1";
const char *const web_referrer = "www.brelmok.com";
// The body is handed back in pieces of at most this many bytes, so 1200 bytes go as 512, 512 and
// 176.
const size_t read_chunk_size = 512;

// Texts gathered while the transfer runs; read back in chunks afterwards.
struct transfer_buffers {
    std::string headers;
    std::string body;
    // Set by either collector when a reply part would pass web.max_reply_bytes, so the failure can
    // be reported as "reply too large" instead of with the library's write error.
    bool too_large = false;
};

size_t collect_header(char *data, size_t size, size_t count, void *user)
{
    auto *buffers = static_cast<transfer_buffers *>(user);
    size_t n = size * count;
    // A new status line starts the headers of a later response (after 1xx): keep the last only.
    if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) buffers->headers.clear();
    // The limit is checked before appending, so the kept text never exceeds web.max_reply_bytes;
    // returning 0 instead of n makes libcurl stop the transfer with a write error.
    if (buffers->headers.size() + n > web.max_reply_bytes) {
        buffers->too_large = true;
        return 0;
    }
    buffers->headers.append(data, n);
    return n;
}

size_t collect_body(char *data, size_t size, size_t count, void *user)
{
    auto *buffers = static_cast<transfer_buffers *>(user);
    size_t n = size * count;
    if (buffers->body.size() + n > web.max_reply_bytes) {
        buffers->too_large = true;
        return 0;
    }
    buffers->body.append(data, n);
    return n;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which run_transfer turns
// into -1; the flag is left set for cancel_requested to record and clear.
int stop_when_cancelled(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return web.web_cancel_flag.load() != 0;
}

struct easy_deleter {
    void operator()(CURL *e) const { curl_easy_cleanup(e); }
};
struct multi_deleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
struct slist_deleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// Stops the exchange for the cancel flag when it is set: records, clears the flag.
bool cancel_requested()
{
    // Clearing the flag after recording means one cancel request ends one exchange, and the next
    // exchange starts unhindered.
    if (web.web_cancel_flag.load() == 0) return false;
    report_web_error("User canceled web transaction");
    web.web_cancel_flag.store(0);
    return true;
}

void record_failure(const char *format, int code, const char *detail)
{
    // The format gets a single string, "code N: text", where text is the detail when it is
    // non-empty and libcurl's message for the code otherwise.
    const char *text = web_error_text(code, detail);
    report_web_error(format, text);
}

// Runs the transfer while watching the cancel flag every 50 ms. Returns the transfer's result
// code, or -1 when it stopped for the flag.
int run_transfer(CURL *easy)
{
    // The multi handle lets the loop wake every 50 ms to look at the cancel flag; the unique_ptr
    // frees it on every return.
    std::unique_ptr<CURLM, multi_deleter> multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    int result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (!running) {
            int left = 0;
            // Stays a receive error unless a DONE message for this very handle arrives with its
            // own result.
            result = CURLE_RECV_ERROR;
            while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
            break;
        }
        if (web.web_cancel_flag.load() != 0) {
            result = -1;
            break;
        }
        // Waits for socket activity or at most 50 ms, which bounds how late a cancel is noticed.
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    // The easy handle is detached here so the caller keeps owning it and can still query it
    // afterwards.
    curl_multi_remove_handle(multi.get(), easy);
    // A cancel seen by stop_when_cancelled inside the transfer is reported the same way as one
    // seen by the loop.
    if (result == CURLE_ABORTED_BY_CALLBACK && web.web_cancel_flag.load() != 0) result = -1;
    return result;
}

// Adds each CR LF separated line of the header text as a request header.
curl_slist *append_header_lines(curl_slist *list, const std::string &text, bool *ok)
{
    size_t start = 0;
    // Each pass takes the text up to the next CR LF or to the end; "A: 1\r\nB: 2\r\n" yields "A:
    // 1" and "B: 2", and empty pieces, such as the one after the final CR LF, are skipped.
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty()) {
            curl_slist *grown = curl_slist_append(list, line.c_str());
            if (!grown) {
                *ok = false;
                return list;
            }
            list = grown;
        }
        // Past the end, start becomes size + 2, which ends the loop; an empty text runs once and
        // adds nothing.
        start = end + 2;
    }
    return list;
}

// True when the text may go into a request line or header unchanged.
bool is_plain_request_text(const std::string &text)
{
    // Rejects spaces, control bytes and DEL, which would break a request line or header; bytes
    // above 0x7f pass.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

char *vformat_alloc(const char *format, va_list args)
{
    va_list measure;
    // vsnprintf consumes a va_list, so the length is measured on a copy and args stays fresh for
    // the real formatting.
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // One extra byte is added for the terminator, so n = 5 allocates 6 bytes; a format error (n <
    // 0) or an empty result gives a 1-byte empty string.
    size_t size = (n > 0 ? (size_t)n : 0) + 1;
    char *text = static_cast<char *>(malloc(size));
    if (!text) {
        report_message(MSG_ERROR, "Quorvane ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n",
                       (long)size);
        raise_abort(ABORT_OUT_OF_MEMORY);
    }
    if (n > 0)
        vsnprintf(text, size, format, args);
    else
        text[0] = 0;
    return text;
}

void clear_web_error()
{
    // Frees the previous message, so only the latest error is ever held.
    if (web.last_web_error) {
        free(web.last_web_error);
        web.last_web_error = nullptr;
    }
}

void report_web_error(const char *format, ...)
{
    clear_web_error();
    va_list args;
    va_start(args, format);
    web.last_web_error = vformat_alloc(format, args);
    va_end(args);
}

const char *web_error_text(int code, const char *detail)
{
    // The text is written into the shared web.error_text buffer, so the returned pointer is only
    // good until the next call.
    const char *message = (detail && *detail) ? detail : curl_easy_strerror((CURLcode)code);
    snprintf(web.error_text, sizeof web.error_text, "code %d: %s", code, message);
    return web.error_text;
}

int web_transaction(const char *host, const char *path, int port, bool secure, const char *method,
                    const char *header, size_t header_len, const char *body, size_t body_len,
                    char **reply_headers, char **reply_body)
{
    // Our own copies, released on every way out.
    std::string header_copy(header ? header : "", header ? header_len : 0);
    // libcurl reads the body and the header list in place rather than copying them, so these
    // locals must live until the transfer ends.
    std::string body_copy(body ? body : "", body ? body_len : 0);
    std::string host_text(host ? host : "");
    std::string target(path && *path ? path : "/");
    std::string verb(method ? method : "POST");
    if (reply_headers) *reply_headers = nullptr;
    if (reply_body) *reply_body = nullptr;

    // libcurl's global setup runs once per process; if it fails, transfer_ready stays false and
    // every later exchange fails at the open step without retrying the setup.
    std::call_once(web.transfer_setup,
                   [] { web.transfer_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    // Declared before the easy handle so it outlives it; libcurl writes its detailed error text
    // here during the transfer.
    char detail[CURL_ERROR_SIZE] = {};

    // Open.
    std::unique_ptr<CURL, easy_deleter> easy(web.transfer_ready ? curl_easy_init() : nullptr);
    if (!easy) {
        record_failure("web error: InternetOpen failed: %s", CURLE_FAILED_INIT, nullptr);
        return WEB_FAILED;
    }
    CURL *e = easy.get();
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(e, CURLOPT_USERAGENT, web_user_agent);
    // Keeps libcurl from using signals for its timeouts, which it needs when it is called from
    // threads other than the main one.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (cancel_requested()) return WEB_CANCELLED;

    // Connect: only http and https, to exactly the host and port given; no redirects.
    if (host_text.empty() || !is_plain_request_text(host_text)) {
        record_failure("web error: InternetConnect failed: %s", CURLE_URL_MALFORMAT, "no host name");
        return WEB_FAILED;
    }
    // The port is cut to 16 bits, so 65616 becomes 80; the path here is only "/" because the real
    // target is set by CURLOPT_REQUEST_TARGET below.
    std::string url = std::string(secure ? "https://" : "http://") + host_text + ":" +
                      std::to_string(port & 0xffff) + "/";
    CURLcode rc = curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, web.connect_timeout_ms);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, web.total_timeout_ms);
    if (rc == CURLE_OK && web.ca_file) rc = curl_easy_setopt(e, CURLOPT_CAINFO, web.ca_file);
    if (rc != CURLE_OK) {
        record_failure("web error: InternetConnect failed: %s", rc, nullptr);
        return WEB_FAILED;
    }
    if (cancel_requested()) return WEB_CANCELLED;

    // Open the request: HTTP/1.0, the caller's verb and target, the caller's headers.
    bool ok = is_plain_request_text(target) && is_plain_request_text(verb) && !verb.empty();
    curl_slist *list = nullptr;
    if (ok) {
        // An empty "Expect:" stops libcurl from adding its own Expect header and waiting for a 100
        // reply before it sends the body.
        const char *fixed[] = {"Accept: */*", "Expect:"};
        for (const char *line : fixed) {
            curl_slist *grown = curl_slist_append(list, line);
            if (!grown) {
                ok = false;
                break;
            }
            list = grown;
        }
    }
    std::unique_ptr<curl_slist, slist_deleter> headers(list);
    // The list is released to the helper and taken back, so whether it grows or fails part way,
    // the unique_ptr still owns everything that was built.
    if (ok) headers.reset(append_header_lines(headers.release(), header_copy, &ok));
    transfer_buffers buffers;
    // Bad request text skips every option and is reported with the detail "bad request text".
    rc = ok ? CURLE_OK : CURLE_URL_MALFORMAT;
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, target.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_REFERER, web_referrer);
    // The POST options always carry the body; a different verb only changes the method name that
    // is sent, and the body still goes.
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_copy.data());
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body_copy.size());
    if (rc == CURLE_OK && verb != "POST") rc = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, collect_header);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_HEADERDATA, &buffers);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_WRITEDATA, &buffers);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, stop_when_cancelled);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) {
        record_failure("web error: HttpOpenRequest failed: %s", rc, ok ? nullptr : "bad request text");
        return WEB_FAILED;
    }
    if (cancel_requested()) return WEB_CANCELLED;

    // Send: connect, send and receive happen here. Certificates are always checked, and a
    // failed send is not retried with weaker checks.
    int sent = run_transfer(e);
    if (sent == -1) {
        cancel_requested();
        return WEB_CANCELLED;
    }
    if (sent != CURLE_OK) {
        // A reply over the size limit is reported as such rather than with the library's detail
        // text.
        record_failure("web error: HttpSendRequest failed: %s", sent,
                       buffers.too_large ? "reply too large" : detail);
        return WEB_FAILED;
    }
    if (cancel_requested()) return WEB_CANCELLED;

    // Status.
    long status = 0;
    // A status of 0 means no response line was received, which is treated as a failure.
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
        record_failure("web error: HttpQueryInfo failed: %s", CURLE_WEIRD_SERVER_REPLY, "no status");
        return WEB_FAILED;
    }
    if (cancel_requested()) return WEB_CANCELLED;

    // The raw header text, status line first.
    std::unique_ptr<char, decltype(&free)> header_block(
        static_cast<char *>(malloc(buffers.headers.size() + 1)), &free);
    if (!header_block) {
        record_failure("web error: HttpQueryInfo(2) failed: %s", CURLE_OUT_OF_MEMORY, nullptr);
        return WEB_FAILED;
    }
    if (cancel_requested()) return WEB_CANCELLED;
    memcpy(header_block.get(), buffers.headers.data(), buffers.headers.size());
    // The terminator makes the header text one C string holding every header line of the final
    // response.
    header_block.get()[buffers.headers.size()] = 0;
    if (cancel_requested()) return WEB_CANCELLED;

    // The body, in reads of at most 512 bytes; a zero byte ends what its read adds.
    std::string accumulator;
    size_t offset = 0;
    for (;;) {
        char chunk[read_chunk_size + 1];
        size_t count = buffers.body.size() - offset;
        if (count > read_chunk_size) count = read_chunk_size;
        memcpy(chunk, buffers.body.data() + offset, count);
        offset += count;
        if (cancel_requested()) return WEB_CANCELLED;
        // The cancel flag is checked after every read, including the final empty one that ends the
        // loop.
        if (count == 0) break;
        chunk[count] = 0;
        // append stops at the first zero byte in each chunk, so a body "ab\0cd" comes back as
        // "ab".
        accumulator.append(chunk);
    }
    char *body_block = static_cast<char *>(malloc(accumulator.size() + 1));
    if (!body_block) {
        record_failure("web error: InternetReadFile failed: %s", CURLE_OUT_OF_MEMORY, nullptr);
        return WEB_FAILED;
    }
    memcpy(body_block, accumulator.c_str(), accumulator.size() + 1);

    // Both blocks come from malloc and pass to the caller, who releases them with free; a header
    // block the caller did not ask for is freed by its unique_ptr.
    if (reply_headers)
        *reply_headers = header_block.release();
    if (reply_body)
        *reply_body = body_block;
    else
        free(body_block);
    return WEB_OK;
}
