#pragma once

#include "admin/report_engine.h"

#include <QDialog>
#include <QPrinter>
#include <optional>
#include <utility>

class QListWidget;
class QPrintPreviewWidget;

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

// The preview of a laid-out report, captioned with its title: pages shown as printed, with the commands
// next page, previous page, go to page, zoom, bookmarks (the list of group headings), copy page as
// text, print, PDF export and close.
class ReportPreview : public QDialog
{
    Q_OBJECT

public:
    ReportPreview(const ReportDocument& document, ReportPreviewPrompts& prompts, QWidget* parent);

    // The page shown, from 1.
    int CurrentPage() const;
    QPrintPreviewWidget* PreviewWidget() const { return FView; }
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

private:
    QAction* AddCommand(const char* objectName, const QString& text, const QKeySequence& shortcut);
    void BuildToolBar();
    void BuildBookmarks();
    void ShowPage(int page);

    class QToolBar* FToolBar = nullptr;

    const ReportDocument& FDocument;
    ReportPreviewPrompts& FPrompts;
    QPrinter FPrinter{QPrinter::HighResolution};
    QPrintPreviewWidget* FView = nullptr;
    QListWidget* FBookmarks = nullptr;
};
