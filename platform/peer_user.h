#pragma once

#include <optional>
#include <sys/types.h>

// The user of this computer who owns the other end of a TCP connection, from the kernel's socket table.
// Nothing when the other end is no open socket of this computer (another computer's, or one its owner
// already closed) or the table cannot be asked.

// For a connection a server accepted: the socket whose local end is the peer of aSocket and whose remote
// end is aSocket, the client's.
std::optional<uid_t> LocalPeerUser(int aSocket);

// For a connection a client made: the server's socket for it or, while the server has not yet accepted it,
// the listening socket that holds it. Either was made by the server's program.
std::optional<uid_t> LocalServerUser(int aSocket);
