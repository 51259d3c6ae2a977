// The main window's exports of the grid: the CSV file and the grouped report with its preview.
#include "admin/export/cdr_report.h"
#include "admin/export/csv_export.h"
#include "admin/export/report_export.h"
#include "admin/export/report_preview.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/session/main_form.h"
#include "transport/folder_lookups.h"

#include <QAction>
#include <QProgressBar>

void TZZ_Main_Form::ExportCSVButtonClick()
{
    if (FExportBusy)
        return;
    CDRGridSnapshot grid = TakeCDRGridSnapshot(*CDRGridView, UsersData, GroupsData, SnapshotRows::Shared);
    ExportCSV(grid, FLog, FPrompts);
}

void TZZ_Main_Form::ExportPDFClick()
{
    if (FExportBusy)
        return;
    RunLettingEventsRun([this] {
        cxProgressBar->setToolTip(QString());
        CDRReportHooks hooks;
        hooks.setProgress = [this](int position) { cxProgressBar->setValue(position); };
        hooks.busyChanged = [this](bool busy) {
            FExportBusy = busy;
            for (QAction* command : {DownLoadButton, ExportCSVButton, ExportPDF})
                command->setEnabled(!busy);
        };
        QtReportPreviewPrompts previewPrompts(GetSpecialFolder(CSIDL_PERSONAL));
        ShowCDRReport(*this, TakeCDRGridSnapshot(*CDRGridView, UsersData, GroupsData, SnapshotRows::Shared),
                      FLog, hooks, previewPrompts);
    });
}
