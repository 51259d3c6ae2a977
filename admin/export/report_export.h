#pragma once

class AdminLog;
class QWidget;
class ReportPreviewPrompts;
struct CDRGridSnapshot;
struct CDRReportHooks;

// The "Export PDF" command: with the owner's hourglass cursor, lays out the first page of the grid
// snapshot's report and shows it in the modal preview, which lays out the rest while it is shown (the
// progress going to the hooks) and from which the user pages, prints and writes the PDF; returns when the
// preview closes, giving back all it held, the snapshot too. A failure outside the rows shows its message.
void ShowCDRReport(QWidget& owner, CDRGridSnapshot grid, AdminLog& log, const CDRReportHooks& hooks,
                   ReportPreviewPrompts& prompts);
