/*
 * Implements the report preview dialog and the dialog-based prompts it uses. The constructor sets
 * up a full-page, high-resolution printer with the document's page layout, and the preview widget
 * repaints the report into it whenever it needs pages; toolbar commands and the bookmark list then
 * steer that widget. Pages the user sees and the widget uses count from 1, while the document's
 * pages and bookmarks count from 0, so the bookmark list and copy convert between them. The dialog
 * holds references to the document and the prompts, which must outlive it.
 */
#include "admin/report_preview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Item data role holding a bookmark's 1-based page, read back when the item is clicked or
// activated.
constexpr int BookmarkPageRole = Qt::UserRole;

} // namespace

std::optional<int> QtReportPreviewPrompts::AskPage(QWidget* parent, int current, int count)
{
    bool accepted = false;
    // The current page is the default and entry is limited to 1..count; on cancel the flag stays
    // false and nothing is returned.
    const int page = QInputDialog::getInt(parent, QStringLiteral("Go to page"), QStringLiteral("Page:"),
                                          current, 1, count, 1, &accepted);
    return accepted ? std::optional<int>(page) : std::nullopt;
}

QString QtReportPreviewPrompts::AskPdfFileName(QWidget* parent, const QString& suggested)
{
    // With a start folder the suggested name is joined to it, e.g. "out" and "Report.pdf" give
    // "out/Report.pdf"; otherwise the bare name is proposed.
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

ReportPreview::ReportPreview(const ReportDocument& document, ReportPreviewPrompts& prompts, QWidget* parent)
    : QDialog(parent), FDocument(document), FPrompts(prompts)
{
    setWindowTitle(document.title);
    setModal(true);
    resize(1000, 720);
    // Full-page mode puts the printer's origin at the paper edge, where the report's millimetre
    // positions are measured from.
    FPrinter.setFullPage(true);
    FPrinter.setPageLayout(document.pageLayout);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FToolBar = new QToolBar(this);
    layout->addWidget(FToolBar);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter, 1);
    FBookmarks = new QListWidget(splitter);
    FView = new QPrintPreviewWidget(&FPrinter, splitter);
    splitter->setStretchFactor(1, 1);
    // Each time the widget needs pages it emits paintRequested, and the whole report is painted
    // afresh into its printer.
    connect(FView, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { PaintReport(FDocument, *printer); });

    // BuildBookmarks must come after BuildToolBar, because it looks up the bookmarks command by
    // object name to set its check mark.
    BuildToolBar();
    BuildBookmarks();
    FView->updatePreview();
}

int ReportPreview::CurrentPage() const
{
    return FView->currentPage();
}

QAction* ReportPreview::AddCommand(const char* objectName, const QString& text, const QKeySequence& shortcut)
{
    QAction* action = FToolBar->addAction(text);
    // The object name lets findChild reach the action later.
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
        // Each fixed zoom captures its percent, e.g. 200 becomes the factor 2.0.
        connect(zoomMenu->addAction(QStringLiteral("%1%").arg(percent)), &QAction::triggered, this,
                [this, percent] { SetZoom(percent / 100.0); });
    }
    zoom->setMenu(zoomMenu);
    // The zoom action has no handler of its own, so its menu opens on a plain click.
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
}

void ReportPreview::BuildBookmarks()
{
    for (const ReportDocument::Bookmark& bookmark : FDocument.bookmarks) {
        auto* item = new QListWidgetItem(bookmark.title, FBookmarks);
        // Stored 1-based, e.g. a bookmark on page 0 opens page 1.
        item->setData(BookmarkPageRole, bookmark.page + 1);
    }
    // Both activation and a single click jump to the bookmark's page.
    connect(FBookmarks, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ShowPage(item->data(BookmarkPageRole).toInt()); });
    connect(FBookmarks, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ShowPage(item->data(BookmarkPageRole).toInt()); });
    // The list and its command start shown only when the report has bookmarks.
    const bool shown = !FDocument.bookmarks.empty();
    FBookmarks->setHidden(!shown);
    findChild<QAction*>(QStringLiteral("BookmarksCommand"))->setChecked(shown);
}

void ReportPreview::ShowPage(int page)
{
    // Clamping keeps Previous on page 1 and Next on the last page where they are.
    FView->setCurrentPage(std::clamp(page, 1, FDocument.PageCount()));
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
    if (const std::optional<int> page = FPrompts.AskPage(this, CurrentPage(), FDocument.PageCount()))
        ShowPage(*page);
}

void ReportPreview::SetZoom(double factor)
{
    // Switching to custom mode first ends any fit mode, so the given factor governs the scale.
    FView->setZoomMode(QPrintPreviewWidget::CustomZoom);
    FView->setZoomFactor(factor);
}

void ReportPreview::FitWholePage()
{
    FView->fitInView();
}

void ReportPreview::FitPageWidth()
{
    FView->fitToWidth();
}

void ReportPreview::ToggleBookmarks()
{
    FBookmarks->setHidden(!FBookmarks->isHidden());
    // The check mark is read from the list's visibility after the toggle, so the two stay in step.
    findChild<QAction*>(QStringLiteral("BookmarksCommand"))->setChecked(!FBookmarks->isHidden());
}

void ReportPreview::CopyPageAsText()
{
    // PageText counts pages from 0 and the view from 1, hence the minus one.
    QApplication::clipboard()->setText(FDocument.PageText(CurrentPage() - 1));
}

void ReportPreview::Print()
{
    // A separate printer keeps the print dialog's choices from changing the preview's printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setPageLayout(FDocument.pageLayout);
    printer.setDocName(FDocument.title);
    if (!FPrompts.SetUpPrinter(this, printer))
        return;
    // PaintReport returns false when the chosen printer cannot be painted on.
    if (!PaintReport(FDocument, printer))
        FPrompts.ShowError(this, QStringLiteral("The report could not be printed."));
}

void ReportPreview::ExportPdf()
{
    const QString fileName = FPrompts.AskPdfFileName(this, FDocument.title + QStringLiteral(".pdf"));
    // An empty name means the user cancelled.
    if (fileName.isEmpty())
        return;
    try {
        WriteReportPdf(FDocument, fileName);
    } catch (const std::exception& error) {
        // WriteReportPdf throws with the system's message; it is shown and the preview stays open.
        FPrompts.ShowError(this, QString::fromLocal8Bit(error.what()));
    }
}
