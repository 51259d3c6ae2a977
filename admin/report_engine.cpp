#include "admin/report_engine.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// Fonts and drawing coordinates are in hundredths of a millimetre, so that text measured while laying
// out keeps its size on every device.
constexpr double UnitsPerMm = 100.0;
constexpr double MmPerInch = 25.4;
constexpr double PointsPerInch = 72.0;
constexpr double PageMarginMm = 10.0;
constexpr double HeaderLineWidthMm = 0.2;
constexpr double HeaderGapMm = 1.0; // between the header line and the first row

QFont CellFont(const QFont& font, const ReportDocument::Column& column)
{
    if (!column.bold)
        return font;
    QFont bold(font);
    bold.setBold(true);
    return bold;
}

// Breaks the text at blanks into lines that fit the width; a word wider than the width stays whole.
QStringList WrappedLines(const QString& text, const QFontMetricsF& metrics, double width)
{
    QStringList lines;
    QString current;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        if (current.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
            current = candidate;
            continue;
        }
        lines << current;
        current = word;
    }
    lines << current;
    return lines;
}

QPageLayout DeviceLayout(const QPageLayout& layout)
{
    return QPageLayout(layout.pageSize(), layout.orientation(), QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

bool GrowsRight(const ReportDocument::Column& column)
{
    return !(column.alignment & Qt::AlignRight);
}

// The room a cell's text may take: its column, widened on the side the text grows over the empty cells
// next to it, up to the page margin or the next cell with text; the gap before a cell whose text grows
// toward this one is shared half and half.
std::pair<double, double> TextRoom(const ReportDocument& document, const QStringList& texts, size_t column)
{
    const std::vector<ReportDocument::Column>& columns = document.columns;
    const auto hasText = [&](size_t i) {
        return i < static_cast<size_t>(texts.size()) && !texts[static_cast<qsizetype>(i)].isEmpty();
    };
    const ReportDocument::Column& own = columns[column];
    if (GrowsRight(own)) {
        for (size_t i = column + 1; i < columns.size(); ++i) {
            if (hasText(i))
                return {own.left,
                        GrowsRight(columns[i]) ? columns[i].left : (own.right + columns[i].left) / 2};
        }
        const QPageLayout& layout = document.pageLayout;
        return {own.left, layout.fullRect(QPageLayout::Millimeter).width() - layout.margins().right()};
    }
    for (size_t i = column; i-- > 0;) {
        if (hasText(i))
            return {GrowsRight(columns[i]) ? (columns[i].right + own.left) / 2 : columns[i].right, own.right};
    }
    return {document.pageLayout.margins().left(), own.right};
}

// Draws one line of a cell's text, of the given width, from its column's aligned edge; a text wider than
// its room is drawn condensed to the room's width.
void DrawCellText(QPainter& painter, const QString& text, double width, double baseline,
                  const ReportDocument::Column& column, double roomWidth)
{
    const double drawnWidth = std::min(width, roomWidth);
    const double x = GrowsRight(column) ? column.left * UnitsPerMm : column.right * UnitsPerMm - drawnWidth;
    if (width <= roomWidth) {
        painter.drawText(QPointF(x, baseline), text);
        return;
    }
    painter.save();
    painter.translate(x, baseline);
    painter.scale(drawnWidth / width, 1.0);
    painter.drawText(QPointF(0, 0), text);
    painter.restore();
}

void PaintLine(QPainter& painter, const ReportDocument& document, const ReportDocument::Line& line)
{
    const auto columns = std::min(document.columns.size(), static_cast<size_t>(line.texts.size()));
    if (columns == 0)
        return;
    const QFont& lineFont = document.fonts[static_cast<size_t>(line.font)];
    const QFontMetricsF lineMetrics(lineFont);
    painter.setFont(lineFont);
    for (size_t i = 0; i < columns; ++i) {
        const ReportDocument::Column& column = document.columns[i];
        const QRectF cell(column.left * UnitsPerMm, line.top * UnitsPerMm,
                          (column.right - column.left) * UnitsPerMm, line.height * UnitsPerMm);
        if (column.background.isValid())
            painter.fillRect(cell, column.background);
        const QString& text = line.texts[static_cast<qsizetype>(i)];
        if (text.isEmpty())
            continue;
        const QFont font = CellFont(lineFont, column);
        const QFontMetricsF metrics = column.bold ? QFontMetricsF(font) : lineMetrics;
        if (column.bold)
            painter.setFont(font);
        double baseline = cell.top() + metrics.ascent();
        const auto drawPart = [&](const QString& part, double width) {
            double roomWidth = cell.width();
            if (width > roomWidth) {
                const auto [left, right] = TextRoom(document, line.texts, i);
                roomWidth = (right - left) * UnitsPerMm;
            }
            DrawCellText(painter, part, width, baseline, column, roomWidth);
            baseline += metrics.height();
        };
        const double width = i < line.widths.size() ? line.widths[i] : -1;
        if (width >= 0) {
            drawPart(text, width);
        } else {
            for (const QString& part : text.split(QLatin1Char('\n')))
                drawPart(part, metrics.horizontalAdvance(part));
        }
        if (column.bold)
            painter.setFont(lineFont);
    }
}

} // namespace

QString ReportDocument::PageText(int page) const
{
    QStringList lines;
    const auto lineText = [](const Line& line) {
        QString text = line.texts.join(QLatin1Char('\t'));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        while (text.endsWith(QLatin1Char('\t')))
            text.chop(1);
        return text;
    };
    lines << lineText(header);
    for (const Line& line : pages.at(static_cast<size_t>(page)).lines)
        lines << lineText(line);
    return lines.join(QLatin1Char('\n'));
}

void PaintedReportEngine::SetTitle(const QString& title)
{
    FDocument.title = title;
}

void PaintedReportEngine::SetOrientation(QPageLayout::Orientation orientation)
{
    FDocument.pageLayout.setOrientation(orientation);
}

void PaintedReportEngine::BeginDoc()
{
    const QPageLayout::Orientation orientation = FDocument.pageLayout.orientation();
    const QString title = FDocument.title;
    FDocument = ReportDocument();
    FDocument.title = title;
    FDocument.pageLayout = QPageLayout(QPageSize(QPageSize::A4), orientation,
                                       QMarginsF(PageMarginMm, PageMarginMm, PageMarginMm, PageMarginMm),
                                       QPageLayout::Millimeter);
    FCurrentFont = 0;
    FNextTop = 0;
    FGroupBookmarkPending = false;
    FBookmarkPagePending = false;
}

void PaintedReportEngine::SetFont(const QString& family, int pointSize, bool bold)
{
    QFont font(family);
    font.setPixelSize(static_cast<int>(std::lround(pointSize * MmPerInch / PointsPerInch * UnitsPerMm)));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    FCurrentFont = FontIndex(font);
}

double PaintedReportEngine::LeftMargin() const
{
    return PageMarginMm;
}

void PaintedReportEngine::AddColumn(double left, double right, Qt::Alignment alignment, bool bold,
                                    QColor background)
{
    FDocument.columns.push_back({left, right, alignment, bold, background});
}

void PaintedReportEngine::SetColumnHeaders(const QStringList& headers, bool bold, bool grayLineBelow,
                                           double rowLineHeight)
{
    QFont font = FDocument.fonts.empty() ? QFont() : FDocument.fonts[static_cast<size_t>(FCurrentFont)];
    font.setBold(bold);
    FDocument.header = MakeLine(headers, FontIndex(font), rowLineHeight);
    FDocument.header.top = FDocument.pageLayout.margins().top();
    FDocument.grayLineBelowHeader = grayLineBelow;
}

void PaintedReportEngine::BeginGroup()
{
    FGroupBookmarkPending = true;
}

void PaintedReportEngine::DrawTextAcrossColumns(const QStringList& texts)
{
    if (FGroupBookmarkPending && !texts.isEmpty()) {
        FDocument.bookmarks.push_back({texts.first(), 0});
        FBookmarkPagePending = true;
        FGroupBookmarkPending = false;
    }
    PlaceLine(MakeLine(texts, FCurrentFont));
}

void PaintedReportEngine::EndGroup()
{
    FGroupBookmarkPending = false;
}

void PaintedReportEngine::NewLine()
{
    // An empty line at the top of a page would only push the rows down.
    if (FDocument.pages.empty() || FDocument.pages.back().lines.empty())
        return;
    FNextTop += MakeLine({}, FCurrentFont).height;
}

void PaintedReportEngine::EndDoc()
{
    if (FDocument.pages.empty())
        StartPage();
}

int PaintedReportEngine::FontIndex(const QFont& font)
{
    for (size_t i = 0; i < FDocument.fonts.size(); ++i) {
        if (FDocument.fonts[i] == font)
            return static_cast<int>(i);
    }
    FDocument.fonts.push_back(font);
    return static_cast<int>(FDocument.fonts.size() - 1);
}

ReportDocument::Line PaintedReportEngine::MakeLine(const QStringList& texts, int font,
                                                   double lineHeightFactor)
{
    ReportDocument::Line line;
    line.font = font;
    line.texts = texts;
    const QFont& lineFont = FDocument.fonts.empty() ? QFont() : FDocument.fonts[static_cast<size_t>(font)];
    const QFontMetricsF lineMetrics(lineFont);
    int lineCount = 1;
    const auto columns = std::min(FDocument.columns.size(), static_cast<size_t>(texts.size()));
    for (size_t i = 0; i < columns; ++i) {
        const ReportDocument::Column& column = FDocument.columns[i];
        const QFontMetricsF metrics = column.bold ? QFontMetricsF(CellFont(lineFont, column)) : lineMetrics;
        QString& text = line.texts[static_cast<qsizetype>(i)];
        const double width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
        line.widths.push_back(static_cast<float>(width));
        if (width <= (column.right - column.left) * UnitsPerMm)
            continue;
        const auto [left, right] = TextRoom(FDocument, texts, i);
        const QStringList parts = WrappedLines(text, metrics, (right - left) * UnitsPerMm);
        if (parts.size() > 1) {
            text = parts.join(QLatin1Char('\n'));
            line.widths.back() = -1;
        }
        lineCount = std::max(lineCount, static_cast<int>(parts.size()));
    }
    line.height = lineCount * lineMetrics.height() * lineHeightFactor / UnitsPerMm;
    return line;
}

void PaintedReportEngine::PlaceLine(ReportDocument::Line line)
{
    if (FDocument.pages.empty() ||
        (FNextTop + line.height > ContentBottom() && !FDocument.pages.back().lines.empty()))
        StartPage();
    line.top = FNextTop;
    FNextTop += line.height;
    if (FBookmarkPagePending) {
        FDocument.bookmarks.back().page = FDocument.PageCount() - 1;
        FBookmarkPagePending = false;
    }
    FDocument.pages.back().lines.push_back(std::move(line));
}

void PaintedReportEngine::StartPage()
{
    FDocument.pages.emplace_back();
    FNextTop = FDocument.pageLayout.margins().top() + FDocument.header.height + HeaderGapMm;
}

double PaintedReportEngine::ContentBottom() const
{
    return FDocument.pageLayout.fullRect(QPageLayout::Millimeter).height() -
           FDocument.pageLayout.margins().bottom();
}

void PaintReportPage(const ReportDocument& document, int page, QPainter& painter, double dotsPerInch)
{
    painter.save();
    const double scale = dotsPerInch / MmPerInch / UnitsPerMm;
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    PaintLine(painter, document, document.header);
    if (document.grayLineBelowHeader) {
        const QPageLayout& layout = document.pageLayout;
        const double y = (document.header.top + document.header.height) * UnitsPerMm;
        const double right = layout.fullRect(QPageLayout::Millimeter).width() - layout.margins().right();
        painter.setPen(QPen(Qt::gray, HeaderLineWidthMm * UnitsPerMm));
        painter.drawLine(QPointF(layout.margins().left() * UnitsPerMm, y), QPointF(right * UnitsPerMm, y));
        painter.setPen(Qt::black);
    }
    for (const ReportDocument::Line& line : document.pages.at(static_cast<size_t>(page)).lines)
        PaintLine(painter, document, line);
    painter.restore();
}

bool PaintReport(const ReportDocument& document, QPagedPaintDevice& device)
{
    device.setPageLayout(DeviceLayout(document.pageLayout));
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    for (int page = 0; page < document.PageCount(); ++page) {
        if (page > 0)
            device.newPage();
        PaintReportPage(document, page, painter, device.logicalDpiX());
    }
    return painter.end();
}

void WriteReportPdf(const ReportDocument& document, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(file.errorString().toStdString());
    QPdfWriter writer(&file);
    writer.setTitle(document.title);
    if (!PaintReport(document, writer) || file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());
}
