#include "transport/ovt_string_list.h"

namespace {

// Reads a quoted item that starts at text[pos]; leaves pos after its closing quote, or at the end of the
// text when the quote is never closed.
QString readQuotedItem(const QString& text, qsizetype& pos, QChar quote)
{
    QString item;
    ++pos;
    while (pos < text.size()) {
        if (text[pos] == quote) {
            if (pos + 1 < text.size() && text[pos + 1] == quote) {
                item += quote;
                pos += 2;
                continue;
            }
            ++pos;
            return item;
        }
        item += text[pos++];
    }
    return item;
}

QString readPlainItem(const QString& text, qsizetype& pos, QChar delimiter)
{
    const qsizetype start = pos;
    while (pos < text.size() && text[pos] != delimiter)
        ++pos;
    return text.mid(start, pos - start);
}

} // namespace

TOVTStringList::TOVTStringList(QChar aDelimiter, bool /*aUseQuote*/) : m_delimiter(aDelimiter) {}

void TOVTStringList::setDelimitedText(const QString& text)
{
    clear();
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (text[pos] == quoteChar())
            append(readQuotedItem(text, pos, quoteChar()));
        else
            append(readPlainItem(text, pos, m_delimiter));
        if (pos < text.size() && text[pos] == m_delimiter) {
            ++pos;
            if (pos == text.size())
                append(QString());
        }
    }
}
