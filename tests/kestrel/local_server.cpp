/*
 * Runs an HTTP stub on a loopback port the kernel picks. The constructor binds and listens, then
 * starts serve on its own thread. serve polls the listener every 50 ms, so setting stopping_ ends
 * it, and hands each accepted connection to answer one at a time. answer reads one request,
 * records it under mutex_, wakes wait_for_requests, waits out any delay, sends the current reply
 * and half-closes. reply_, delay_ms_ and requests_ are shared with the test thread and only
 * touched under mutex_.
 */
#include "kestrel/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back; the
// caller owns the returned descriptor.
int bind_loopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, (sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr *)&address, &length);
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

local_server::local_server()
{
    listener_ = bind_loopback(&port_);
    listen(listener_, 8);
    // Set before the thread starts, so the first request already has a valid reply.
    reply_ = ok_reply("Version: 0\nMessage: none\n");
    thread_ = std::thread([this] { serve(); });
}

local_server::~local_server()
{
    // serve and answer check stopping_ at least every 50 ms, so join returns promptly and a
    // pending delay is cut short; the listener is closed only after the thread has stopped using
    // it.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string local_server::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string local_server::ok_reply(const std::string &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

void local_server::set_reply(const std::string &raw, int delay_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = raw;
    delay_ms_ = delay_ms;
}

std::vector<std::string> local_server::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool local_server::wait_for_requests(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock, so requests already recorded count; the result is
    // false on timeout.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return requests_.size() >= n; });
}

void local_server::serve()
{
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        close(client);
    }
}

void local_server::answer(int client)
{
    // Read the head, then as many body bytes as Content-Length announces (bounded).
    std::string request;
    size_t head_end = std::string::npos;
    size_t wanted = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopping_ && std::chrono::steady_clock::now() < give_up) {
        // The head ends 4 bytes past head_end; with head_end 100 and Content-Length 20, reading
        // stops at 124 bytes.
        if (head_end != std::string::npos && request.size() >= head_end + 4 + wanted) break;
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(client, buffer, sizeof buffer);
        // End of stream or an error stops reading; whatever arrived is still recorded.
        if (n <= 0) break;
        request.append(buffer, (size_t)n);
        // The header search runs only until the blank line is found, then head_end stays fixed.
        if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
            std::string head = request.substr(0, head_end);
            for (auto &c : head) c = (char)tolower((unsigned char)c);
            // The leading CRLF keeps the request line from matching; 17 is the length of this
            // pattern.
            size_t at = head.find("\r\ncontent-length:");
            if (at != std::string::npos) wanted = strtoul(head.c_str() + at + 17, nullptr, 10);
            if (wanted > (1u << 20)) wanted = 1u << 20;
        }
    }
    std::string reply;
    int delay_ms;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request is recorded even if it timed out or came in short, and reply and delay are
        // copied so the lock is not held while sleeping or sending.
        requests_.push_back(request);
        reply = reply_;
        delay_ms = delay_ms_;
    }
    arrived_.notify_all();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE; a failed send just
        // ends the reply.
        ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    // Half-closing tells a client that reads to end of stream that the reply is complete.
    shutdown(client, SHUT_WR);
}

int unused_local_port()
{
    int port = 0;
    int fd = bind_loopback(&port);
    close(fd);
    return port;
}

// The head keeps the last header's CRLF and the body starts after the blank line; with no blank
// line the whole text is head and the body is empty.
void split_request(const std::string &request, std::string *head, std::string *body)
{
    size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) {
        *head = request;
        body->clear();
        return;
    }
    *head = request.substr(0, end + 2);
    *body = request.substr(end + 4);
}
