#include "updater_service/installed_versions.h"

#include "updater_service/file_copy.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QVersionNumber>
#include <unistd.h>

namespace {

// Far more than the programs of a product need.
constexpr qint64 kMaxRecordBytes = 1 << 20;

} // namespace

const QString TInstalledVersions::FileName = QStringLiteral("installed-versions.json");

TInstalledVersions::TInstalledVersions(TDescriptor aFolder, QJsonObject aVersions)
    : fFolder(std::move(aFolder)), fVersions(std::move(aVersions))
{}

std::optional<TInstalledVersions> TInstalledVersions::Open(const QString& aFolder, QString& aRefusal)
{
    const QFileInfo folderInfo(aFolder);
    std::optional<TDescriptor> folder =
        OpenOrCreateTrustedFolder(folderInfo.path(), folderInfo.fileName(), aRefusal);
    if (!folder)
        return std::nullopt;
    const QString shownPath = aFolder + '/' + FileName;
    const std::optional<QByteArray> text =
        ReadTrustedFileAt(folder->get(), FileName, shownPath, kMaxRecordBytes, aRefusal);
    if (!text)
        return std::nullopt;
    if (text->isEmpty())
        return TInstalledVersions(std::move(*folder), {});
    const QJsonDocument record = QJsonDocument::fromJson(*text);
    if (!record.isObject()) {
        aRefusal = shownPath + " cannot be read";
        return std::nullopt;
    }
    return TInstalledVersions(std::move(*folder), record.object());
}

QString TInstalledVersions::VersionOf(const QString& aPath) const
{
    return fVersions.value(aPath).toString();
}

std::optional<QString> TInstalledVersions::Record(const QString& aPath, const QString& aVersion)
{
    fVersions.insert(aPath, aVersion);
    return ReplaceFileWithContentAt(fFolder.get(), QFile::encodeName(FileName),
                                    QJsonDocument(fVersions).toJson(), {geteuid(), getegid(), 0600});
}

bool IsOlderVersion(const QString& aVersion, const QString& aInstalled)
{
    return QVersionNumber::compare(QVersionNumber::fromString(aVersion).normalized(),
                                   QVersionNumber::fromString(aInstalled).normalized()) < 0;
}
