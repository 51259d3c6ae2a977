#include "platform/peer_user.h"

#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct TTableQuestion
{
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// Copies the address and port of an IPv4 or IPv6 end, in network byte order as the table keeps them.
bool CopyEnd(const sockaddr_storage& aEnd, __be32 (&aAddress)[4], __be16& aPort)
{
    if (aEnd.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&aEnd);
        std::memcpy(aAddress, &v4->sin_addr, sizeof v4->sin_addr);
        aPort = v4->sin_port;
        return true;
    }
    if (aEnd.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&aEnd);
        std::memcpy(aAddress, &v6->sin6_addr, sizeof v6->sin6_addr);
        aPort = v6->sin6_port;
        return true;
    }
    return false;
}

// Asks for the one TCP socket whose local end is the peer of aSocket and whose remote end is aSocket.
std::optional<TTableQuestion> QuestionFor(int aSocket)
{
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(aSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(aSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        local.ss_family != peer.ss_family)
        return std::nullopt;
    TTableQuestion question{};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.request.sdiag_family = peer.ss_family;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0U;
    inet_diag_sockid& id = question.request.id;
    if (!CopyEnd(peer, id.idiag_src, id.idiag_sport) || !CopyEnd(local, id.idiag_dst, id.idiag_dport))
        return std::nullopt;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return question;
}

// What the table says of one socket.
struct TTableEntry
{
    uid_t user;
    unsigned char state;
    // An end without a file is no program's: its owner closed it, or a server has not yet accepted it.
    bool hasFile;
};

std::optional<TTableEntry> Ask(const TTableQuestion& aQuestion)
{
    const int table = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (table < 0)
        return std::nullopt;
    // The kernel answers at once; the wait only keeps a table that never answers from holding the caller.
    const timeval wait{1, 0};
    ::setsockopt(table, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char answer[1024];
    ssize_t length = -1;
    if (::sendto(table, &aQuestion, sizeof aQuestion, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) == ssize_t(sizeof aQuestion))
        length = ::recv(table, answer, sizeof answer, 0);
    ::close(table);

    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (length < 0 || !NLMSG_OK(header, size_t(length)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* entry = reinterpret_cast<const inet_diag_msg*>(answer + NLMSG_ALIGN(sizeof(nlmsghdr)));
    // An end without a file is listed as root's.
    return TTableEntry{uid_t(entry->idiag_uid), entry->idiag_state, entry->idiag_inode != 0};
}

// The user of an entry that belongs to a program.
std::optional<uid_t> ProgramUser(const std::optional<TTableEntry>& aEntry)
{
    return aEntry && aEntry->hasFile ? std::optional(aEntry->user) : std::nullopt;
}

} // namespace

std::optional<uid_t> LocalPeerUser(int aSocket)
{
    const std::optional<TTableQuestion> question = QuestionFor(aSocket);
    return question ? ProgramUser(Ask(*question)) : std::nullopt;
}

std::optional<uid_t> LocalServerUser(int aSocket)
{
    std::optional<TTableQuestion> question = QuestionFor(aSocket);
    if (!question)
        return std::nullopt;
    const std::optional<TTableEntry> serverEnd = Ask(*question);
    if (!serverEnd || serverEnd->hasFile || serverEnd->state != TCP_ESTABLISHED)
        return ProgramUser(serverEnd);
    // Not yet accepted: the listener that takes connections to the server's address and port holds it.
    // Closing a listener resets what it holds, and no other socket can take its port while it listens, so
    // the listener found now is the one the connection came to. Asked with no remote end, the table gives
    // that listener.
    inet_diag_sockid& id = question->request.id;
    std::memset(id.idiag_dst, 0, sizeof id.idiag_dst);
    id.idiag_dport = 0;
    const std::optional<TTableEntry> listener = Ask(*question);
    return listener && listener->state == TCP_LISTEN ? ProgramUser(listener) : std::nullopt;
}
