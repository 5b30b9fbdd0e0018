#pragma once

// Who owns a TCP socket on this computer, asked of the kernel's socket table for that one
// socket (NETLINK_SOCK_DIAG): the same answer `ss -e` prints as uid. Shared by Corvelle, which
// checks the listener before it sends its user's data, and the development backend, which checks
// each peer before it serves one; so it depends on nothing but the C library and the kernel's
// headers. IPv4 addresses are given in host order.

#include <cstdint>

#include <sys/types.h>

namespace socketowner {

struct Owner
{
    enum class Kind {
        User, // `uid` owns it
        NoSocket, // the kernel has no such socket
        Unknown, // there is one, but whose it is cannot be told (closed, time-wait, no answer)
    };
    Kind kind = Kind::Unknown;
    uid_t uid = 0;

    bool isUser(uid_t user) const { return kind == Kind::User && uid == user; }
};

// The listening socket that a connection to `address`:`port` would reach now: one bound to that
// address or to any address, IPv6 ones that take IPv4 included.
Owner listenerAt(std::uint32_t address, std::uint16_t port);

// The socket at the other end of a connection we accepted: the peer's address and port, then ours.
Owner peerOf(
    std::uint32_t peerAddress, std::uint16_t peerPort, std::uint32_t localAddress, std::uint16_t localPort);

} // namespace socketowner
