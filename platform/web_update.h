#pragma once

#include "platform/http_fetch.h"
#include "platform/update_control_file.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// The web update of a program: fetches the signed control file, works out which listed files differ from
// those installed, downloads them, and installs them. Nothing downloaded is copied or handed on before the
// control file's signature and each file's size and SHA-256 have been checked; a target outside the
// folders the program allows is refused. A new copy of the running program itself is not copied: it is
// handed to OnExtractSelfExe, after which the program is ended through OnEndProgram.
class WebUpdate
{
public:
    // What the program sets before a check.
    QString Agent = QStringLiteral("TWebUpdate");
    HttpProxy Proxy;
    QUrl URL;
    QByteArray PublicKey; // Ed25519, 32 bytes

    // Replaces the program's folder macros in a target path taken from the control file.
    std::function<void(QString& path)> OnConvertPrefix;
    // The folders that targets must lie in, after conversion.
    std::function<QStringList()> OnTargetFolders;
    // Told the path of a checked new copy of the running program, just before the program is ended.
    std::function<void(const QString& newFile)> OnExtractSelfExe;
    // Ends the program without its orderly close.
    std::function<void()> OnEndProgram;
    // Asked before a restart that the control file does not mark as silent; true goes ahead.
    std::function<bool()> OnAskRestart;
    // Lines for the update's log; they hold neither addresses nor credentials.
    std::function<void(const QString& line)> OnLog;
    // Told the progress of each download (file name, bytes so far, total); false cancels it.
    std::function<bool(const QString& name, qint64 received, qint64 total)> OnProgress;

    WebUpdate();
    ~WebUpdate();

    // Takes the current agent and proxy for the requests that follow.
    void StartConnection();
    // Fetches the control file from URL and checks its signature; false (with LastError) when there is no
    // URL, or the file cannot be fetched, or its signature is not valid.
    bool GetControlFile();
    // Fills FileList from the checked control file, each target converted and resolved; false (with the
    // list left empty) when the file is malformed or a target lies outside the allowed folders.
    bool GetFileDetails();

    const std::vector<UpdateFileEntry>& FileList() const { return m_control.files; }
    bool SilentRestart() const { return m_control.silentRestart; }
    QString LastError() const { return m_lastError; }

    // The listed files whose targets do not already hold exactly the listed content.
    std::vector<UpdateFileEntry> DueFiles() const;
    // Downloads the due files into a new private folder in the temp folder and checks each; false (with
    // LastError) when a download fails, is cancelled or fails its check.
    bool DownloadUpdate();
    // Checks the downloads again, then copies them to their targets. When the update holds a new copy of the
    // running program, asks for the restart (unless silent), puts the signed control file beside the new
    // copy (UpdateControlFileName), hands the new copy to OnExtractSelfExe and ends the program. False (with
    // LastError) when nothing was installed or a copy failed.
    bool InstallUpdate();

private:
    struct Download
    {
        UpdateFileEntry entry;
        QString path;
    };

    void log(const QString& line) const;
    bool fail(const QString& error);
    std::optional<QString> resolveTarget(const QString& target) const;
    bool downloadFile(const UpdateFileEntry& entry, const QString& folder);
    bool copyToTarget(const Download& download);

    std::unique_ptr<HttpFetch> m_fetch;
    QByteArray m_controlText;
    QByteArray m_controlFile; // as signed, for the updater service
    UpdateControl m_control;
    std::vector<Download> m_downloads;
    QString m_lastError;
};

} // namespace platform
