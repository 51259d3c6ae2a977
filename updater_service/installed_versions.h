#pragma once

#include "updater_service/fd_files.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The version of each program file that the service last installed, kept in a state file of the
// service that only root can change, so that an older update, however genuinely signed, cannot be
// installed again over a newer one.
class TInstalledVersions
{
public:
    // The record's file in its folder.
    static const QString FileName;

    // Reads the record in aFolder (no trailing "/"), creating the folder (mode 0700) when it is missing.
    // Nothing when the folder could be changed by someone but root or the record cannot be read; the
    // reason goes to aRefusal.
    static std::optional<TInstalledVersions> Open(const QString& aFolder, QString& aRefusal);

    // The version last installed at aPath; empty when none was recorded.
    QString VersionOf(const QString& aPath) const;
    // Records aVersion for aPath; the reason of a failure, or nothing.
    std::optional<QString> Record(const QString& aPath, const QString& aVersion);

private:
    TInstalledVersions(TDescriptor aFolder, QJsonObject aVersions);

    TDescriptor fFolder;
    QJsonObject fVersions;
};

// Whether aVersion is older than aInstalled: their leading dot-separated numbers compared one by one, a
// missing number counting as 0, so that "8.10" is newer than "8.9" and "8.1" equals "8.1.0".
bool IsOlderVersion(const QString& aVersion, const QString& aInstalled);
