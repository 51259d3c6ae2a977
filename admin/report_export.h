#pragma once

class AdminLog;
class QWidget;
class ReportPreviewPrompts;
struct CDRGridSnapshot;
struct CDRReportHooks;

// The "Export PDF" command: with the owner's hourglass cursor, builds the report of the grid snapshot
// and shows it in the modal preview, from which the user pages, prints and writes the PDF; returns when
// the preview closes. A failure outside the rows shows its message.
void ShowCDRReport(QWidget& owner, CDRGridSnapshot& grid, AdminLog& log, const CDRReportHooks& hooks,
                   ReportPreviewPrompts& prompts);
