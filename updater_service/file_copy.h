#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

// File writes of the replacement. Neither follows a symbolic link; each returns the reason of a failure,
// or nothing on success.

// Copies aSource to aTarget, which must not exist yet, with aSource's owner, group and mode bits. A copy
// that fails half way is removed.
std::optional<QString> CopyFileExclusive(const QString& aSource, const QString& aTarget);

// Puts aContent in place of aTarget: the bytes go to a temporary file beside aTarget, which then takes
// aTarget's name in one step. A failure leaves aTarget as it was. The new file keeps aTarget's owner,
// group and mode bits; when aTarget does not exist it gets aMode.
std::optional<QString> ReplaceFileWithContent(const QByteArray& aContent, mode_t aMode,
                                              const QString& aTarget);
