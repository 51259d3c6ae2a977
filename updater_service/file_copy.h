#pragma once

#include <QString>
#include <optional>

// File copies of the replacement. Both refuse to read through a symbolic link and keep the mode bits;
// each returns the reason of a failure, or nothing on success.

// Copies aSource to aTarget, which must not exist yet. A copy that fails half way is removed.
std::optional<QString> CopyFileExclusive(const QString& aSource, const QString& aTarget);

// Puts a copy of aSource in place of aTarget: the bytes go to a temporary file beside aTarget, which
// then takes aTarget's name in one step. A failure leaves aTarget as it was. The copy gets aTarget's
// mode bits, or aSource's when aTarget does not exist.
std::optional<QString> ReplaceFileWithCopy(const QString& aSource, const QString& aTarget);
