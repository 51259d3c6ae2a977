#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// A string list that splits delimited text strictly: items are separated by the delimiter alone (blanks are
// part of the items), an item that starts with a double quote runs to its closing quote with a doubled quote
// standing for one, a delimiter at the very end adds an empty last item, and an empty text gives no items.
class TOVTStringList : public QStringList
{
public:
    // aUseQuote is accepted for the callers' sake; the double quote always groups an item.
    TOVTStringList(QChar aDelimiter, bool aUseQuote);

    QChar delimiter() const { return m_delimiter; }
    QChar quoteChar() const { return u'"'; }

    // Replaces the items by those of the delimited text.
    void setDelimitedText(const QString& text);

private:
    QChar m_delimiter;
};
