#pragma once

#include <QColor>
#include <QFont>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <vector>

class QPagedPaintDevice;
class QPainter;

// What a report asks of the engine that lays it out in pages: columns at fixed millimetre positions
// under a row of column headers, rows of texts drawn across the columns, groups and fonts.
class ReportEngine
{
public:
    virtual ~ReportEngine() = default;

    virtual void SetTitle(const QString& title) = 0;
    virtual void SetOrientation(QPageLayout::Orientation orientation) = 0;
    virtual void BeginDoc() = 0;
    // The font of the rows drawn from now on; text is always black.
    virtual void SetFont(const QString& family, int pointSize, bool bold) = 0;
    // The page margin on the left, in millimetres.
    virtual double LeftMargin() const = 0;
    // A column from left to right millimetres from the page's left edge; an invalid colour: no background.
    virtual void AddColumn(double left, double right, Qt::Alignment alignment, bool bold,
                           QColor background) = 0;
    // The headers printed above the rows on every page, in the current font, bold when asked, with a gray
    // line below when asked; rowLineHeight scales the header's line height.
    virtual void SetColumnHeaders(const QStringList& headers, bool bold, bool grayLineBelow,
                                  double rowLineHeight) = 0;
    // A group: its first row's first text becomes the group's bookmark.
    virtual void BeginGroup() = 0;
    // One row: the texts in the columns, in column order.
    virtual void DrawTextAcrossColumns(const QStringList& texts) = 0;
    virtual void EndGroup() = 0;
    // An empty line of the current font's height.
    virtual void NewLine() = 0;
    virtual void EndDoc() = 0;
};

// A laid-out report: pages of lines at millimetre positions, ready to paint on any paged device.
struct ReportDocument
{
    struct Column
    {
        double left = 0; // millimetres from the page's left edge
        double right = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
        bool bold = false;
        QColor background;
    };

    struct Line
    {
        double top = 0; // millimetres from the page's top edge
        double height = 0;
        int font = 0; // index into fonts
        // One text per column. A text wider than its column takes the room of the empty cells next to it
        // on the side it grows; when that is too narrow, it is broken at blanks into lines joined by
        // "\n", and a word still too wide is drawn condensed.
        QStringList texts;
        // The width of each text measured while laying out, in hundredths of a millimetre; -1 for a text
        // broken into lines.
        std::vector<float> widths;
    };

    struct Page
    {
        std::vector<Line> lines;
    };

    struct Bookmark
    {
        QString title;
        int page = 0; // from 0
    };

    QString title;
    QPageLayout pageLayout;
    std::vector<Column> columns;
    std::vector<QFont> fonts; // sized in hundredths of a millimetre (pixel size)
    Line header;              // the column headers, printed at the top of every page
    bool grayLineBelowHeader = false;
    std::vector<Page> pages;
    std::vector<Bookmark> bookmarks;

    int PageCount() const { return static_cast<int>(pages.size()); }
    // The page's lines as plain text: headers first, one line per row, cells separated by tabs.
    QString PageText(int page) const;
};

// The engine that lays a report out on A4 pages with 10 mm margins.
class PaintedReportEngine : public ReportEngine
{
public:
    void SetTitle(const QString& title) override;
    void SetOrientation(QPageLayout::Orientation orientation) override;
    void BeginDoc() override;
    void SetFont(const QString& family, int pointSize, bool bold) override;
    double LeftMargin() const override;
    void AddColumn(double left, double right, Qt::Alignment alignment, bool bold, QColor background) override;
    void SetColumnHeaders(const QStringList& headers, bool bold, bool grayLineBelow,
                          double rowLineHeight) override;
    void BeginGroup() override;
    void DrawTextAcrossColumns(const QStringList& texts) override;
    void EndGroup() override;
    void NewLine() override;
    void EndDoc() override;

    const ReportDocument& Document() const { return FDocument; }

private:
    int FontIndex(const QFont& font);
    ReportDocument::Line MakeLine(const QStringList& texts, int font, double lineHeightFactor = 1.0);
    void PlaceLine(ReportDocument::Line line);
    void StartPage();
    double ContentBottom() const;

    ReportDocument FDocument;
    int FCurrentFont = 0;
    double FNextTop = 0;
    bool FGroupBookmarkPending = false; // the group's first row is still to come
    bool FBookmarkPagePending = false;  // the last bookmark's row is still to be placed
};

// Paints every page of the report on the device, one device page each; the device's page layout is set
// to the report's. False when the device cannot be painted on.
bool PaintReport(const ReportDocument& document, QPagedPaintDevice& device);
// Paints one page with a painter whose coordinates are device pixels at the given resolution.
void PaintReportPage(const ReportDocument& document, int page, QPainter& painter, double dotsPerInch);
// Writes the report as a PDF file; throws std::runtime_error with the system's message on failure.
void WriteReportPdf(const ReportDocument& document, const QString& fileName);
