#pragma once

#include <asio/ip/tcp.hpp>

#include <optional>

// The addresses of a socket held as a plain descriptor, as endpoints to
// compare and print; nothing when the system cannot tell (the peer is gone).
std::optional<asio::ip::tcp::endpoint> LocalEndpoint(int fd);
std::optional<asio::ip::tcp::endpoint> RemoteEndpoint(int fd);
