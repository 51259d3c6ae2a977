#pragma once

#include "admin/export/report_pages.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QPrinter>
#include <memory>
#include <optional>
#include <utility>

class QListWidget;

// The questions the report preview asks the user, behind an interface tests answer.
class ReportPreviewPrompts
{
public:
    virtual ~ReportPreviewPrompts() = default;
    // The page to show, from 1; nothing when cancelled.
    virtual std::optional<int> AskPage(QWidget* parent, int current, int count) = 0;
    // The name of the PDF file to write; empty when cancelled.
    virtual QString AskPdfFileName(QWidget* parent, const QString& suggested) = 0;
    // Lets the user choose and set up the printer; false when cancelled.
    virtual bool SetUpPrinter(QWidget* parent, QPrinter& printer) = 0;
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
};

// The prompts as real dialogs.
class QtReportPreviewPrompts : public ReportPreviewPrompts
{
public:
    // The PDF file's dialog starts in startFolder; in the working folder when it is empty.
    explicit QtReportPreviewPrompts(QString startFolder = {}) : m_startFolder(std::move(startFolder)) {}

    std::optional<int> AskPage(QWidget* parent, int current, int count) override;
    QString AskPdfFileName(QWidget* parent, const QString& suggested) override;
    bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
    void ShowError(QWidget* parent, const QString& text) override;

private:
    QString m_startFolder;
};

// The pages of a report one below the other, each painted when it comes into view from the page laid
// out again; it keeps no picture of any page.
class ReportPageView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum ZoomMode
    {
        FitToWidth,
        FitInView,
        CustomZoom
    };

    ReportPageView(ReportPages& pages, QWidget* parent);

    // The pages shown so far: those laid out.
    int PageCount() const { return FPageCount; }
    void SetPageCount(int count);
    // The page most in view, from 1; 0 without pages.
    int CurrentPage() const { return FCurrentPage; }
    void SetCurrentPage(int page);
    ZoomMode Mode() const { return FZoomMode; }
    void SetZoomMode(ZoomMode mode);
    // 1 shows a page at its own size on the screen.
    double ZoomFactor() const { return FZoomFactor; }
    void SetZoomFactor(double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSizeF PageSizeAtZoom() const;
    double PageStep() const;
    void FitZoom();
    void UpdateScrollBars();
    void FollowScrolling();

    ReportPages& FPages;
    int FPageCount = 0;
    int FCurrentPage = 0;
    ZoomMode FZoomMode = FitToWidth;
    double FZoomFactor = 1;
};

// The preview of a report, captioned with its title: pages shown as printed, with the commands next page,
// previous page, go to page, zoom, bookmarks (the list of group headings), copy page as text, print, PDF
// export and close. It opens with the first page laid out and lays out the rest while it is shown, a
// slice at a time between the window's events, the page count, bookmarks and progress following; print
// and PDF export lay the report out again from its start, page by page.
class ReportPreview : public QDialog
{
    Q_OBJECT

public:
    ReportPreview(const ReportRows& rows, ReportPreviewPrompts& prompts, QWidget* parent);
    ~ReportPreview() override;

    // The page shown, from 1.
    int CurrentPage() const;
    ReportPages& Pages() { return *FPages; }
    ReportPageView* PageView() const { return FView; }
    QListWidget* BookmarkList() const { return FBookmarks; }

    void NextPage();
    void PreviousPage();
    void GoToPage();
    void SetZoom(double factor); // 1 is the page's own size
    void FitWholePage();
    void FitPageWidth();
    void ToggleBookmarks();
    void CopyPageAsText();
    void Print();
    void ExportPdf();

signals:
    // The layout's progress, from 0 to 100, whenever it changes.
    void LayoutProgress(int position);
    void LayoutFinished();

private:
    QAction* AddCommand(const char* objectName, const QString& text, const QKeySequence& shortcut);
    void BuildToolBar();
    void ConnectBookmarks();
    void SetBookmarksShown(bool shown);
    void LayOutSlice();
    void ShowLayoutState();
    void ShowPage(int page);

    std::unique_ptr<ReportPages> FPages;
    ReportPreviewPrompts& FPrompts;
    class QToolBar* FToolBar = nullptr;
    ReportPageView* FView = nullptr;
    QListWidget* FBookmarks = nullptr;
    class QLabel* FPageLabel = nullptr;
    class QProgressBar* FLayoutBar = nullptr;
    QAction* FLayoutBarAction = nullptr;
    class QTimer* FLayoutTimer = nullptr;
    int FShownProgress = -1;
};
