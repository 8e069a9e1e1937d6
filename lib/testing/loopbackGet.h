#pragma once
// A plain HTTP/1.0 client for tests and benchmarks that talk to a server
// they started on 127.0.0.1 (the program's local interface, a loopback
// server): one request per connection, the answer read until the server
// closes it, with no parsing, so a test sees exactly what was sent.

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Sends the request as given to 127.0.0.1:port on a connection of its own
// and returns everything the server sent until it closed the connection;
// empty when nothing accepted the connection.
std::string loopbackExchange(int port, const std::string& request);

// A GET of target (path and query) with a Host header and the headers
// given; the whole answer, status line, head and body.
std::string loopbackGet(int port, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace testing_support
