#pragma once

#include <QString>
#include <sys/types.h>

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

// Whose file openSharedFile accepts.
enum class SharedFileOwner
{
    Anyone,
    // Only a file of this process's user, with no second name (hard link), that neither its group nor
    // others may write: what a program running as root may write into where others can plant files.
    CallerAlone,
};

// Opens a file in a shared folder with open(2), adding O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC to the flags,
// so a link planted by another user is never followed and a pipe or device planted there cannot hold the
// caller; anything but a regular file is refused (EINVAL), and so is a file the owner rule refuses (EPERM).
// Files are created with mode (less the umask). Returns the file descriptor, or -1 with errno set.
int openSharedFile(const QString& path, int flags, SharedFileOwner owner = SharedFileOwner::Anyone,
                   mode_t mode = 0644);

// Why openSharedFile failed with the error, in words that follow a file name: "is a folder", "is a link"...
QString sharedFileRefusal(int error);

// A log file in a shared folder, open for appending.
struct SharedLogFile
{
    int fd = -1;          // -1 when no name could be used
    QString path;         // the file in use
    bool created = false; // made by this call, so nothing of anyone else's is in it
    QString refusal;      // empty, or why the name asked for was passed over ("x.log is a folder")
};

// Which file under a log's name openSharedLog may take.
enum class SharedLogUse
{
    AppendOrCreate,
    // Only a file made by this call: one that exists already is passed over like a refused one.
    NewFileOnly,
};

// Opens the log at path for appending, creating it with mode when there is none. A file there that
// openSharedFile refuses (a folder, link, pipe, another's file for CallerAlone) is passed over for the next
// free name: path with "_2", "_3"... before its extension. When all of them up to "_100" are taken, a new
// file is made under a name no one can guess ("_" and 16 random hexadecimal digits before the extension).
// Fails at once when the folder is missing or unwritable.
SharedLogFile openSharedLog(const QString& path, SharedFileOwner owner, mode_t mode = 0644,
                            SharedLogUse use = SharedLogUse::AppendOrCreate);

} // namespace platform
