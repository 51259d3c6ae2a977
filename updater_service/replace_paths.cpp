#include "updater_service/replace_paths.h"

#include "platform/settings_store.h"
#include "transport/folder_lookups.h"
#include "updater_service/fd_files.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// "Orvanta.ini" is a short text; anything longer is not one.
constexpr qint64 kMaxIniBytes = 1 << 20;

const QString kIniName = QStringLiteral("Orvanta.ini");

struct TFolderKey
{
    const char* macro;
    const char* key;
    const char* defaultBelowProgramFiles; // null: the service's own folder
};

const TFolderKey kFolderKeys[] = {
    {"{OVTCLIENT}", "Client", nullptr},
    {"{OVTSHARED}", "Shared", "Veltrane Orvanta/Shared"},
    {"{OVTWALL}", "Wallboard", "Veltrane Orvanta/Wallboard"},
    {"{OVTADMIN}", "Administrator", "Veltrane Orvanta/Administrator"},
};

bool IsInside(const QString& aPath, const QString& aFolder)
{
    return aPath.startsWith(aFolder == u"/" ? aFolder : aFolder + '/') && aPath != aFolder;
}

// The text of "Orvanta.ini" in the system folder; empty when there is none. Nothing when it, or a folder
// on its way, could be changed by someone but root.
std::optional<QByteArray> TrustedIniText(QString& aRefusal)
{
    const QString folderPath = GetSystemFolder();
    const std::optional<TDescriptor> folder = OpenTrustedFolder(folderPath, aRefusal);
    if (!folder)
        return std::nullopt;
    return ReadTrustedFileAt(folder->get(), kIniName, folderPath + '/' + kIniName, kMaxIniBytes, aRefusal);
}

// The real path of the folder aNamedPath when every folder and link on its way is root's alone; aNamedPath
// itself otherwise, which a request then finds refused when it opens the folder.
QString RealFolderPath(const QString& aNamedPath)
{
    QString ignoredRefusal;
    const std::optional<TDescriptor> folder = OpenTrustedFolder(aNamedPath, ignoredRefusal);
    if (!folder)
        return aNamedPath;
    const QString real = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(folder->get())).symLinkTarget();
    return NormalisedPath(real).value_or(aNamedPath);
}

template <typename PathOf>
std::optional<TProductFolder> Innermost(const QString& aPath, const std::vector<TProductFolder>& aFolders,
                                        PathOf aPathOf)
{
    std::optional<TProductFolder> holding;
    for (const TProductFolder& folder : aFolders) {
        if (IsInside(aPath, aPathOf(folder)) &&
            (!holding || aPathOf(folder).size() > aPathOf(*holding).size()))
            holding = folder;
    }
    return holding;
}

} // namespace

std::optional<std::vector<TProductFolder>> ProductFolders(const QString& aServiceFolder, QString& aRefusal)
{
    const std::optional<QByteArray> ini = TrustedIniText(aRefusal);
    if (!ini)
        return std::nullopt;
    std::vector<TProductFolder> folders;
    for (const TFolderKey& folder : kFolderKeys) {
        QString path = platform::iniValueOf(*ini, "Folders", folder.key).value_or(QString());
        if (path.isEmpty())
            path = folder.defaultBelowProgramFiles
                       ? GetSpecialFolder(CSIDL_PROGRAM_FILESX86) + folder.defaultBelowProgramFiles
                       : aServiceFolder;
        // A folder that is no plain absolute path names nothing that could be replaced.
        if (const std::optional<QString> normalised = NormalisedPath(path))
            folders.push_back({QString::fromLatin1(folder.macro), RealFolderPath(*normalised), *normalised});
    }
    return folders;
}

std::optional<QString> NormalisedPath(const QString& aPath)
{
    if (!aPath.startsWith('/'))
        return std::nullopt;
    const QStringList names = aPath.split('/', Qt::SkipEmptyParts);
    if (names.contains(QStringLiteral(".")) || names.contains(QStringLiteral("..")))
        return std::nullopt;
    return '/' + names.join('/');
}

QString ThroughRealFolders(const QString& aPath, const std::vector<TProductFolder>& aFolders)
{
    const std::optional<TProductFolder> named =
        Innermost(aPath, aFolders, [](const TProductFolder& aFolder) { return aFolder.namedPath; });
    return named ? named->path + aPath.mid(named->namedPath.size()) : aPath;
}

std::optional<TProductFolder> FolderHolding(const QString& aPath, const std::vector<TProductFolder>& aFolders)
{
    return Innermost(aPath, aFolders, [](const TProductFolder& aFolder) { return aFolder.path; });
}

bool TargetNames(const QString& aTarget, const QString& aPath, const std::vector<TProductFolder>& aFolders)
{
    const std::optional<TProductFolder> holding = FolderHolding(aPath, aFolders);
    if (!holding)
        return false;
    for (const TProductFolder& folder : aFolders) {
        if (folder.path != holding->path || !aTarget.startsWith(folder.macro))
            continue;
        QString rest = aTarget.mid(folder.macro.size());
        rest.replace('\\', '/');
        if (NormalisedPath(folder.path + '/' + rest) == aPath)
            return true;
    }
    return false;
}

bool IsPlainFile(const QString& aPath)
{
    const QFileInfo info(aPath);
    return !info.isSymLink() && info.isFile();
}
