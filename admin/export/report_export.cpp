#include "admin/export/report_export.h"

#include "admin/export/cdr_report.h"
#include "admin/export/report_preview.h"
#include "admin/grid/cdr_grid_snapshot.h"

#include <QWidget>
#include <malloc.h>

namespace {

void SetBusy(const CDRReportHooks& hooks, bool busy)
{
    if (hooks.busyChanged)
        hooks.busyChanged(busy);
}

void ShowPreview(QWidget& owner, CDRGridSnapshot& grid, AdminLog& log, const CDRReportHooks& hooks,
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

} // namespace

void ShowCDRReport(QWidget& owner, CDRGridSnapshot grid, AdminLog& log, const CDRReportHooks& hooks,
                   ReportPreviewPrompts& prompts)
{
    ShowPreview(owner, grid, log, hooks, prompts);
    // The list of a million shown rows and the preview's window images are large blocks freed at once;
    // glibc keeps freed memory in its heap unless asked, and after one large block it takes the next ones
    // from the heap too, so the program would go on holding them after the preview is gone.
    grid = CDRGridSnapshot();
    malloc_trim(0);
}
