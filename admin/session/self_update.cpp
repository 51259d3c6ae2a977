#include "admin/session/self_update.h"

#include "admin/app/admin_settings.h"
#include "admin/app/small_images.h"
#include "admin/app/user_prompts.h"
#include "admin/session/main_form.h"
#include "platform/settings_store.h"
#include "platform/web_update.h"
#include "platform/web_update_wizard.h"

#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {

const QString UpdateToolName = QStringLiteral("ovtUpdate");

// The macros of the control file's target paths and the "Orvanta.ini" keys of their folders, in the
// order they are replaced.
const std::array<std::pair<QString, QString>, 4> FolderMacros{{
    {QStringLiteral("{OVTCLIENT}"), QStringLiteral("Client")},
    {QStringLiteral("{OVTSHARED}"), QStringLiteral("Shared")},
    {QStringLiteral("{OVTWALL}"), QStringLiteral("Wallboard")},
    {QStringLiteral("{OVTADMIN}"), QStringLiteral("Administrator")},
}};

void runWizard(platform::WebUpdate& update, const QString& caption, QWidget* owner)
{
    platform::WebUpdateWizard wizard(update, owner);
    wizard.setWindowTitle(caption);
    const QSize billBoard = ProductPictureSize / 2;
    wizard.SetBillBoard(ProductPicture(billBoard), billBoard);
    wizard.Execute();
}

} // namespace

SelfUpdate::SelfUpdate(SelfUpdateContext context) : m_context(std::move(context)) {}

void SelfUpdate::CheckForUpdate(const QString& serverVersion, bool mandatory)
{
    const QString versionKey = UpdateVersionKey(serverVersion);
    if (versionKey.isEmpty()) {
        m_context.log(QStringLiteral("No update belongs to the server version ") + serverVersion);
        if (!mandatory)
            return;
    }
    platform::WebUpdate update;
    const TOVTProxy& proxy = m_context.proxy;
    update.Proxy = {proxy.Server, proxy.UserID, proxy.Password};
    update.OnExtractSelfExe = [this](const QString& newFile) { WebUpdateExtractSelfExe(newFile); };
    update.OnConvertPrefix = [this](QString& path) { WebUpdateConvertPrefix(path); };
    update.OnTargetFolders = [this] { return productFolders(); };
    update.OnEndProgram = m_context.endProgram;
    update.OnLog = m_context.componentLog;
    update.OnAskRestart = [this] {
        return m_context.prompts.AskYesNo(
            QStringLiteral("The update is ready. The program must restart to complete it. Restart now?"));
    };
    update.PublicKey = publicKey();
    // Without a version key there is no control file to ask for: the wizard finds no update information.
    if (!versionKey.isEmpty())
        update.URL = QUrl(baseAddress() + ControlFilePath(versionKey));
    update.StartConnection();
    update.GetControlFile();
    update.GetFileDetails();

    if (mandatory) {
        runWizard(update, QStringLiteral("Mandatoryupdate available"), m_context.owner);
        return;
    }
    const std::vector<platform::UpdateFileEntry>& files = update.FileList();
    if (!files.empty() && IsNewerVersion(files.front().newVersion, m_context.appVersion))
        runWizard(update, QStringLiteral("Update available..."), m_context.owner);
}

void SelfUpdate::WebUpdateConvertPrefix(QString& path) const
{
    const QStringList folders = productFolders();
    for (std::size_t i = 0; i < FolderMacros.size(); ++i) {
        const QString& macro = FolderMacros[i].first;
        const qsizetype at = path.indexOf(macro, 0, Qt::CaseSensitive);
        if (at >= 0)
            path.replace(at, macro.size(), folders[static_cast<qsizetype>(i)]);
    }
}

void SelfUpdate::WebUpdateExtractSelfExe(const QString& newFile) const
{
    QString sharedFolder =
        ReadProductFolder(QStringLiteral("Shared"), QFileInfo(m_context.programFile).path());
    if (!sharedFolder.endsWith(u'/'))
        sharedFolder += u'/';
    const QString tool = sharedFolder + UpdateToolName;
    if (!QFileInfo(tool).isFile()) {
        m_context.log(QStringLiteral("The update tool is missing from the shared folder"));
        return;
    }
    QProcess::startDetached(
        tool, {tool, QStringLiteral("OLD=") + m_context.programFile, QStringLiteral("NEW=") + newFile});
}

QStringList SelfUpdate::productFolders() const
{
    const QString programFolder = QFileInfo(m_context.programFile).path();
    QStringList folders;
    for (const auto& [macro, iniKey] : FolderMacros)
        folders.append(ReadProductFolder(iniKey, programFolder));
    return folders;
}

QString SelfUpdate::baseAddress() const
{
    QString address = m_context.settings.readString(BaseAddressSetting).value_or(QString()).trimmed();
    if (address.isEmpty())
        address = DefaultBaseAddress;
    while (address.endsWith(u'/'))
        address.chop(1);
    return address;
}

QByteArray SelfUpdate::publicKey() const
{
    // The key set for the whole computer, which the updater service trusts, goes before the user's own: a
    // user's key alone could fetch an update that the service then refuses.
    const platform::SettingsStore machine(platform::SettingsScope::Machine);
    QString hex = machine.readString(PublicKeySetting).value_or(QString()).trimmed();
    if (hex.isEmpty())
        hex = m_context.settings.readString(PublicKeySetting).value_or(QString()).trimmed();
    if (hex.isEmpty())
        hex = DefaultPublicKey;
    const bool wellFormed = hex.size() == 64 && std::all_of(hex.cbegin(), hex.cend(), [](QChar c) {
                                return std::isxdigit(static_cast<unsigned char>(c.toLatin1()));
                            });
    if (!wellFormed) {
        m_context.log(QStringLiteral("The update public key setting is malformed: no update is accepted"));
        return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

QString UpdateVersionKey(const QString& serverVersion)
{
    const QString key = QString(serverVersion).remove(u'.').left(2);
    const auto isAsciiDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (key.size() != 2 || !isAsciiDigit(key[0]) || !isAsciiDigit(key[1]))
        return {};
    return key;
}

QString ControlFilePath(const QString& versionKey)
{
    if (versionKey == u"80")
        return QStringLiteral("/downloads/autoupdate/ovtcallwarden") + versionKey + QStringLiteral("00.INF");
    return QStringLiteral("/downloads/autoupdate/") + versionKey + QStringLiteral("/ovtcallwarden") +
           versionKey + QStringLiteral("00.INF");
}

bool IsNewerVersion(const QString& newVersion, const QString& appVersion)
{
    return QString::compare(newVersion, appVersion, Qt::CaseSensitive) > 0;
}
