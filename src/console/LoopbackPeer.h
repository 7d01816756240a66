#pragma once

#include <string>

// Whether a peer's address as text (IPv4, IPv6, or IPv4 mapped into IPv6)
// is a loopback address: the peer is on this machine. Anything that is no
// address is not.
bool IsLoopbackPeer(const std::string& address);
