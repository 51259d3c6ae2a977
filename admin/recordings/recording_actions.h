#pragma once

#include "admin/app/admin_settings.h"

#include <QHash>
#include <QString>
#include <optional>

// What is done with a recording once it is in the cache.
enum TActionAfterDownload
{
    afrNone,
    afrExport,
    afrPlay,
    afrDragDrop,
};

// The recordings requested and not yet arrived, each with the action its command asked for. The action
// belongs to the call requested: a recording that arrives is handled as its own request said, whatever
// was asked later for other calls. A later request for the same call replaces the earlier one.
class PendingRecordings
{
public:
    void Request(const QString& callId, TActionAfterDownload action);
    // Whether a request for the call waits for its recording.
    bool IsPending(const QString& callId) const;
    // The action for a recording that arrived, which ends its request; afrNone when none waits (a late
    // answer to a request given up).
    TActionAfterDownload TakeAction(const QString& callId);
    // Gives a request up: its recording, should it still come, stays in the cache untouched.
    void Cancel(const QString& callId);

private:
    QHash<QString, TActionAfterDownload> m_actions;
};

// The call ID a cached recording belongs to: its file name without the ".wav" extension.
QString CallIdOfRecording(const QString& path);

// The never-delete toggle of a call: the new value of NeverDelete and the message that tells the server.
struct NeverRemoveChange
{
    int NewValue;    // 0 or 1
    QChar Flag;      // '0' or '1'
    QString Message; // "<NEVERREMOVE>" + flag + call ID
};

// neverDelete: the call's NeverDelete as an integer, nothing when not set. A flag of 1 becomes 0, any
// other value (or none) becomes 1.
NeverRemoveChange ToggleNeverRemove(std::optional<qint64> neverDelete, const QString& callId);

// The save dialog's settings for a recording: the documents folder and the recording's file name in
// lower case, the title, the filter and the default extension.
struct SaveRecordingDialog
{
    QString InitialPath;
    QString Title;
    QString Filter;
    QString DefaultSuffix;
};

SaveRecordingDialog SaveDialogFor(const QString& recordingPath, const QString& documentsFolder);

enum class SaveOutcome
{
    Moved,
    TargetExists, // the recording stays in the cache
    Failed,       // the recording stays in the cache
};

// Moves the recording to target; an existing file there is never replaced.
SaveOutcome MoveRecording(const QString& recordingPath, const QString& target);

// What the user is told when a save did not happen; empty after a move.
QString SaveOutcomeText(SaveOutcome outcome, const QString& target);

// The device dialog: the item pre-selected for a device, and the device an item confirms (nothing for no
// item).
int DeviceDialogItem(TPLayBackdevice device);
std::optional<TPLayBackdevice> DeviceOfDialogItem(int item);
