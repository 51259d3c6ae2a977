#include "admin/export/report_engine.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numeric>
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
constexpr double CellGapMm = 1.0;   // the least room between the texts of two cells

// Characters below this code belong to scripts that are drawn glyph by glyph (Latin, Greek, Cyrillic);
// the combining marks among them need shaping.
constexpr char16_t PlainLimit = 0x0530;
constexpr char16_t CombiningMarksFirst = 0x0300;
constexpr char16_t CombiningMarksEnd = 0x0370;

bool IsControl(char16_t code)
{
    return code < 0x20 || (code >= 0x7f && code < 0xa0);
}

bool GrowsRight(const ReportSetup::Column& column)
{
    return !(column.alignment & Qt::AlignRight);
}

bool IsLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// A part of a cell's text: where it starts, its length and its width.
struct TextPart
{
    qsizetype from = 0;
    qsizetype length = 0;
    double width = 0;
};

// The longest start of the word that fits the width, at least one character (a surrogate pair whole).
qsizetype FittingPrefix(const ReportFont& font, QStringView word, double width)
{
    const auto characterAt = [&](qsizetype i) {
        return word.at(i).isHighSurrogate() && i + 1 < word.size() ? 2 : 1;
    };
    qsizetype length = characterAt(0);
    while (length < word.size()) {
        const qsizetype next = characterAt(length);
        if (font.Advance(word.left(length + next)) > width)
            break;
        length += next;
    }
    return length;
}

// Breaks text[start, end), a text without line breaks, at blanks into lines no wider than the width; a
// word wider than the width is broken between characters.
void WrapLine(const ReportFont& font, QStringView text, qsizetype start, qsizetype end, double width,
              std::vector<TextPart>& lines)
{
    const double blank = font.Advance(u" ");
    TextPart current;
    bool started = false;
    for (qsizetype wordStart = start;;) {
        qsizetype wordEnd = wordStart;
        while (wordEnd < end && text.at(wordEnd) != QLatin1Char(' '))
            ++wordEnd;
        QStringView word = text.mid(wordStart, wordEnd - wordStart);
        double wordWidth = font.Advance(word);
        if (started && current.width + blank + wordWidth <= width) {
            current.length = wordEnd - current.from;
            current.width += blank + wordWidth;
        } else {
            if (started)
                lines.push_back(current);
            while (wordWidth > width && word.size() > 1) {
                const qsizetype length = FittingPrefix(font, word, width);
                lines.push_back({wordStart, length, font.Advance(word.left(length))});
                wordStart += length;
                word = word.mid(length);
                wordWidth = font.Advance(word);
            }
            current = {wordStart, wordEnd - wordStart, wordWidth};
            started = true;
        }
        if (wordEnd >= end)
            break;
        wordStart = wordEnd + 1;
    }
    lines.push_back(current);
}

// Breaks the text at its line breaks and wraps each line to the width.
std::vector<TextPart> WrappedLines(const ReportFont& font, QStringView text, double width)
{
    std::vector<TextPart> lines;
    for (qsizetype start = 0;;) {
        qsizetype end = start;
        while (end < text.size() && !IsLineBreak(text.at(end)))
            ++end;
        WrapLine(font, text, start, end, width, lines);
        if (end == text.size())
            return lines;
        const bool crLf = text.mid(end).startsWith(u"\r\n");
        start = end + (crLf ? 2 : 1);
    }
}

// The width of the text's widest line, or with words, of its widest word.
double Widest(const ReportFont& font, QStringView text, bool words)
{
    double widest = 0;
    qsizetype partStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool ends =
            i == text.size() || IsLineBreak(text.at(i)) || (words && text.at(i) == QLatin1Char(' '));
        if (!ends)
            continue;
        widest = std::max(widest, font.Advance(text.mid(partStart, i - partStart)));
        partStart = i + 1;
    }
    return widest;
}

// The values, the largest cut down to one cap, so that they sum to the total; as they are when they sum
// to less.
std::vector<double> CappedToSum(std::vector<double> values, double total)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    double below = 0; // the sum of the values under the cap
    for (size_t i = 0; i < sorted.size(); ++i) {
        const double cap = (total - below) / static_cast<double>(sorted.size() - i);
        if (sorted[i] > cap) {
            for (double& value : values)
                value = std::min(value, cap);
            return values;
        }
        below += sorted[i];
    }
    return values;
}

// The glyphs of one font gathered over a line, drawn as one glyph run.
struct GlyphBatch
{
    int font = 0;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

GlyphBatch& BatchOf(std::vector<GlyphBatch>& batches, int font)
{
    for (GlyphBatch& batch : batches) {
        if (batch.font == font)
            return batch;
    }
    batches.push_back({font, {}, {}});
    return batches.back();
}

// Plain texts are drawn from the glyphs looked up while laying out, all of a font in one run; others
// through the painter's text layout.
void PaintLine(QPainter& painter, const ReportSetup& setup, const ReportLine& line,
               std::vector<GlyphBatch>& batches)
{
    const auto columns = std::min(setup.columns.size(), static_cast<size_t>(line.texts.size()));
    for (size_t i = 0; i < columns; ++i) {
        const ReportSetup::Column& column = setup.columns[i];
        if (column.background.isValid())
            painter.fillRect(QRectF(column.left * UnitsPerMm, line.top * UnitsPerMm,
                                    (column.right - column.left) * UnitsPerMm, line.height * UnitsPerMm),
                             column.background);
    }
    for (const ReportRun& run : line.runs) {
        const ReportFont& font = setup.fonts[static_cast<size_t>(run.font)];
        const double baseline = line.top * UnitsPerMm + font.Ascent() + run.line * font.Height();
        const QStringView text = line.RunText(run);
        if (font.IsPlain(text)) {
            GlyphBatch& batch = BatchOf(batches, run.font);
            font.AppendGlyphs(text, QPointF(run.x, baseline), batch.glyphs, batch.positions);
            continue;
        }
        if (painter.font() != font.Font())
            painter.setFont(font.Font());
        painter.drawText(QPointF(run.x, baseline), text.toString());
    }
    for (GlyphBatch& batch : batches) {
        if (batch.glyphs.isEmpty())
            continue;
        QGlyphRun glyphRun;
        glyphRun.setRawFont(setup.fonts[static_cast<size_t>(batch.font)].RawFont());
        glyphRun.setGlyphIndexes(batch.glyphs);
        glyphRun.setPositions(batch.positions);
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
        batch.glyphs.clear();
        batch.positions.clear();
    }
}

} // namespace

ReportFont::ReportFont(const QFont& font) : FFont(font), FRawFont(QRawFont::fromFont(font)), FMetrics(font)
{
    QString characters(PlainLimit, QChar());
    for (char16_t code = 0; code < PlainLimit; ++code)
        characters[code] = QChar(code);
    const QList<quint32> glyphs = FRawFont.glyphIndexesForString(characters);
    const QList<QPointF> advances = FRawFont.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
    FGlyphs.assign(PlainLimit, 0);
    FAdvances.assign(PlainLimit, 0);
    for (char16_t code = 0; code < std::min<qsizetype>(PlainLimit, glyphs.size()); ++code) {
        const bool combining = code >= CombiningMarksFirst && code < CombiningMarksEnd;
        if (IsControl(code) || combining)
            continue;
        FGlyphs[code] = glyphs[code];
        FAdvances[code] = static_cast<float>(advances[code].x());
    }
}

bool ReportFont::IsPlain(QStringView text) const
{
    for (const QChar c : text) {
        if (c.unicode() >= PlainLimit || FGlyphs[c.unicode()] == 0)
            return false;
    }
    return true;
}

double ReportFont::Advance(QStringView text) const
{
    double width = 0;
    for (const QChar c : text) {
        if (c.unicode() >= PlainLimit || FGlyphs[c.unicode()] == 0)
            return FMetrics.horizontalAdvance(text.toString());
        width += FAdvances[c.unicode()];
    }
    return width;
}

void ReportFont::AppendGlyphs(QStringView text, QPointF origin, QList<quint32>& glyphs,
                              QList<QPointF>& positions) const
{
    for (const QChar c : text) {
        glyphs.append(FGlyphs[c.unicode()]);
        positions.append(origin);
        origin.rx() += FAdvances[c.unicode()];
    }
}

QString PageText(const ReportSetup& setup, const ReportPage& page)
{
    QStringList lines;
    const auto lineText = [](const ReportLine& line) {
        QString text = line.texts.join(QLatin1Char('\t'));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        while (text.endsWith(QLatin1Char('\t')))
            text.chop(1);
        return text;
    };
    lines << lineText(setup.header);
    for (const ReportLine& line : page.lines)
        lines << lineText(line);
    return lines.join(QLatin1Char('\n'));
}

std::vector<std::pair<double, double>> FitColumns(const std::vector<ReportColumnNeed>& needs, double left,
                                                  double right, double gap)
{
    const size_t count = needs.size();
    const double room = right - left - gap * static_cast<double>(count > 0 ? count - 1 : 0);
    std::vector<double> lines;
    std::vector<double> words;
    for (const ReportColumnNeed& need : needs) {
        words.push_back(need.word);
        lines.push_back(std::max(need.line, need.word));
    }
    const double lineSum = std::accumulate(lines.begin(), lines.end(), 0.0);
    const double wordSum = std::accumulate(words.begin(), words.end(), 0.0);
    std::vector<double> widths;
    if (lineSum <= room) {
        widths = lines;
        // The room left goes between the columns, so that texts stand apart alike whatever their alignment.
        if (count > 1)
            gap += (room - lineSum) / static_cast<double>(count - 1);
        else if (count == 1)
            widths.front() = room;
    } else if (wordSum <= room) {
        std::vector<double> extra;
        for (size_t i = 0; i < count; ++i)
            extra.push_back(lines[i] - words[i]);
        extra = CappedToSum(extra, room - wordSum);
        for (size_t i = 0; i < count; ++i)
            widths.push_back(words[i] + extra[i]);
    } else {
        widths = CappedToSum(words, std::max(0.0, room));
    }
    std::vector<std::pair<double, double>> edges;
    double x = left;
    for (const double width : widths) {
        edges.emplace_back(x, x + width);
        x += width + gap;
    }
    return edges;
}

PaintedReportEngine::PaintedReportEngine(ReportPageSink& sink) : FSink(sink) {}

PaintedReportEngine::PaintedReportEngine(const ReportSetup& setup, const Position& from, ReportPageSink& sink)
    : FSink(sink), FSetup(setup), FPosition(from)
{}

void PaintedReportEngine::SetTitle(const QString& title)
{
    FSetup.title = title;
}

void PaintedReportEngine::SetOrientation(QPageLayout::Orientation orientation)
{
    FSetup.pageLayout.setOrientation(orientation);
}

void PaintedReportEngine::BeginDoc()
{
    const QPageLayout::Orientation orientation = FSetup.pageLayout.orientation();
    const QString title = FSetup.title;
    FSetup = ReportSetup();
    FSetup.title = title;
    FSetup.pageLayout = QPageLayout(QPageSize(QPageSize::A4), orientation,
                                    QMarginsF(PageMarginMm, PageMarginMm, PageMarginMm, PageMarginMm),
                                    QPageLayout::Millimeter);
    FPosition = Position();
    FPage = ReportPage();
    FBoldFontIndex.clear();
}

void PaintedReportEngine::SetFont(const QString& family, int pointSize, bool bold)
{
    QFont font(family);
    font.setPixelSize(static_cast<int>(std::lround(pointSize * MmPerInch / PointsPerInch * UnitsPerMm)));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    FPosition.font = FontIndex(font);
}

double PaintedReportEngine::LeftMargin() const
{
    return PageMarginMm;
}

double PaintedReportEngine::ContentRight() const
{
    const QPageLayout& layout = FSetup.pageLayout;
    return layout.fullRect(QPageLayout::Millimeter).width() - layout.margins().right();
}

double PaintedReportEngine::TextWidth(QStringView text, bool bold)
{
    if (FSetup.fonts.empty())
        FontIndex(QFont());
    const int font = bold ? BoldFontIndex(FPosition.font) : FPosition.font;
    return FSetup.fonts[static_cast<size_t>(font)].Advance(text) / UnitsPerMm;
}

void PaintedReportEngine::AddColumn(double left, double right, Qt::Alignment alignment, bool bold,
                                    QColor background)
{
    FSetup.columns.push_back({left, right, alignment, bold, background});
}

void PaintedReportEngine::SetColumnHeaders(const QStringList& headers, bool bold, bool grayLineBelow,
                                           double rowLineHeight)
{
    QFont font = FSetup.fonts.empty() ? QFont() : FSetup.fonts[static_cast<size_t>(FPosition.font)].Font();
    font.setBold(bold);
    FSetup.header = MakeLine(headers, FontIndex(font), rowLineHeight);
    FSetup.header.top = FSetup.pageLayout.margins().top();
    FSetup.grayLineBelowHeader = grayLineBelow;
}

void PaintedReportEngine::BeginGroup()
{
    FPosition.groupBookmarkPending = true;
}

void PaintedReportEngine::DrawTextAcrossColumns(const QStringList& texts)
{
    const bool opensGroup = FPosition.groupBookmarkPending && !texts.isEmpty();
    PlaceLine(MakeLine(texts, FPosition.font));
    if (opensGroup) {
        FPosition.groupBookmarkPending = false;
        FSink.BookmarkPlaced({texts.first(), FPosition.page});
    }
}

void PaintedReportEngine::EndGroup()
{
    FPosition.groupBookmarkPending = false;
}

void PaintedReportEngine::NewLine()
{
    // An empty line at the top of a page would only push the rows down.
    if (FPosition.linesOnPage == 0)
        return;
    FPosition.nextTop += MakeLine({}, FPosition.font).height;
}

void PaintedReportEngine::EndDoc()
{
    if (FPosition.page < 0)
        StartPage();
    FinishPage();
}

int PaintedReportEngine::FontIndex(const QFont& font)
{
    for (size_t i = 0; i < FSetup.fonts.size(); ++i) {
        if (FSetup.fonts[i].Font() == font)
            return static_cast<int>(i);
    }
    FSetup.fonts.emplace_back(font);
    return static_cast<int>(FSetup.fonts.size() - 1);
}

int PaintedReportEngine::BoldFontIndex(int font)
{
    const auto index = static_cast<size_t>(font);
    if (FBoldFontIndex.size() <= index)
        FBoldFontIndex.resize(index + 1, -1);
    if (FBoldFontIndex[index] < 0) {
        QFont bold = FSetup.fonts[index].Font();
        bold.setBold(true);
        FBoldFontIndex[index] = FontIndex(bold);
    }
    return FBoldFontIndex[index];
}

ReportLine PaintedReportEngine::MakeLine(const QStringList& texts, int font, double lineHeightFactor)
{
    ReportLine line;
    line.font = font;
    line.texts = texts;
    if (FSetup.fonts.empty())
        FontIndex(QFont());
    const auto columns = std::min(FSetup.columns.size(), static_cast<size_t>(texts.size()));
    std::vector<size_t> filled;
    std::vector<int> cellFonts;
    for (size_t i = 0; i < columns; ++i) {
        if (texts[static_cast<qsizetype>(i)].isEmpty())
            continue;
        filled.push_back(i);
        if (!FSetup.columns[i].bold) {
            cellFonts.push_back(font);
            continue;
        }
        QFont bold = FSetup.fonts[static_cast<size_t>(font)].Font();
        bold.setBold(true);
        cellFonts.push_back(FontIndex(bold));
    }

    const std::vector<double> rightLimits = RightLimits(line, filled, cellFonts);
    const double gap = CellGapMm * UnitsPerMm;
    double previousRight = FSetup.pageLayout.margins().left() * UnitsPerMm - gap;
    int lineCount = 1;
    for (size_t k = 0; k < filled.size(); ++k) {
        const auto [right, lines] =
            PlaceCell(line, filled[k], cellFonts[k], previousRight + gap, rightLimits[k]);
        previousRight = right;
        lineCount = std::max(lineCount, lines);
    }
    line.height =
        lineCount * FSetup.fonts[static_cast<size_t>(font)].Height() * lineHeightFactor / UnitsPerMm;
    return line;
}

std::vector<double> PaintedReportEngine::RightLimits(const ReportLine& line,
                                                     const std::vector<size_t>& filled,
                                                     const std::vector<int>& cellFonts) const
{
    const QPageLayout& layout = FSetup.pageLayout;
    const double gap = CellGapMm * UnitsPerMm;
    std::vector<double> limits;
    for (size_t k = 0; k < filled.size(); ++k) {
        const ReportSetup::Column& column = FSetup.columns[filled[k]];
        double limit =
            (layout.fullRect(QPageLayout::Millimeter).width() - layout.margins().right()) * UnitsPerMm;
        if (k + 1 < filled.size()) {
            // The next text begins at its column's left edge, or, anchored at its right edge, where its
            // widest line begins when that lies inside its column.
            const ReportSetup::Column& next = FSetup.columns[filled[k + 1]];
            double nextLeft = next.left * UnitsPerMm;
            if (!GrowsRight(next)) {
                const ReportFont& nextFont = FSetup.fonts[static_cast<size_t>(cellFonts[k + 1])];
                const QString& nextText = line.texts[static_cast<qsizetype>(filled[k + 1])];
                nextLeft = std::max(nextLeft, next.right * UnitsPerMm - Widest(nextFont, nextText, false));
            }
            limit = nextLeft - gap;
        }
        // A text anchored at its right edge keeps that edge.
        if (!GrowsRight(column))
            limit = std::max(limit, column.right * UnitsPerMm);
        limits.push_back(limit);
    }
    return limits;
}

std::pair<double, int> PaintedReportEngine::PlaceCell(ReportLine& line, size_t column, int font,
                                                      double leftLimit, double rightLimit)
{
    const ReportFont& cellFont = FSetup.fonts[static_cast<size_t>(font)];
    const ReportSetup::Column& own = FSetup.columns[column];
    const QString& text = line.texts[static_cast<qsizetype>(column)];
    const bool growsRight = GrowsRight(own);
    // The text grows from its column's aligned edge toward the far limit.
    const double anchor = growsRight ? std::max(own.left * UnitsPerMm, leftLimit) : own.right * UnitsPerMm;
    const double sideWidth = growsRight ? rightLimit - anchor : anchor - leftLimit;

    std::vector<TextPart> lines;
    const double width = cellFont.Advance(text);
    if (width <= sideWidth && std::none_of(text.begin(), text.end(), IsLineBreak)) {
        lines.push_back({0, text.size(), width});
    } else {
        // A word too wide for its side may take free room on the other side of the anchor.
        const double wrapWidth =
            std::max(sideWidth, std::min(Widest(cellFont, text, true), rightLimit - leftLimit));
        lines = WrappedLines(cellFont, text, wrapWidth);
    }
    double widest = 0;
    for (const TextPart& part : lines)
        widest = std::max(widest, part.width);

    const double left = growsRight ? std::min(anchor, rightLimit - widest) : 0;
    const double right = growsRight ? left + widest : std::max(anchor, leftLimit + widest);
    int index = 0;
    for (const TextPart& part : lines) {
        const double x = growsRight ? left : right - part.width;
        line.runs.push_back({static_cast<float>(x), font, static_cast<int>(column), index++,
                             static_cast<int>(part.from), static_cast<int>(part.length)});
    }
    return {right, static_cast<int>(lines.size())};
}

void PaintedReportEngine::PlaceLine(ReportLine line)
{
    if (FPosition.page < 0 ||
        (FPosition.nextTop + line.height > ContentBottom() && FPosition.linesOnPage > 0)) {
        if (FPosition.page >= 0)
            FinishPage();
        StartPage();
    }
    line.top = FPosition.nextTop;
    FPosition.nextTop += line.height;
    ++FPosition.linesOnPage;
    FPage.lines.push_back(std::move(line));
}

void PaintedReportEngine::StartPage()
{
    ++FPosition.page;
    FPosition.linesOnPage = 0;
    FPosition.nextTop = FSetup.pageLayout.margins().top() + FSetup.header.height + HeaderGapMm;
}

void PaintedReportEngine::FinishPage()
{
    FSink.PageDone(FSetup, FPosition.page, FPage);
    FPage.lines.clear();
}

double PaintedReportEngine::ContentBottom() const
{
    return FSetup.pageLayout.fullRect(QPageLayout::Millimeter).height() -
           FSetup.pageLayout.margins().bottom();
}

void PaintReportPage(const ReportSetup& setup, const ReportPage& page, QPainter& painter, double dotsPerInch)
{
    painter.save();
    const double scale = dotsPerInch / MmPerInch / UnitsPerMm;
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    std::vector<GlyphBatch> batches;
    PaintLine(painter, setup, setup.header, batches);
    if (setup.grayLineBelowHeader) {
        const QPageLayout& layout = setup.pageLayout;
        const double y = (setup.header.top + setup.header.height) * UnitsPerMm;
        const double right = layout.fullRect(QPageLayout::Millimeter).width() - layout.margins().right();
        painter.setPen(QPen(Qt::gray, HeaderLineWidthMm * UnitsPerMm));
        painter.drawLine(QPointF(layout.margins().left() * UnitsPerMm, y), QPointF(right * UnitsPerMm, y));
        painter.setPen(Qt::black);
    }
    for (const ReportLine& line : page.lines)
        PaintLine(painter, setup, line, batches);
    painter.restore();
}
