#include "platform/linux/socketowner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace socketowner {

namespace {

// One exact lookup (no dump): the kernel finds the socket a packet from `destination` to `source`
// would be delivered to, as it does for a real one. An all-zero destination matches no
// connection, so only a listener answers.
// `state`: the TCP state the socket must be in, 0 for any.
Owner lookUp(std::uint32_t source, std::uint16_t sourcePort, std::uint32_t destination,
    std::uint16_t destinationPort, int state)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u; // every state: one we do not want is told, not hidden
    message.request.id.idiag_sport = htons(sourcePort);
    message.request.id.idiag_dport = htons(destinationPort);
    message.request.id.idiag_src[0] = htonl(source);
    message.request.id.idiag_dst[0] = htonl(destination);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return {};
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    Owner owner;
    if (::sendto(diag, &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel))
        == ssize_t(sizeof(message))) {
        alignas(nlmsghdr) char answer[1024];
        ssize_t got = -1;
        do
            got = ::recv(diag, answer, sizeof(answer), 0);
        while (got < 0 && errno == EINTR);
        const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
        if (got >= ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) && NLMSG_OK(h, size_t(got))
            && h->nlmsg_type == NLMSG_ERROR) {
            if (static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error == -ENOENT)
                owner.kind = Owner::Kind::NoSocket;
        } else if (got >= ssize_t(NLMSG_LENGTH(sizeof(inet_diag_msg))) && NLMSG_OK(h, size_t(got))
            && h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            // A socket its program closed (time-wait, an orphaned FIN-WAIT-2) has no file, and
            // the uid the kernel gives it then is 0, not its owner's.
            if (socket->idiag_inode != 0 && socket->idiag_state != TCP_TIME_WAIT
                && (state == 0 || socket->idiag_state == state)) {
                owner.kind = Owner::Kind::User;
                owner.uid = socket->idiag_uid;
            }
        }
    }
    ::close(diag);
    return owner;
}

} // namespace

Owner listenerAt(std::uint32_t address, std::uint16_t port)
{
    return lookUp(address, port, 0, 0, TCP_LISTEN);
}

Owner peerOf(
    std::uint32_t peerAddress, std::uint16_t peerPort, std::uint32_t localAddress, std::uint16_t localPort)
{
    return lookUp(peerAddress, peerPort, localAddress, localPort, 0);
}

} // namespace socketowner
