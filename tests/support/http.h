// Servers the tests start on the loopback interface: a free port to give them, and a plain
// HTTP GET to talk to them. Nothing here reaches beyond 127.0.0.1.
#ifndef TESTS_SUPPORT_HTTP_H
#define TESTS_SUPPORT_HTTP_H

#include <string>

namespace vzt {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0); 0 when
// none could be had. Another process may take it before the server does: a test that starts
// a server on it tries again with another port when the server ends at once.
int free_loopback_port();

struct HttpReply {
    int status = -1;  // the status code; -1 when there was no whole reply
    std::string body;
};

// GET `target` (path and query, already encoded) from 127.0.0.1:port over HTTP/1.0, so the
// server closes the connection after the reply. Gives up after `timeoutMs`.
HttpReply http_get(int port, const std::string& target, int timeoutMs = 5000);

// `text` encoded for a URL's query string: everything but letters, digits and "-_.~" as %XX.
std::string url_encode(const std::string& text);

}  // namespace vzt

#endif
