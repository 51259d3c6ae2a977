// The main window's recordings: fetching them into the cache, and playing, saving and flagging them.
#include "admin/app/locate_text.h"
#include "admin/app/name_lookups.h"
#include "admin/app/screen_cursor.h"
#include "admin/app/small_images.h"
#include "admin/app/user_prompts.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/mem_table_model.h"
#include "admin/recordings/audio_form.h"
#include "admin/recordings/playback_rules.h"
#include "admin/session/main_form.h"
#include "admin/session/ribbon.h"
#include "admin/session/selection_box_form.h"
#include "transport/folder_lookups.h"
#include "transport/message_thread.h"
#include "transport/rich_tcp_client.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QStyle>
#include <stdexcept>

void TZZ_Main_Form::BuildRecordingCommands(RibbonGroup* group)
{
    PlayRecordedMessageButton =
        AddCommand(QStringLiteral("PlayRecordedMessageButton"), QStringLiteral("Play Recording"), {});
    PlayRecordedMessageButton->setIcon(SmallIcon(3));
    NeverRemoveButton = AddCommand(QStringLiteral("NeverRemoveButton"), QStringLiteral("Never remove"), {});
    NeverRemoveButton->setCheckable(true);
    // The pictures of these two commands in the grid's popup menu.
    NeverRemoveButton->setIcon(SmallIcon(55));
    ExportWAVButton = AddCommand(QStringLiteral("ExportWAVButton"), QStringLiteral("Save recording"), {});
    ExportWAVButton->setIcon(SmallIcon(2));
    SetPlayDeviceButton =
        AddCommand(QStringLiteral("SetPlayDeviceButton"), QStringLiteral("Playback device"), {});
    SetPlayDeviceButton->setIcon(SmallIcon(4));
    group->AddLargeButton(PlayRecordedMessageButton);
    group->AddLargeButton(NeverRemoveButton);
    group->AddLargeButton(ExportWAVButton);
    group->AddLargeButton(SetPlayDeviceButton);
    connect(PlayRecordedMessageButton, &QAction::triggered, this,
            &TZZ_Main_Form::PlayRecordedMessageButtonClick);
    connect(ExportWAVButton, &QAction::triggered, this, &TZZ_Main_Form::ExportWAVButtonClick);
    // The check mark follows the selected row, not the click.
    connect(NeverRemoveButton, &QAction::triggered, this, [this](bool checked) {
        NeverRemoveButton->setChecked(!checked);
        NeverRemoveButtonClick();
    });
    connect(SetPlayDeviceButton, &QAction::triggered, this, &TZZ_Main_Form::SetPlayDeviceButtonClick);
}

// ------------------------------------------------------------------------------------- the fetch

QString TZZ_Main_Form::RequestRecording(const QString& callId, TActionAfterDownload action)
{
    FPendingRecordings.Request(callId, action);
    if (const std::optional<QString> cached = FRecordings.CachedRecording(callId)) {
        // A cached recording takes the same road through the queue as one that arrives.
        std::lock_guard lock(FArrivalLock);
        if (FMessageThread)
            FMessageThread->AddMessage(QStringLiteral("<PLAYWAV>") + *cached);
    } else {
        SendString(QStringLiteral("<GETWAV>") + callId);
    }
    return FRecordings.PathFor(callId);
}

void TZZ_Main_Form::ClientFileRecieved(const QString& aFileName)
{
    QMetaObject::invokeMethod(
        this, [] { SetScreenCursor(std::nullopt); }, Qt::QueuedConnection);
    if (!HasWavExtension(aFileName))
        return;
    std::lock_guard lock(FArrivalLock);
    if (FMessageThread)
        FMessageThread->AddMessage(QStringLiteral("<PLAYWAV>") + aFileName);
}

void TZZ_Main_Form::HandlePlayWav(const QString& payload)
{
    const std::optional<QString> path = FRecordings.AcceptPlayWav(payload);
    if (!path)
        return;
    SetScreenCursor(std::nullopt);
    switch (FPendingRecordings.TakeAction(CallIdOfRecording(*path))) {
    case afrExport:
        SaveRecordingAs(*path);
        break;
    case afrPlay:
        PlayRecording(*path);
        break;
    case afrDragDrop: // the drop's wait sees that the request has ended
    case afrNone:
        break;
    }
}

// ------------------------------------------------------------------------------------- the actions

void TZZ_Main_Form::PlayRecording(const QString& path)
{
    switch (FSettings.FPLayBackdevice) {
    case pbdWindows:
        if (!FPrompts.OpenDocument(path))
            FPrompts.ShowInformation(QStringLiteral("No program is set up to open WAV files. Until the "
                                                    "program closes, the recording is kept as") +
                                     QStringLiteral("\r") + path);
        break;
    case pbdUnknown:
        while (FSettings.FPLayBackdevice == pbdUnknown) {
            if (const std::optional<TPLayBackdevice> device = ChoosePlaybackDevice(this, pbdUnknown))
                FSettings.FPLayBackdevice = *device;
        }
        PlayRecording(path);
        break;
    case pbdIntegrated:
        PlayIntegrated(path);
        break;
    }
}

void TZZ_Main_Form::PlayIntegrated(const QString& path)
{
    // The window describes the call whose recording it plays.
    if (!LocateText(CDRData, QStringLiteral("CallID"), CallIdOfRecording(path), FLog))
        return;
    const PlaybackCall call = PlaybackCallFromRow(CDRData, CDRData.currentRow());
    TTab_Audio_Form* player = nullptr;
    try {
        player = TTab_Audio_Form::Create(this, path);
    } catch (const AudioOpenError& error) {
        FPrompts.ShowWarning(QStringLiteral("Can not play audiofile. ") + QString::fromUtf8(error.what()));
        return;
    }
    player->SetCallText(PlaybackText(
        path, call, [this](const QString& extension) { return GetAgentName(UsersData, extension, FLog); }));
    player->ShowCentred();
}

void TZZ_Main_Form::SaveRecordingAs(const QString& path)
{
    const SaveRecordingDialog dialog = SaveDialogFor(path, GetSpecialFolder(CSIDL_PERSONAL));
    const std::optional<QString> target =
        FPrompts.AskSaveFileName(dialog.Title, dialog.Filter, dialog.DefaultSuffix, dialog.InitialPath);
    if (!target)
        return;
    const SaveOutcome outcome = MoveRecording(path, *target);
    if (outcome != SaveOutcome::Moved)
        FPrompts.ShowError(SaveOutcomeText(outcome, *target));
}

// ------------------------------------------------------------------------------------- the commands

std::optional<int> TZZ_Main_Form::SelectedCDRRow() const
{
    if (CDRDataSource->Table() == nullptr)
        return std::nullopt;
    const QModelIndexList rows = CDRGridView->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : TableRowOf(rows.constFirst());
    if (row < 0)
        return std::nullopt;
    return row;
}

QString TZZ_Main_Form::CallIdAt(int row) const
{
    return CDRData.text(row, CDRData.fieldNumber(u"CallID"));
}

void TZZ_Main_Form::PlayRecordedMessageButtonClick()
{
    if (aLoading || !ServerReachable())
        return;
    if (const std::optional<int> row = SelectedCDRRow())
        RequestRecording(CallIdAt(*row), afrPlay);
}

void TZZ_Main_Form::ExportWAVButtonClick()
{
    if (!ServerReachable())
        return;
    if (const std::optional<int> row = SelectedCDRRow())
        RequestRecording(CallIdAt(*row), afrExport);
}

void TZZ_Main_Form::SetPlayDeviceButtonClick()
{
    if (const std::optional<TPLayBackdevice> device = ChoosePlaybackDevice(this, FSettings.FPLayBackdevice))
        FSettings.FPLayBackdevice = *device;
}

void TZZ_Main_Form::NeverRemoveButtonClick()
{
    if (!ServerReachable())
        return;
    try {
        const std::optional<int> selected = SelectedCDRRow();
        if (!selected)
            throw std::runtime_error("no row is selected");
        const QString callId = CallIdAt(*selected);
        if (!LocateText(CDRData, QStringLiteral("CallID"), callId, FLog))
            return;
        const int row = CDRData.currentRow();
        const int field = CDRData.fieldNumber(u"NeverDelete");
        const std::optional<qint64> current =
            CDRData.isNull(row, field) ? std::nullopt : std::optional<qint64>(CDRData.integer(row, field));
        const NeverRemoveChange change = ToggleNeverRemove(current, callId);
        CDRData.setValue(row, field, change.NewValue);
        CDRDataSource->RowChanged(row);
        NeverRemoveButton->setChecked(change.NewValue == 1);
        SendString(change.Message);
    } catch (const std::exception&) {
        FPrompts.ShowError(QStringLiteral("Error setting flag NeverRemove"));
    }
}
