/*
 * Builds the CDR report under the owner's hourglass cursor and shows the laid-out document in a
 * modal preview. The busy hook is cleared before the preview runs, and any exception restores the
 * cursor and busy state before its message is shown.
 */
#include "admin/report_export.h"

#include "admin/cdr_report.h"
#include "admin/report_engine.h"
#include "admin/report_preview.h"

#include <QWidget>

namespace {

void SetBusy(const CDRReportHooks& hooks, bool busy)
{
    if (hooks.busyChanged)
        hooks.busyChanged(busy);
}

} // namespace

void ShowCDRReport(QWidget& owner, CDRGridSnapshot& grid, AdminLog& log, const CDRReportHooks& hooks,
                   ReportPreviewPrompts& prompts)
{
    SetBusy(hooks, true);
    try {
        owner.setCursor(Qt::WaitCursor);
        PaintedReportEngine engine;
        BuildCDRReport(grid, engine, log, hooks);
        owner.unsetCursor();
        // The preview keeps a reference to the engine's document, so the engine, declared earlier
        // in this scope, must outlive it.
        ReportPreview preview(engine.Document(), prompts, &owner);
        SetBusy(hooks, false);
        preview.exec();
    } catch (const std::exception& error) {
        owner.unsetCursor();
        SetBusy(hooks, false);
        prompts.ShowError(&owner, QString::fromLocal8Bit(error.what()));
    }
}
