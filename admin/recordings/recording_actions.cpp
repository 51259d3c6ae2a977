#include "admin/recordings/recording_actions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void PendingRecordings::Request(const QString& callId, TActionAfterDownload action)
{
    m_actions.insert(callId, action);
}

bool PendingRecordings::IsPending(const QString& callId) const
{
    return m_actions.contains(callId);
}

TActionAfterDownload PendingRecordings::TakeAction(const QString& callId)
{
    return m_actions.take(callId);
}

void PendingRecordings::Cancel(const QString& callId)
{
    m_actions.remove(callId);
}

QString CallIdOfRecording(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.left(name.size() - QStringLiteral(".wav").size());
}

NeverRemoveChange ToggleNeverRemove(std::optional<qint64> neverDelete, const QString& callId)
{
    const int newValue = neverDelete == 1 ? 0 : 1;
    const QChar flag = newValue == 1 ? u'1' : u'0';
    return {newValue, flag, QStringLiteral("<NEVERREMOVE>") + flag + callId};
}

SaveRecordingDialog SaveDialogFor(const QString& recordingPath, const QString& documentsFolder)
{
    return {QDir(documentsFolder).filePath(QFileInfo(recordingPath).fileName().toLower()),
            QStringLiteral("Export recorded conversation"), QStringLiteral("Audio file (*.wav)"),
            QStringLiteral("wav")};
}

SaveOutcome MoveRecording(const QString& recordingPath, const QString& target)
{
    // QFile::rename never replaces an existing file; the test first only tells the user why.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return SaveOutcome::TargetExists;
    return QFile::rename(recordingPath, target) ? SaveOutcome::Moved : SaveOutcome::Failed;
}

QString SaveOutcomeText(SaveOutcome outcome, const QString& target)
{
    switch (outcome) {
    case SaveOutcome::Moved:
        break;
    case SaveOutcome::TargetExists:
        return QStringLiteral("The file %1 already exists. The recording was not saved.").arg(target);
    case SaveOutcome::Failed:
        return QStringLiteral("The recording could not be saved as %1.").arg(target);
    }
    return {};
}

int DeviceDialogItem(TPLayBackdevice device)
{
    return device == pbdWindows ? 1 : 0;
}

std::optional<TPLayBackdevice> DeviceOfDialogItem(int item)
{
    switch (item) {
    case 0:
        return pbdIntegrated;
    case 1:
        return pbdWindows;
    default:
        return std::nullopt;
    }
}
