#include "admin/export/report_preview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int BookmarkPageRole = Qt::UserRole;
constexpr int PageGap = 10; // pixels around and between the pages
constexpr double MmPerInch = 25.4;
constexpr std::chrono::milliseconds LayoutSlice{40}; // of layout between two turns of the window's events

// The progress of a print or a PDF export over the preview, with a Cancel that stops it. It shows at
// once and holds the preview's input while the preview's events go on between the parts, so the pages
// shown keep being laid out and painted.
class OutputProgress
{
public:
    // The title is the command's name.
    OutputProgress(QWidget* preview, const QString& title, const QString& label)
        : FDialog(label, QStringLiteral("Cancel"), 0, 100, preview)
    {
        FDialog.setObjectName(QStringLiteral("OutputProgress"));
        FDialog.setWindowTitle(title);
        FDialog.setWindowModality(Qt::WindowModal);
        FDialog.setMinimumDuration(0);
        FDialog.setAutoReset(false);
        FDialog.setValue(0);
    }

    // Shows how far the output has come; false once the user has cancelled it.
    bool GoOn(int progress)
    {
        FDialog.setValue(progress);
        return !FDialog.wasCanceled();
    }
    bool Canceled() const { return FDialog.wasCanceled(); }

private:
    QProgressDialog FDialog;
};

} // namespace

std::optional<int> QtReportPreviewPrompts::AskPage(QWidget* parent, int current, int count)
{
    bool accepted = false;
    const int page = QInputDialog::getInt(parent, QStringLiteral("Go to page"), QStringLiteral("Page:"),
                                          current, 1, count, 1, &accepted);
    return accepted ? std::optional<int>(page) : std::nullopt;
}

QString QtReportPreviewPrompts::AskPdfFileName(QWidget* parent, const QString& suggested)
{
    const QString proposed = m_startFolder.isEmpty() ? suggested : QDir(m_startFolder).filePath(suggested);
    return QFileDialog::getSaveFileName(parent, QStringLiteral("PDF export"), proposed,
                                        QStringLiteral("PDF files (*.pdf)"));
}

bool QtReportPreviewPrompts::SetUpPrinter(QWidget* parent, QPrinter& printer)
{
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void QtReportPreviewPrompts::ShowError(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}

ReportPageView::ReportPageView(ReportPages& pages, QWidget* parent)
    : QAbstractScrollArea(parent), FPages(pages)
{
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ReportPageView::FollowScrolling);
}

void ReportPageView::SetPageCount(int count)
{
    if (count == FPageCount)
        return;
    FPageCount = count;
    if (FCurrentPage == 0 && count > 0)
        FCurrentPage = 1;
    UpdateScrollBars();
    viewport()->update();
}

void ReportPageView::SetCurrentPage(int page)
{
    if (FPageCount == 0)
        return;
    page = std::clamp(page, 1, FPageCount);
    verticalScrollBar()->setValue(static_cast<int>(std::lround((page - 1) * PageStep())));
    FCurrentPage = page; // the last pages cannot scroll to the top, yet they are the page asked for
    viewport()->update();
}

void ReportPageView::SetZoomMode(ZoomMode mode)
{
    FZoomMode = mode;
    const int page = FCurrentPage;
    FitZoom();
    UpdateScrollBars();
    SetCurrentPage(page);
}

void ReportPageView::SetZoomFactor(double factor)
{
    FZoomMode = CustomZoom;
    FZoomFactor = factor;
    const int page = FCurrentPage;
    UpdateScrollBars();
    SetCurrentPage(page);
}

QSizeF ReportPageView::PageSizeAtZoom() const
{
    const QSizeF mm = FPages.Setup().pageLayout.fullRect(QPageLayout::Millimeter).size();
    return QSizeF(mm.width() / MmPerInch * logicalDpiX(), mm.height() / MmPerInch * logicalDpiY()) *
           FZoomFactor;
}

double ReportPageView::PageStep() const
{
    return PageSizeAtZoom().height() + PageGap;
}

void ReportPageView::FitZoom()
{
    if (FZoomMode == CustomZoom)
        return;
    const QSizeF page = PageSizeAtZoom() / FZoomFactor;
    const double byWidth = (viewport()->width() - 2.0 * PageGap) / page.width();
    const double byHeight = (viewport()->height() - 2.0 * PageGap) / page.height();
    FZoomFactor = std::max(0.05, FZoomMode == FitToWidth ? byWidth : std::min(byWidth, byHeight));
}

void ReportPageView::UpdateScrollBars()
{
    const QSizeF page = PageSizeAtZoom();
    const int height = static_cast<int>(std::ceil(FPageCount * PageStep() + PageGap));
    const int width = static_cast<int>(std::ceil(page.width() + 2 * PageGap));
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void ReportPageView::FollowScrolling()
{
    if (FPageCount == 0)
        return;
    // The page whose middle is nearest the middle of the view.
    const double middle = verticalScrollBar()->value() + viewport()->height() / 2.0 - PageGap;
    const double nearest = std::floor(middle / PageStep());
    FCurrentPage = std::clamp(static_cast<int>(nearest) + 1, 1, FPageCount);
}

void ReportPageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QSizeF size = PageSizeAtZoom();
    const double left = std::max(double(PageGap), (viewport()->width() - size.width()) / 2.0) -
                        horizontalScrollBar()->value();
    const double top = PageGap - verticalScrollBar()->value();
    const QRect dirty = event->rect();
    const int first = std::max(0, static_cast<int>((dirty.top() - top) / PageStep()));
    for (int page = first; page < FPageCount; ++page) {
        const QRectF area(QPointF(left, top + page * PageStep()), size);
        if (area.top() > dirty.bottom())
            break;
        painter.fillRect(area, Qt::white);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawRect(area);
        painter.save();
        painter.translate(area.topLeft());
        painter.setClipRect(QRectF(QPointF(0, 0), size));
        PaintReportPage(FPages.Setup(), FPages.Page(page), painter, logicalDpiX() * FZoomFactor);
        painter.restore();
    }
}

void ReportPageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int page = FCurrentPage;
    FitZoom();
    UpdateScrollBars();
    if (FZoomMode != CustomZoom)
        SetCurrentPage(page);
}

void ReportPageView::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    viewport()->update();
}

ReportPreview::ReportPreview(const ReportRows& rows, ReportPreviewPrompts& prompts, QWidget* parent)
    : QDialog(parent), FPages(std::make_unique<ReportPages>(rows)), FPrompts(prompts)
{
    FPages->LayOutPages(1);
    setWindowTitle(FPages->Setup().title);
    setModal(true);
    resize(1000, 720);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FToolBar = new QToolBar(this);
    layout->addWidget(FToolBar);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter, 1);
    FBookmarks = new QListWidget(splitter);
    FView = new ReportPageView(*FPages, splitter);
    splitter->setStretchFactor(1, 1);

    BuildToolBar();
    ConnectBookmarks();
    FLayoutTimer = new QTimer(this);
    connect(FLayoutTimer, &QTimer::timeout, this, &ReportPreview::LayOutSlice);
    ShowLayoutState();
    if (!FPages->Complete())
        FLayoutTimer->start(0);
}

ReportPreview::~ReportPreview() = default;

int ReportPreview::CurrentPage() const
{
    return FView->CurrentPage();
}

QAction* ReportPreview::AddCommand(const char* objectName, const QString& text, const QKeySequence& shortcut)
{
    QAction* action = FToolBar->addAction(text);
    action->setObjectName(QLatin1String(objectName));
    action->setShortcut(shortcut);
    return action;
}

void ReportPreview::BuildToolBar()
{
    connect(
        AddCommand("PreviousPageCommand", QStringLiteral("Previous page"), QKeySequence::MoveToPreviousPage),
        &QAction::triggered, this, &ReportPreview::PreviousPage);
    connect(AddCommand("NextPageCommand", QStringLiteral("Next page"), QKeySequence::MoveToNextPage),
            &QAction::triggered, this, &ReportPreview::NextPage);
    connect(AddCommand("GoToPageCommand", QStringLiteral("Go to page"), QKeySequence(Qt::CTRL | Qt::Key_G)),
            &QAction::triggered, this, &ReportPreview::GoToPage);

    QAction* zoom = AddCommand("ZoomCommand", QStringLiteral("Zoom"), {});
    auto* zoomMenu = new QMenu(this);
    connect(zoomMenu->addAction(QStringLiteral("Whole page")), &QAction::triggered, this,
            &ReportPreview::FitWholePage);
    connect(zoomMenu->addAction(QStringLiteral("Page width")), &QAction::triggered, this,
            &ReportPreview::FitPageWidth);
    for (const int percent : {50, 100, 200}) {
        connect(zoomMenu->addAction(QStringLiteral("%1%").arg(percent)), &QAction::triggered, this,
                [this, percent] { SetZoom(percent / 100.0); });
    }
    zoom->setMenu(zoomMenu);
    if (auto* button = qobject_cast<QToolButton*>(FToolBar->widgetForAction(zoom)))
        button->setPopupMode(QToolButton::InstantPopup);

    QAction* bookmarks = AddCommand("BookmarksCommand", QStringLiteral("Bookmarks"), {});
    bookmarks->setCheckable(true);
    connect(bookmarks, &QAction::triggered, this, &ReportPreview::ToggleBookmarks);
    connect(AddCommand("CopyPageCommand", QStringLiteral("Copy page as text"), QKeySequence::Copy),
            &QAction::triggered, this, &ReportPreview::CopyPageAsText);
    connect(AddCommand("PrintCommand", QStringLiteral("Print"), QKeySequence::Print), &QAction::triggered,
            this, &ReportPreview::Print);
    connect(AddCommand("PdfExportCommand", QStringLiteral("PDF export"), {}), &QAction::triggered, this,
            &ReportPreview::ExportPdf);
    connect(AddCommand("CloseCommand", QStringLiteral("Close"), {}), &QAction::triggered, this,
            &QDialog::accept);

    FToolBar->addSeparator();
    FPageLabel = new QLabel(FToolBar);
    FPageLabel->setObjectName(QStringLiteral("PageLabel"));
    FToolBar->addWidget(FPageLabel);
    FLayoutBar = new QProgressBar(FToolBar);
    FLayoutBar->setObjectName(QStringLiteral("LayoutProgress"));
    FLayoutBar->setRange(0, 100);
    FLayoutBar->setMaximumWidth(160);
    FLayoutBar->setFormat(QStringLiteral("Laying out %p%"));
    // A widget on a tool bar shows and hides through its action.
    FLayoutBarAction = FToolBar->addWidget(FLayoutBar);
    connect(FView->verticalScrollBar(), &QScrollBar::valueChanged, this, &ReportPreview::ShowLayoutState);
}

void ReportPreview::ConnectBookmarks()
{
    connect(FBookmarks, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ShowPage(item->data(BookmarkPageRole).toInt()); });
    connect(FBookmarks, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ShowPage(item->data(BookmarkPageRole).toInt()); });
    // The list shows with the first bookmark the layout finds.
    SetBookmarksShown(false);
}

void ReportPreview::SetBookmarksShown(bool shown)
{
    FBookmarks->setHidden(!shown);
    findChild<QAction*>(QStringLiteral("BookmarksCommand"))->setChecked(shown);
}

void ReportPreview::LayOutSlice()
{
    try {
        FPages->LayOutFor(LayoutSlice);
    } catch (const std::exception& error) {
        // A failure outside the rows ends the layout where it stands, with its message.
        FLayoutTimer->stop();
        FPrompts.ShowError(this, QString::fromLocal8Bit(error.what()));
        return;
    }
    ShowLayoutState();
    if (!FPages->Complete())
        return;
    FLayoutTimer->stop();
    emit LayoutFinished();
}

// Brings the page count, the bookmarks and the progress up to where the layout stands.
void ReportPreview::ShowLayoutState()
{
    FView->SetPageCount(FPages->PageCount());
    const std::vector<ReportBookmark>& bookmarks = FPages->Bookmarks();
    if (FBookmarks->count() == 0 && !bookmarks.empty())
        SetBookmarksShown(true);
    for (size_t i = static_cast<size_t>(FBookmarks->count()); i < bookmarks.size(); ++i) {
        auto* item = new QListWidgetItem(bookmarks[i].title, FBookmarks);
        item->setData(BookmarkPageRole, bookmarks[i].page + 1);
    }
    const bool complete = FPages->Complete();
    FPageLabel->setText(QStringLiteral("Page %1 of %2%3")
                            .arg(CurrentPage())
                            .arg(FPages->PageCount())
                            .arg(complete ? QString() : QStringLiteral("…")));
    FLayoutBar->setValue(FPages->Progress());
    FLayoutBarAction->setVisible(!complete);
    if (FPages->Progress() != FShownProgress) {
        FShownProgress = FPages->Progress();
        emit LayoutProgress(FShownProgress);
    }
}

void ReportPreview::ShowPage(int page)
{
    FView->SetCurrentPage(page);
    ShowLayoutState();
}

void ReportPreview::NextPage()
{
    ShowPage(CurrentPage() + 1);
}

void ReportPreview::PreviousPage()
{
    ShowPage(CurrentPage() - 1);
}

void ReportPreview::GoToPage()
{
    if (const std::optional<int> page = FPrompts.AskPage(this, CurrentPage(), FPages->PageCount()))
        ShowPage(*page);
}

void ReportPreview::SetZoom(double factor)
{
    FView->SetZoomFactor(factor);
}

void ReportPreview::FitWholePage()
{
    FView->SetZoomMode(ReportPageView::FitInView);
}

void ReportPreview::FitPageWidth()
{
    FView->SetZoomMode(ReportPageView::FitToWidth);
}

void ReportPreview::ToggleBookmarks()
{
    SetBookmarksShown(FBookmarks->isHidden());
}

void ReportPreview::CopyPageAsText()
{
    if (CurrentPage() > 0)
        QApplication::clipboard()->setText(PageText(FPages->Setup(), FPages->Page(CurrentPage() - 1)));
}

void ReportPreview::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setPageLayout(FPages->Setup().pageLayout);
    printer.setDocName(FPages->Setup().title);
    if (!FPrompts.SetUpPrinter(this, printer))
        return;
    setCursor(Qt::WaitCursor);
    OutputProgress progress(this, QStringLiteral("Print"), QStringLiteral("Printing the report..."));
    const bool printed = PaintReport(FPages->Rows(), printer, [&](int percent) {
        if (progress.GoOn(percent))
            return true;
        printer.abort(); // the pages sent so far are not printed either
        return false;
    });
    unsetCursor();
    if (!printed && !progress.Canceled())
        FPrompts.ShowError(this, QStringLiteral("The report could not be printed."));
}

void ReportPreview::ExportPdf()
{
    const QString fileName = FPrompts.AskPdfFileName(this, FPages->Setup().title + QStringLiteral(".pdf"));
    if (fileName.isEmpty())
        return;
    setCursor(Qt::WaitCursor);
    try {
        OutputProgress progress(this, QStringLiteral("PDF export"),
                                QStringLiteral("Writing the PDF file..."));
        WriteReportPdf(FPages->Rows(), fileName, [&progress](int percent) { return progress.GoOn(percent); });
        unsetCursor();
    } catch (const std::exception& error) {
        unsetCursor();
        FPrompts.ShowError(this, QString::fromLocal8Bit(error.what()));
    }
}
