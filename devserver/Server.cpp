#include "Server.h"

#include <httplib.h>

namespace devserver {

struct Server::Impl {
    Options options;
    httplib::Server http;
};

Server::Server(Options options) : m_impl(new Impl{options, {}}) {}
Server::~Server() { delete m_impl; }

bool Server::run(const std::function<void(int)>& onListening) {
    int port = m_impl->options.port;
    if (port == 0)
        port = m_impl->http.bind_to_any_port("127.0.0.1");
    else if (!m_impl->http.bind_to_port("127.0.0.1", port))
        return false;
    if (port < 0)
        return false;
    onListening(port);
    return m_impl->http.listen_after_bind();
}

void Server::stop() { m_impl->http.stop(); }

} // namespace devserver
