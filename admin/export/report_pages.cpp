#include "admin/export/report_pages.h"

#include <QElapsedTimer>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

// The pages a report keeps laid out for whoever looks at them.
constexpr size_t KeptPages = 6;

// Paints each page it receives on the device, one device page each, the device's page layout set to the
// report's; the painting begins with the first page, after the device is prepared for the report.
class DevicePageSink : public ReportPageSink
{
public:
    DevicePageSink(QPagedPaintDevice& device, std::function<void(const ReportSetup&)> prepare)
        : FDevice(device), FPrepare(std::move(prepare))
    {}

    void PageDone(const ReportSetup& setup, int number, const ReportPage& page) override
    {
        if (FFailed)
            return;
        if (!FPainter.isActive()) {
            if (FPrepare)
                FPrepare(setup);
            FDevice.setPageLayout(QPageLayout(setup.pageLayout.pageSize(), setup.pageLayout.orientation(),
                                              QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
            FFailed = !FPainter.begin(&FDevice);
            if (FFailed)
                return;
        } else if (number > 0) {
            FDevice.newPage();
        }
        PaintReportPage(setup, page, FPainter, FDevice.logicalDpiX());
    }

    void BookmarkPlaced(const ReportBookmark&) override {}

    // Ends the painting; false when the device could not be painted on.
    bool Finish() { return FPainter.isActive() ? FPainter.end() && !FFailed : !FFailed; }

private:
    QPagedPaintDevice& FDevice;
    std::function<void(const ReportSetup&)> FPrepare;
    QPainter FPainter;
    bool FFailed = false;
};

// Keeps the one page it waits for.
class OnePageSink : public ReportPageSink
{
public:
    explicit OnePageSink(int number) : FNumber(number) {}

    void PageDone(const ReportSetup&, int number, const ReportPage& page) override
    {
        if (number == FNumber)
            FPage = page;
    }
    void BookmarkPlaced(const ReportBookmark&) override {}

    std::optional<ReportPage>& Page() { return FPage; }

private:
    int FNumber;
    std::optional<ReportPage> FPage;
};

enum class PaintOutcome
{
    Painted,
    Failed,
    Stopped
};

PaintOutcome PaintPages(const ReportRows& rows, QPagedPaintDevice& device,
                        const std::function<void(const ReportSetup&)>& prepare, const ReportGoingOn& goingOn)
{
    const std::unique_ptr<ReportRows> copy = rows.Copy();
    DevicePageSink sink(device, prepare);
    PaintedReportEngine engine(sink);
    copy->Start(engine);
    bool stopped = false;
    while (!stopped && copy->PrintNext(engine))
        stopped = goingOn && !goingOn(copy->Progress());
    if (!sink.Finish())
        return PaintOutcome::Failed;
    return stopped ? PaintOutcome::Stopped : PaintOutcome::Painted;
}

} // namespace

bool PaintReport(const ReportRows& rows, QPagedPaintDevice& device, const ReportGoingOn& goingOn)
{
    return PaintPages(rows, device, {}, goingOn) == PaintOutcome::Painted;
}

bool WriteReportPdf(const ReportRows& rows, const QString& fileName, const ReportGoingOn& goingOn)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    QPdfWriter writer(&file);
    const auto setTitle = [&writer](const ReportSetup& setup) { writer.setTitle(setup.title); };
    const PaintOutcome outcome = PaintPages(rows, writer, setTitle, goingOn);
    if (outcome == PaintOutcome::Stopped)
        return false; // the unwritten file goes with the save file
    if (outcome == PaintOutcome::Failed || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
    return true;
}

ReportPages::ReportPages(const ReportRows& rows) : FStartRows(rows.Copy()), FRows(rows.Copy())
{
    FRows->Start(FEngine);
}

ReportPages::~ReportPages() = default;

void ReportPages::LayOutFor(std::chrono::milliseconds time)
{
    QElapsedTimer timer;
    timer.start();
    while (!FComplete && timer.elapsed() < time.count())
        LayOutPart();
}

void ReportPages::LayOutPages(int count)
{
    while (!FComplete && FCompletePages < count)
        LayOutPart();
}

const ReportPage& ReportPages::Page(int number)
{
    const auto kept = std::find_if(FKeptPages.begin(), FKeptPages.end(),
                                   [number](const auto& page) { return page.first == number; });
    if (kept != FKeptPages.end()) {
        std::rotate(FKeptPages.begin(), kept, kept + 1);
    } else {
        FKeptPages.emplace_front(number, LayOutAgain(number));
        if (FKeptPages.size() > KeptPages)
            FKeptPages.pop_back();
    }
    return FKeptPages.front().second;
}

void ReportPages::PageDone(const ReportSetup&, int, const ReportPage&)
{
    ++FCompletePages;
}

void ReportPages::BookmarkPlaced(const ReportBookmark& bookmark)
{
    FBookmarks.push_back(bookmark);
}

void ReportPages::LayOutPart()
{
    std::unique_ptr<ReportRows> before = FRows->Copy();
    const PaintedReportEngine::Position position = FEngine.CurrentPosition();
    FComplete = !FRows->PrintNext(FEngine);
    for (int page = position.page + 1; page <= FEngine.CurrentPosition().page; ++page)
        FPageStarts.push_back({before->Copy(), position});
}

ReportPage ReportPages::LayOutAgain(int number) const
{
    const PageStart& start = FPageStarts.at(static_cast<size_t>(number));
    const std::unique_ptr<ReportRows> rows = start.rows->Copy();
    OnePageSink sink(number);
    PaintedReportEngine engine(FEngine.Setup(), start.position, sink);
    while (!sink.Page() && rows->PrintNext(engine)) {
    }
    return sink.Page().value_or(ReportPage());
}
