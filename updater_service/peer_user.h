#pragma once

#include <optional>
#include <sys/types.h>

// The user of this computer who owns the other end of an accepted TCP connection, from the kernel's
// socket table (the socket whose local end is our peer and whose remote end is us). Nothing when the
// other end is no open socket of this computer (another computer's, or one its owner already closed)
// or the table cannot be asked.
std::optional<uid_t> LocalPeerUser(int aSocket);
