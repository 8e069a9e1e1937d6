#pragma once
// A bare CivetWeb server for the benchmarks' anchors: started with the
// options and the request callback given, on a port of the system's
// choice, and stopped with the object.

#include <civetweb.h>

#include <string>

namespace bench_support {

class BareCivetWeb {
public:
    BareCivetWeb(const char** options, int (*beginRequest)(mg_connection*)) {
        mg_init_library(0);
        mg_callbacks callbacks{};
        callbacks.begin_request = beginRequest;
        ctx_ = mg_start(&callbacks, nullptr, options);
        mg_server_port ports[4];
        port_ = ctx_ && mg_get_server_ports(ctx_, 4, ports) > 0 ? ports[0].port : 0;
    }
    ~BareCivetWeb() {
        if (ctx_) mg_stop(ctx_);
    }
    BareCivetWeb(const BareCivetWeb&) = delete;
    BareCivetWeb& operator=(const BareCivetWeb&) = delete;

    // 0 when the server did not start.
    int port() const { return port_; }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }

private:
    mg_context* ctx_ = nullptr;
    int port_ = 0;
};

}  // namespace bench_support
