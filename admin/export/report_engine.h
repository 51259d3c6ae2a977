#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPageLayout>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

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
    // Where the page's printable area ends on the right, in millimetres from the page's left edge.
    virtual double ContentRight() const = 0;
    // The width of the text on one line in the current font, or in its bold form, in millimetres.
    virtual double TextWidth(QStringView text, bool bold) = 0;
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

// What the texts of a column need, in millimetres: the widest of their lines, and their widest word.
struct ReportColumnNeed
{
    double line = 0;
    double word = 0;
};

// The left and right edges of columns side by side from left to right, at least gap apart, filling the
// room between left and right: each column as wide as its widest line and the room left shared between
// the gaps; when the room is short, each at least as wide as its widest word and the rest shared so that
// as many as can have their lines whole; only when even the words do not fit, the widest words narrowed
// alike.
std::vector<std::pair<double, double>> FitColumns(const std::vector<ReportColumnNeed>& needs, double left,
                                                  double right, double gap);

// A font of the report with the glyphs and advances of the characters that need no shaping, looked up
// once, so that texts in it are measured and drawn without shaping each one again.
class ReportFont
{
public:
    explicit ReportFont(const QFont& font);

    const QFont& Font() const { return FFont; }
    const QRawFont& RawFont() const { return FRawFont; }
    // True when every character of the text has its own glyph in the font and needs no shaping (no
    // combining marks, no script that joins or reorders): its glyphs are then those of its characters.
    bool IsPlain(QStringView text) const;
    // The width of the text in the font's units; a plain text is measured without kerning, as it is drawn.
    double Advance(QStringView text) const;
    // Appends the glyphs of a plain text, the first at the origin, to the lists.
    void AppendGlyphs(QStringView text, QPointF origin, QList<quint32>& glyphs,
                      QList<QPointF>& positions) const;
    double Height() const { return FMetrics.height(); }
    double Ascent() const { return FMetrics.ascent(); }

private:
    QFont FFont;
    QRawFont FRawFont;
    QFontMetricsF FMetrics;
    std::vector<quint32> FGlyphs; // by character code, for the characters below PlainLimit
    std::vector<float> FAdvances;
};

// One line of a cell's text where the layout placed it.
struct ReportRun
{
    float x = 0;    // the left edge, in hundredths of a millimetre from the page's left edge
    int font = 0;   // index into the report's fonts
    int column = 0; // the cell's column, from 0
    int line = 0;   // the line of the cell, from 0
    int from = 0;   // the part of the cell's text
    int length = 0;
};

// One row of a report's page.
struct ReportLine
{
    double top = 0; // millimetres from the page's top edge
    double height = 0;
    int font = 0; // index into the report's fonts
    // One text per column, as given.
    QStringList texts;
    // The texts placed: each cell's text is anchored at its column's aligned edge and grows away from it
    // over its column, the gap and empty columns beside it, up to 1 mm before where the next text
    // begins; when that is too narrow it is broken at blanks (a single word too wide at a character), and
    // a word that still does not fit its side moves into free room on the other side. Texts of two cells
    // never come closer than 1 mm and are never condensed.
    std::vector<ReportRun> runs;

    QStringView RunText(const ReportRun& run) const
    {
        return QStringView(texts[run.column]).mid(run.from, run.length);
    }
};

struct ReportPage
{
    std::vector<ReportLine> lines;
};

struct ReportBookmark
{
    QString title;
    int page = 0; // from 0
};

// What every page of a laid-out report shares: its title, page layout, columns, fonts and the column
// headers printed at the top of every page.
struct ReportSetup
{
    struct Column
    {
        double left = 0; // millimetres from the page's left edge
        double right = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
        bool bold = false;
        QColor background;
    };

    QString title;
    QPageLayout pageLayout;
    std::vector<Column> columns;
    std::vector<ReportFont> fonts; // sized in hundredths of a millimetre (pixel size)
    ReportLine header;
    bool grayLineBelowHeader = false;
};

// The page's lines as plain text: headers first, one line per row, cells separated by tabs.
QString PageText(const ReportSetup& setup, const ReportPage& page);

// Receives a report's pages and bookmarks as the layout completes them.
class ReportPageSink
{
public:
    virtual ~ReportPageSink() = default;
    // The page, numbered from 0, is complete; it is the engine's again after the call.
    virtual void PageDone(const ReportSetup& setup, int number, const ReportPage& page) = 0;
    // A group's first row was placed: the group's bookmark.
    virtual void BookmarkPlaced(const ReportBookmark& bookmark) = 0;
};

// The engine that lays a report out on A4 pages with 10 mm margins. It keeps only the page it fills and
// hands every page to its sink when the next one begins or the document ends, so that its memory does
// not grow with the rows.
class PaintedReportEngine : public ReportEngine
{
public:
    // Where the layout stands between two requests: with the set-up, all that laying out further needs.
    struct Position
    {
        int page = -1; // the page being filled, from 0; -1 before the first
        double nextTop = 0;
        int linesOnPage = 0;
        int font = 0;
        bool groupBookmarkPending = false; // the group's first row is still to come
    };

    explicit PaintedReportEngine(ReportPageSink& sink);
    // Goes on laying out from the position with the set-up of an earlier layout of the same report.
    PaintedReportEngine(const ReportSetup& setup, const Position& from, ReportPageSink& sink);

    void SetTitle(const QString& title) override;
    void SetOrientation(QPageLayout::Orientation orientation) override;
    void BeginDoc() override;
    void SetFont(const QString& family, int pointSize, bool bold) override;
    double LeftMargin() const override;
    double ContentRight() const override;
    double TextWidth(QStringView text, bool bold) override;
    void AddColumn(double left, double right, Qt::Alignment alignment, bool bold, QColor background) override;
    void SetColumnHeaders(const QStringList& headers, bool bold, bool grayLineBelow,
                          double rowLineHeight) override;
    void BeginGroup() override;
    void DrawTextAcrossColumns(const QStringList& texts) override;
    void EndGroup() override;
    void NewLine() override;
    void EndDoc() override;

    const ReportSetup& Setup() const { return FSetup; }
    const Position& CurrentPosition() const { return FPosition; }

private:
    int FontIndex(const QFont& font);
    int BoldFontIndex(int font);
    ReportLine MakeLine(const QStringList& texts, int font, double lineHeightFactor = 1.0);
    // Places a cell's text between the limits (hundredths of a millimetre); returns its right edge and
    // the number of lines it took.
    std::pair<double, int> PlaceCell(ReportLine& line, size_t column, int font, double leftLimit,
                                     double rightLimit);
    // Where the texts after each filled column may reach: up to 1 mm before the next text begins.
    std::vector<double> RightLimits(const ReportLine& line, const std::vector<size_t>& filled,
                                    const std::vector<int>& cellFonts) const;
    void PlaceLine(ReportLine line);
    void StartPage();
    void FinishPage();
    double ContentBottom() const;

    ReportPageSink& FSink;
    ReportSetup FSetup;
    Position FPosition;
    ReportPage FPage;                // the lines placed on the page being filled
    std::vector<int> FBoldFontIndex; // by font index: its bold form's, -1 until asked for
};

// Paints one page with a painter whose coordinates are device pixels at the given resolution.
void PaintReportPage(const ReportSetup& setup, const ReportPage& page, QPainter& painter, double dotsPerInch);
