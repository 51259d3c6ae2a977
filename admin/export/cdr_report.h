#pragma once

#include "admin/export/report_pages.h"

#include <QString>
#include <functional>

class AdminLog;
struct CDRGridSnapshot;

// What the report asks of the main window while it builds; each runs only when set.
struct CDRReportHooks
{
    // The progress bar's position, 0 to 100: 0 before the first row, then as the rows are laid out.
    std::function<void(int position)> setProgress;
    // After every row of a report printed whole at once: lets pending window events run, so that the bar
    // repaints. The preview needs none: it lays out a slice at a time between the window's events.
    std::function<void()> processEvents;
    // True from the start of the export until its preview shows, so that the main window starts no other
    // download or export meanwhile; false again when the preview shows or the export fails.
    std::function<void(bool busy)> busyChanged;
};

// The report's title, also the caption of its preview.
QString CDRReportTitle();

// The text of one cell of a shown row: QueueID gives the queue's group name and DeliveredTo the user's
// name; other fields their text (numbers in decimal, dates and times in the user's formats). Any failure,
// such as a null or non-numeric value where a whole number is needed, gives an empty text.
QString GetCellText(CDRGridSnapshot& grid, int row, const QString& fieldName, AdminLog& log);

// The field the report groups by: the outermost grouped column's field of a grouped grid, else the first
// sorted column's in the order the user sees, when it is one of OriginationName, OriginationNumber,
// CalledName, CalledNumber, QueueID and CallType; empty otherwise (no groups).
QString CDRReportGroupField(const CDRGridSnapshot& grid);

// The average of a group's times as its average row shows it: one decimal with the user's decimal
// separator, followed by " sec."; empty for a group without rows.
QString AverageText(qint64 sum, int count);

// The report of the grid's shown rows: landscape, ten columns, with a heading and an average row for each
// group when grouping is on. A part is one shown row with the group lines before it; the last part
// closes the last group and ends the document. A row that fails to print is left out and does not count
// in its group. The grid and the log must outlive the rows and their copies.
class CDRReportRows : public ReportRows
{
public:
    CDRReportRows(CDRGridSnapshot& grid, AdminLog& log);

    std::unique_ptr<ReportRows> Copy() const override;
    void Start(ReportEngine& engine) override;
    bool PrintNext(ReportEngine& engine) override;
    // After a row: its index * 100 / the number of rows; 0 before the second row.
    int Progress() const override;

private:
    // The group being printed: its rows and the sums of their times.
    struct OpenGroup
    {
        bool open = false;
        int count = 0;
        qint64 speakTimeSum = 0;
        qint64 waitTimeSum = 0;
    };

    void PrintRow(ReportEngine& engine, int row);
    void CloseGroup(ReportEngine& engine);

    CDRGridSnapshot* FGrid;
    AdminLog* FLog;
    QString FGroupField; // empty: no groups
    int FNextRow = 0;
    bool FEnded = false;
    QString FPreviousGroupValue;
    OpenGroup FGroup;
};

// Prints the whole report of the grid's shown rows on the engine, with the progress and a turn of the
// window events after every row.
void BuildCDRReport(CDRGridSnapshot& grid, ReportEngine& engine, AdminLog& log, const CDRReportHooks& hooks);
