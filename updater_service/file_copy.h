#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// File steps of the replacement, each on a bare file name in an open folder (aFolder, a descriptor), so that
// no link and no other folder can come between. None follows a symbolic link; those that can fail return
// the reason of a failure, or nothing on success.

// Owner, group and mode bits (the low 12 bits of st_mode) a written file gets.
struct TFileOwnership
{
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Whether aName can be opened for writing: a program that runs cannot, nor a file another program holds
// against writers. Nothing is written.
bool OpensForWritingAt(int aFolder, const QByteArray& aName);

// Copies aSource to aTarget, which must not exist yet, with aSource's owner, group and mode bits. A copy
// that fails half way is removed.
std::optional<QString> CopyFileExclusiveAt(int aFolder, const QByteArray& aSource, const QByteArray& aTarget);

// Puts aContent in place of aTarget: the bytes go to a new temporary file beside it, which gets
// aOwnership and then takes aTarget's name in one step. A failure leaves aTarget as it was.
std::optional<QString> ReplaceFileWithContentAt(int aFolder, const QByteArray& aTarget,
                                                const QByteArray& aContent, const TFileOwnership& aOwnership);
