#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <utility>

// Files and folders reached through open descriptors, so that a name, once checked, cannot be made to
// stand for something else by a link or a rename.

// An open descriptor that closes itself.
class TDescriptor
{
public:
    explicit TDescriptor(int aDescriptor = -1) : fDescriptor(aDescriptor) {}
    ~TDescriptor() { Reset(); }
    TDescriptor(TDescriptor&& aOther) noexcept : fDescriptor(std::exchange(aOther.fDescriptor, -1)) {}
    TDescriptor& operator=(TDescriptor&& aOther) noexcept
    {
        if (this != &aOther) {
            Reset();
            fDescriptor = std::exchange(aOther.fDescriptor, -1);
        }
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int get() const { return fDescriptor; }
    bool valid() const { return fDescriptor >= 0; }
    // Closes now; false when the system reports that written data could not be stored.
    bool Close();

private:
    void Reset();

    int fDescriptor;
};

// The system's text for the last failure (errno).
QString LastErrorText();

// Opens a regular file of an open folder for reading, without following a link and without waiting on
// a pipe; its status goes to aStatus. An invalid descriptor, with errno set, when it is no such file.
TDescriptor OpenRegularFileAt(int aFolder, const QByteArray& aName, struct stat& aStatus);

// Opens aName of aFolder as OpenRegularFileAt does, and only when it is owned by root and not writable by
// group or others; aShownPath names it in the reason of a refusal.
std::optional<TDescriptor> OpenTrustedFileAt(int aFolder, const QByteArray& aName, const QString& aShownPath,
                                             struct stat& aStatus, QString& aRefusal);

// The content of aName of aFolder, a file opened as OpenTrustedFileAt does, of at most aMaxBytes; empty
// when there is no such file. Nothing when it cannot be trusted or read; the reason goes to aRefusal.
std::optional<QByteArray> ReadTrustedFileAt(int aFolder, const QString& aName, const QString& aShownPath,
                                            qint64 aMaxBytes, QString& aRefusal);

// Exactly aSize bytes of the descriptor; nothing when it holds fewer or more.
std::optional<QByteArray> ReadExactly(int aDescriptor, qint64 aSize);

// Opens the folder aPath (absolute) as one that only root can change: starting at "/", every folder on the
// way and the folder itself is owned by root and not writable by group or others unless it is sticky, and
// every link on the way is owned by root and leads to such folders. Nothing when it is not; the reason
// goes to aRefusal.
std::optional<TDescriptor> OpenTrustedFolder(const QString& aPath, QString& aRefusal);

// Opens aName of aFolder as a folder as OpenTrustedFolder checks it, but without following a link.
// aShownPath names it in the reason of a refusal.
std::optional<TDescriptor> OpenTrustedSubfolder(int aFolder, const QByteArray& aName,
                                                const QString& aShownPath, QString& aRefusal);

// The open folder aFolder when only root can put a name in it: as OpenTrustedFolder checks it, but a sticky
// folder writable by group or others counts as writable, since anyone may add a name to it. aShownPath
// names it in the reason of a refusal.
std::optional<TDescriptor> WritableByRootAlone(TDescriptor aFolder, const QString& aShownPath,
                                               QString& aRefusal);

// Opens the folder aName (one name, no "/") of the folder aParent as OpenTrustedFolder does, creating it
// with mode 0700 when it is missing.
std::optional<TDescriptor> OpenOrCreateTrustedFolder(const QString& aParent, const QString& aName,
                                                     QString& aRefusal);
