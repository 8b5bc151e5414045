/*
 * A minimal HTTP client and port finder for servers on 127.0.0.1. http_get connects and sends an
 * HTTP/1.0 GET with send_all. receive_all collects everything until the server closes, and
 * parse_reply extracts the status and body. Each wait goes through wait_for with the time
 * remaining to one deadline shared by the whole request. url_encode percent-encodes query text.
 */
#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vzt {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket descriptor closed when it goes out of scope.
struct Socket {
    Socket() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

int ms_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped to 0 once the deadline has passed, so poll then returns at once instead of waiting.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the socket is ready for `events`; false on time-out or error.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, ms_left(deadline));
        if (r > 0) return true;
        // An interrupted poll is retried with the time still left; a time-out or any other error
        // ends the wait.
        if (r == 0 || errno != EINTR) return false;
    }
}

bool send_all(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline) {
    size_t sent = 0;
    while (sent < data.size()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the test; the send
        // fails instead.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) return false;
        // A send interrupted by a signal adds nothing and is tried again.
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return true;
}

// Everything the server sends until it closes the connection; false on time-out or error.
bool receive_all(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
    char buf[8192];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A read of 0 is the server's orderly close, the only sign that the reply is complete.
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return false;
        out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
}

// The status code and the body of a whole HTTP/1.x reply.
HttpReply parse_reply(const std::string& raw) {
    HttpReply r;
    const size_t headEnd = raw.find("\r\n\r\n");
    int code = 0;
    // The head must be ended by a blank line and the status line must parse. "HTTP/1.1 404 Not
    // Found\r\n\r\nx" gives status 404 and body "x"; anything else keeps status -1.
    if (headEnd == std::string::npos || std::sscanf(raw.c_str(), "HTTP/1.%*d %3d", &code) != 1) {
        return r;
    }
    r.status = code;
    r.body = raw.substr(headEnd + 4);
    return r;
}

}  // namespace

int free_loopback_port() {
    Socket s;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel pick; getsockname reads back its choice, and the socket is
    // closed on return, freeing the port for the server.
    if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

HttpReply http_get(int port, const std::string& target, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Socket s;
    const sockaddr_in a = loopback(port);
    if (s.fd < 0 || connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // An empty reply has status -1, as for every failure here.
        return {};
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string raw;
    if (!send_all(s.fd, request, deadline) || !receive_all(s.fd, raw, deadline)) {
        return {};
    }
    return parse_reply(raw);
}

std::string url_encode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // '\0' is excluded because strchr would match the string's terminator; for example, "a
        // b/c" becomes "a%20b%2Fc".
        if (std::isalnum(u) || (c != '\0' && std::strchr("-_.~", c) != nullptr)) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace vzt
