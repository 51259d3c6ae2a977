// The main window's mouse handling of the CDR grid: the hand cursor over the cells a click acts on, a
// click on a recording that plays it, and dragging a recording to the file manager.
#include "admin/app/locate_text.h"
#include "admin/app/screen_cursor.h"
#include "admin/app/user_prompts.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/mem_table_model.h"
#include "admin/recordings/drag_name.h"
#include "admin/recordings/recording_mime_data.h"
#include "admin/session/main_form.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

// A move of more than this many pixels from the press, either way, starts a drag.
constexpr int DragThreshold = 4;

} // namespace

bool TZZ_Main_Form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == SearchPhoneEdit && event->type() == QEvent::KeyPress)
        return SearchPhoneEditKeyPress(*static_cast<QKeyEvent*>(event));
    if (watched != CDRGridView->viewport())
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        CDRGridViewMouseDown(*static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        CDRGridViewMouseMove(*static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease: {
        // A right button released on a link plays or traces, as any button does; the grid's menu, which
        // opens at that release elsewhere, would start a second command on the same call there.
        const auto& release = *static_cast<QMouseEvent*>(event);
        return CDRGridViewMouseUp(release) && release.button() == Qt::RightButton;
    }
    default:
        break;
    }
    return false;
}

std::optional<TZZ_Main_Form::GridCell> TZZ_Main_Form::CDRCellAt(const QPoint& position) const
{
    const QModelIndex index = CDRGridView->indexAt(position);
    const int row = TableRowOf(index);
    if (row < 0 || CDRDataSource->Table() == nullptr)
        return std::nullopt;
    return GridCell{row, CDRData.field(index.column()).name()};
}

bool TZZ_Main_Form::HasRecording(int row) const
{
    const int size = CDRData.fieldNumber(u"Size");
    return !CDRData.isNull(row, size) && CDRData.integer(row, size) > 0;
}

bool TZZ_Main_Form::IsClickable(const GridCell& cell) const
{
    return (cell.Field == u"CallID" && HasRecording(cell.Row)) || cell.Field == u"QueueID";
}

void TZZ_Main_Form::CDRGridViewMouseDown(const QMouseEvent& event)
{
    const std::optional<GridCell> cell = CDRCellAt(event.position().toPoint());
    if (!cell)
        return;
    // The press selects the pressed row, so its call is the selected row's.
    FDragCallID = HasRecording(cell->Row) ? CallIdAt(cell->Row) : QString();
    if (event.button() == Qt::LeftButton)
        FDragStartPos = event.position().toPoint();
}

void TZZ_Main_Form::CDRGridViewMouseMove(const QMouseEvent& event)
{
    const QPoint position = event.position().toPoint();
    const std::optional<GridCell> cell = CDRCellAt(position);
    if (!cell)
        return;
    const bool clickable = IsClickable(*cell);
    CDRGridView->viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QPoint moved = position - FDragStartPos;
    const bool farEnough = qAbs(moved.x()) > DragThreshold || qAbs(moved.y()) > DragThreshold;
    if (clickable && event.buttons().testFlag(Qt::LeftButton) && farEnough && !aLoading &&
        !FDragCallID.isEmpty())
        StartRecordingDrag();
}

bool TZZ_Main_Form::CDRGridViewMouseUp(const QMouseEvent& event)
{
    const std::optional<GridCell> cell = CDRCellAt(event.position().toPoint());
    if (!cell)
        return false;
    if (cell->Field == u"CallID" && HasRecording(cell->Row))
        PlayRecordedMessageButtonClick();
    else if (cell->Field == u"QueueID")
        Analyze1Click();
    else
        return false;
    return true;
}

void TZZ_Main_Form::StartRecordingDrag()
{
    RunLettingEventsRun([this] {
        SetScreenCursor(Qt::DragMoveCursor);
        FFileDropped = false;
        std::optional<DragCall> call;
        if (LocateText(CDRData, QStringLiteral("CallID"), FDragCallID, FLog))
            call = DragCallFromRow(CDRData, CDRData.currentRow());
        RunRecordingDrag(
            CDRGridView, FRecordings, FDragCallID, call,
            [this](const QString& callId) { return FetchDroppedRecording(callId); },
            [this] { FPrompts.Beep(); });
        // After a drop the drag cursor stays until the recording arrives or is refused.
        if (!FFileDropped)
            SetScreenCursor(std::nullopt);
    });
}

QString TZZ_Main_Form::FetchDroppedRecording(const QString& callId)
{
    // A target in another process asks for the recording after the drag has ended for this window, which
    // took the drag cursor back: the drop takes it up again, so that a refusal of the recording is said.
    FFileDropped = true;
    SetScreenCursor(Qt::DragMoveCursor);
    QString recording;
    RunLettingEventsRun([&] {
        const QString path = RequestRecording(callId, afrDragDrop);
        if (WaitForRecording(FPendingRecordings, callId))
            recording = path;
    });
    return recording;
}
