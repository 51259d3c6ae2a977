#pragma once

#include <QStringView>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

// Zeroed memory for one page of a table. Pages of a huge page or more lie on huge pages where the system
// offers them: filling a fresh table of many rows otherwise costs thousands of page faults, each dearer
// than storing a row.
class PageMemory
{
public:
    explicit PageMemory(size_t bytes);
    ~PageMemory();
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    void* data() const { return m_data; }

private:
    void* m_data;
    size_t m_bytes;
};

// The values of a table's columns: 64 bits per row and whether the row's value is set, in pages of a fixed
// number of rows. Growing adds a page to every column and never moves, copies or clears the rows stored
// before; only the first pages grow by doubling while the table is smaller than one page. The pages that
// are added together lie in one block of memory, so that a large table sits on huge pages. A copy shares
// every page with its original until one of the two writes to that page.
class CellColumns
{
public:
    static constexpr int pageShift = 16; // 65,536 rows: half a MiB of cells per column
    static constexpr int pageRows = 1 << pageShift;

    int capacity() const { return m_capacity; }
    // A new column, with every row null.
    void addColumn();
    // Room for at least this many rows; the new rows are zero and not set.
    void reserve(int rows);
    // Frees every page; the columns stay.
    void clear();

    quint64 value(int column, int row) const { return page(column, row).cells[offset(row)]; }
    bool isSet(int column, int row) const
    {
        return (page(column, row).setBits[offset(row) / 64] >> (offset(row) % 64) & 1) != 0;
    }
    void store(int column, int row, quint64 value, bool set)
    {
        std::shared_ptr<Page>& shared = m_columns[static_cast<size_t>(column)][pageIndex(row)];
        if (shared.use_count() > 1)
            shared = copyOf(*shared);
        Page& rows = *shared;
        const size_t at = offset(row);
        rows.cells[at] = value;
        const quint64 bit = quint64{1} << (at % 64);
        quint64& bits = rows.setBits[at / 64];
        bits = set ? bits | bit : bits & ~bit;
    }

private:
    struct Page
    {
        quint64* cells;
        quint64* setBits;
        int capacity;
        std::shared_ptr<const PageMemory> memory; // may hold the pages of other columns as well
    };
    using Column = std::vector<std::shared_ptr<Page>>;

    static size_t offset(int row) { return static_cast<size_t>(row) & (pageRows - 1); }
    static size_t pageIndex(int row) { return static_cast<size_t>(row) >> pageShift; }
    const Page& page(int column, int row) const
    {
        return *m_columns[static_cast<size_t>(column)][pageIndex(row)];
    }
    // Pages of this many rows for the columns, in one block of memory.
    static std::vector<std::shared_ptr<Page>> newPages(size_t columns, int rows);
    static std::shared_ptr<Page> copyOf(const Page& page);
    static void copyRows(const Page& from, Page& to);

    std::vector<Column> m_columns;
    int m_capacity = 0;
};

// UTF-16 texts in pages of a fixed size, each text whole in one page, addressed by an offset counted over
// all pages. Growing adds a page and never moves the texts stored before; only the first page grows by
// doubling while the texts fill less than one page. A stored text never changes: a short text equal to
// one stored a moment ago is shared instead of stored again, as the names, numbers and states of call
// records repeat from row to row. A copy shares every page with its original until one of the two writes
// to that page. Emptying keeps the pages it owns alone, for the texts that follow.
class TextPool
{
public:
    static constexpr int pageShift = 20; // 1,048,576 characters: 2 MiB, one huge page
    static constexpr qsizetype pageChars = qsizetype{1} << pageShift;

    QStringView text(quint32 offset, quint32 length) const
    {
        const Page& page = *m_pages[offset >> pageShift];
        return QStringView(page.chars + (offset & (pageChars - 1)), length);
    }
    // Where the next text goes when it fits into the current page.
    quint64 end() const { return m_end; }
    // Whether the characters lie in a page that storing a text may move.
    bool mayMove(const char16_t* chars) const
    {
        return m_pages.size() == 1 && m_pages.front()->capacity < pageChars &&
               std::less_equal<>()(m_pages.front()->chars, chars) &&
               std::less<>()(chars, m_pages.front()->chars + m_pages.front()->capacity);
    }
    // Stores a text that is not empty and returns its offset. The text must not be longer than a page.
    quint64 store(QStringView text);
    // Whether the text at the offset is the last one stored and no other value shares it, so that the
    // next text may take its place (dropLast).
    bool isLoneLast(quint32 offset, quint32 length) const
    {
        return !m_lastShared && offset == m_lastOffset && offset + quint64{length} == m_end;
    }
    void dropLast();
    void clear();

private:
    struct Page
    {
        explicit Page(qsizetype size);
        Page(const Page& other, qsizetype size);

        qsizetype capacity;
        PageMemory memory;
        char16_t* chars;
    };

    // Short texts recently stored, by a hash of their characters: what a text equal to one of them shares.
    struct Recent
    {
        quint32 offset = 0;
        quint32 length = 0; // 0: none
    };
    static constexpr qsizetype recentLength = 64; // longer texts seldom repeat
    static constexpr size_t recentSlots = 4096;
    static size_t recentSlot(QStringView text);

    quint64 append(QStringView text)
    {
        const size_t index = m_end >> pageShift;
        const auto start = static_cast<qsizetype>(m_end & (pageChars - 1));
        if (index >= m_pages.size() || start + text.size() > m_pages[index]->capacity ||
            m_pages[index].use_count() > 1)
            return appendToNewRoom(text);
        std::copy_n(text.utf16(), text.size(), m_pages[index]->chars + start);
        const quint64 offset = m_end;
        m_end += static_cast<quint64>(text.size());
        return offset;
    }
    // As append(), where the text needs a new page, a larger first page or a page of its own.
    quint64 appendToNewRoom(QStringView text);
    Page& writablePage(size_t index);

    std::vector<std::shared_ptr<Page>> m_pages;
    quint64 m_end = 0;
    std::vector<Recent> m_recent; // recentSlots once the first short text is stored
    quint64 m_lastOffset = std::numeric_limits<quint64>::max();
    size_t m_lastSlot = recentSlots; // recentSlots: the last text is not among the recent ones
    bool m_lastShared = true;
};

} // namespace platform
