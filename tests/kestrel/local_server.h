#pragma once

// A one-connection-at-a-time HTTP server on 127.0.0.1 with an ephemeral port, for kestrel's
// tests: it records each request and answers with scripted raw bytes.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class local_server {
public:
    local_server();
    ~local_server();

    int port() const { return port_; }
    std::string url(const std::string &path = "/version-update.php") const;

    // The bytes sent for every later request, after waiting delay_ms (cut short by stop).
    void set_reply(const std::string &raw, int delay_ms = 0);
    // A normal reply: "HTTP/1.0 200 OK", a content type, then the body.
    static std::string ok_reply(const std::string &body);

    // The requests seen so far (head and body as received).
    std::vector<std::string> requests();
    // Waits up to timeout_ms for the n-th request to arrive.
    bool wait_for_requests(size_t n, int timeout_ms);

private:
    void serve();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string reply_;
    int delay_ms_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int unused_local_port();

// Splits a recorded request into its head (request line and headers) and its body.
void split_request(const std::string &request, std::string *head, std::string *body);
