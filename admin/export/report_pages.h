#pragma once

#include "admin/export/report_engine.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QPagedPaintDevice;

// A report's content, printed on an engine a part at a time. A copy goes on from where the original
// stands, so that a page can be laid out again from the part it began in.
class ReportRows
{
public:
    virtual ~ReportRows() = default;

    virtual std::unique_ptr<ReportRows> Copy() const = 0;
    // Sets the report up on the engine: title, orientation, the document's begin, fonts, columns and
    // column headers.
    virtual void Start(ReportEngine& engine) = 0;
    // Prints the next part; the last part ends the document. False when nothing was left to print.
    virtual bool PrintNext(ReportEngine& engine) = 0;
    // How far the printing has come, from 0 to 100.
    virtual int Progress() const = 0;
};

// Told after each part how far the printing has come, from 0 to 100; false stops it.
using ReportGoingOn = std::function<bool(int progress)>;

// Prints the report from where the rows stand to its end on the device, page by page, keeping only the
// page being laid out; false when the device cannot be painted on or goingOn stopped it.
bool PaintReport(const ReportRows& rows, QPagedPaintDevice& device, const ReportGoingOn& goingOn = {});
// Writes the report as a PDF file page by page; a file of that name is replaced only once the whole
// report is written. False when goingOn stopped it, the file left as it was; throws std::runtime_error
// with the system's message on failure.
bool WriteReportPdf(const ReportRows& rows, const QString& fileName, const ReportGoingOn& goingOn = {});

// A report laid out while it is looked at: one pass over the rows, a slice at a time, finds the pages,
// their bookmarks and where each page began, and keeps only that; a page asked for is laid out again
// from where it began. Its memory grows with the pages by a few dozen bytes each, not with the rows.
class ReportPages : private ReportPageSink
{
public:
    // The rows as they stand, before the report's start.
    explicit ReportPages(const ReportRows& rows);
    ~ReportPages() override;

    // Lays the report out further until the time has passed or the report is laid out.
    void LayOutFor(std::chrono::milliseconds time);
    // Lays the report out until the given number of pages is complete or the report is laid out.
    void LayOutPages(int count);
    bool Complete() const { return FComplete; }
    // How far the layout has come, from 0 to 100.
    int Progress() const { return FRows->Progress(); }

    // The pages laid out so far.
    int PageCount() const { return FCompletePages; }
    const std::vector<ReportBookmark>& Bookmarks() const { return FBookmarks; }
    const ReportSetup& Setup() const { return FEngine.Setup(); }
    // A page laid out, from 0 to PageCount() - 1; the few pages asked for last are kept.
    const ReportPage& Page(int number);
    // The report from its start, for printing it whole.
    const ReportRows& Rows() const { return *FStartRows; }

private:
    // Where a page began: the part it began in and where the layout stood before that part.
    struct PageStart
    {
        std::unique_ptr<ReportRows> rows;
        PaintedReportEngine::Position position;
    };

    void PageDone(const ReportSetup& setup, int number, const ReportPage& page) override;
    void BookmarkPlaced(const ReportBookmark& bookmark) override;
    void LayOutPart();
    ReportPage LayOutAgain(int number) const;

    std::unique_ptr<ReportRows> FStartRows;
    std::unique_ptr<ReportRows> FRows;
    PaintedReportEngine FEngine{*this};
    std::vector<PageStart> FPageStarts;
    int FCompletePages = 0;
    bool FComplete = false;
    std::vector<ReportBookmark> FBookmarks;
    std::deque<std::pair<int, ReportPage>> FKeptPages; // the last asked for first
};
