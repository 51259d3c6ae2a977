#include "admin/export/report_export.h"

#include "admin/export/cdr_report.h"
#include "admin/export/report_preview.h"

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
        if (hooks.setProgress)
            hooks.setProgress(0);
        const CDRReportRows rows(grid, log);
        ReportPreview preview(rows, prompts, &owner);
        if (hooks.setProgress)
            QObject::connect(&preview, &ReportPreview::LayoutProgress, &preview, hooks.setProgress);
        owner.unsetCursor();
        SetBusy(hooks, false);
        preview.exec();
    } catch (const std::exception& error) {
        owner.unsetCursor();
        SetBusy(hooks, false);
        prompts.ShowError(&owner, QString::fromLocal8Bit(error.what()));
    }
}
