#pragma once

#include <QString>

// The standard folders of this computer and user. Folder names end with "/" except systemFolder().
namespace platform {

// The user's documents folder (XDG documents folder).
QString documentsFolder();
// The user's local application data (XDG data home, normally ~/.local/share).
QString localAppDataFolder();
// The data folder shared by all users: /var/lib, or $ORVANTA_COMMON_DATA_DIR when set.
QString commonAppDataFolder();
// The folder programs are installed under: /opt, or $ORVANTA_PROGRAM_FILES_DIR when set.
QString programFilesFolder();
// The folder of system-wide configuration files: /etc, or $ORVANTA_SYSTEM_DIR when set; no trailing "/".
QString systemFolder();
// The temp folder (QDir::tempPath()).
QString tempFolder();
// This computer's host name; empty when it cannot be read.
QString computerName();

// Creates a folder shared by all users, with every missing parent. Each folder created here is made
// sticky and world-writable like /tmp, so every user may add files but only change their own.
// Returns whether the folder exists afterwards.
bool createSharedFolder(const QString& path);

// Opens a file in a shared folder with open(2), adding O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC to the flags,
// so a link planted by another user is never followed and a pipe or device planted there cannot hold the
// caller; anything but a regular file is refused. Files are created with mode 0644 (less the umask).
// Returns the file descriptor, or -1 with errno set.
int openSharedFile(const QString& path, int flags);

} // namespace platform
