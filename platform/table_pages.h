#pragma once

#include <QStringView>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstring>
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
// every page with its original until one of the two writes to that page. Emptying keeps the pages when
// no copy shares any of them, so that rows beyond the stored ones may hold old values: whoever adds rows
// clears them first (Run::clear).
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
    // Frees every page when a copy shares any, else keeps them for the rows that follow; the columns stay.
    void clear();

    quint64 value(int column, int row) const { return page(column, row).cells[offset(row)]; }
    bool isSet(int column, int row) const
    {
        return (page(column, row).setBits[offset(row) / 64] >> (offset(row) % 64) & 1) != 0;
    }
    void store(int column, int row, quint64 value, bool set)
    {
        const Run run = writableRun(column, row);
        run.cells[0] = value;
        run.setBit(0, set);
    }

    // The rows of a column from one row to the end of its page, where many values are written one after
    // the other without looking the page up for each.
    struct Run
    {
        quint64* cells;   // the first row's cell
        quint64* setBits; // the page's bits
        size_t firstBit;  // the first row's bit

        void setBit(size_t row, bool set) const
        {
            const size_t at = firstBit + row;
            const quint64 bit = quint64{1} << (at % 64);
            quint64& bits = setBits[at / 64];
            bits = set ? bits | bit : bits & ~bit;
        }
        // The bits of up to 64 rows from this one on, the first row's in the lowest bit.
        quint64 bitsFrom(size_t row, size_t rows) const
        {
            const size_t at = firstBit + row;
            const size_t shift = at % 64;
            quint64 bits = setBits[at / 64] >> shift;
            if (shift + rows > 64)
                bits |= setBits[at / 64 + 1] << (64 - shift);
            return rows == 64 ? bits : bits & ((quint64{1} << rows) - 1);
        }
        // Sets the rows whose bits are set among up to 64 from this row on, as bitsFrom() gives them.
        void setBitsFrom(size_t row, size_t rows, quint64 bits) const
        {
            const size_t at = firstBit + row;
            const size_t shift = at % 64;
            setBits[at / 64] |= bits << shift;
            if (shift + rows > 64)
                setBits[at / 64 + 1] |= bits >> (64 - shift);
        }
        // Makes the first rows of the run zero and not set.
        void clear(size_t rows) const
        {
            std::fill_n(cells, rows, quint64{0});
            for (size_t at = firstBit; at < firstBit + rows;) {
                const size_t count = std::min<size_t>(64 - at % 64, firstBit + rows - at);
                const quint64 bits = count == 64 ? ~quint64{0} : ((quint64{1} << count) - 1) << (at % 64);
                setBits[at / 64] &= ~bits;
                at += count;
            }
        }
    };
    // Rows of the run: from the row to the end of its page.
    static int runRows(int row) { return pageRows - static_cast<int>(offset(row)); }
    // A page another table shares is copied first, so that writing through the run changes this one alone.
    Run writableRun(int column, int row)
    {
        std::shared_ptr<Page>& shared = m_columns[static_cast<size_t>(column)][pageIndex(row)];
        if (shared.use_count() > 1)
            shared = copyOf(*shared);
        return Run{shared->cells + offset(row), shared->setBits, offset(row)};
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
// doubling while the texts fill less than one page (the first page of a pool taken over as well, being
// the last page). A stored text never changes: a short text equal to
// one stored a moment ago in the same column is shared instead of stored again, as the names, numbers and
// states of call records repeat from row to row. A copy shares every page with its original until one of
// the two writes to that page. Emptying keeps the pages it owns alone, for the texts that follow.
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
    // Whether the characters lie in a page that storing a text may move: the page of the last text while
    // it is smaller than a whole page.
    bool mayMove(const char16_t* chars) const
    {
        const size_t index = m_end >> pageShift;
        if (index >= m_pages.size() || m_pages[index]->capacity == pageChars)
            return false;
        const Page& page = *m_pages[index];
        return std::less_equal<>()(page.chars, chars) && std::less<>()(chars, page.chars + page.capacity);
    }
    // Stores a text that is not empty and returns its offset. The text must not be longer than a page.
    // Each column shares texts among its own values only, so that the many different values of one
    // column do not push out the few that repeat in another.
    quint64 store(QStringView text, int column)
    {
        size_t slot = noSlot;
        quint16 check = 0;
        if (text.size() <= recentLength) {
            const quint64 hash = recentHash(text);
            slot = recentSlotOf(column, hash);
            check = static_cast<quint16>(hash);
            const Recent recent = m_recent[slot];
            if (recent.length == text.size() && recent.check == check &&
                sameChars(this->text(recent.offset, recent.length).utf16(), text.utf16(), text.size())) {
                m_lastShared = m_lastShared || recent.offset == m_lastOffset;
                return recent.offset;
            }
        }
        const quint64 offset = append(text);
        if (slot != noSlot)
            m_recent[slot] = Recent{static_cast<quint32>(offset), static_cast<quint16>(text.size()), check};
        m_lastOffset = offset;
        m_lastSlot = slot;
        m_lastShared = false;
        return offset;
    }
    // Whether the text at the offset is the last one stored and no other value shares it, so that the
    // next text may take its place (dropLast).
    bool isLoneLast(quint32 offset, quint32 length) const
    {
        return !m_lastShared && offset == m_lastOffset && offset + quint64{length} == m_end;
    }
    void dropLast();
    void clear();
    // Takes the other pool's texts over, on pages of their own after this pool's texts, without copying
    // them, and empties the other pool. Returns what to add to an offset of the other pool to find its
    // text here.
    quint64 adopt(TextPool& other);
    // Where adopt() would put the other pool's texts.
    quint64 adoptionBase() const { return m_end == 0 ? 0 : (((m_end - 1) >> pageShift) + 1) << pageShift; }

private:
    struct Page
    {
        explicit Page(qsizetype size);
        Page(const Page& other, qsizetype size);

        qsizetype capacity;
        PageMemory memory;
        char16_t* chars;
    };

    // Short texts recently stored in a column, by a hash of their characters: what a text equal to one of
    // them shares. Part of the hash is kept to tell most other texts apart without reading the stored one.
    struct Recent
    {
        quint32 offset = 0;
        quint16 length = 0; // 0: none
        quint16 check = 0;
    };
    static constexpr qsizetype recentLength = 64; // longer texts seldom repeat
    static constexpr int recentShift = 10;
    static constexpr size_t recentSlots = size_t{1} << recentShift; // per column
    static constexpr size_t noSlot = std::numeric_limits<size_t>::max();
    // From the length and the first and last four characters, which tell most texts of a column apart.
    static quint64 recentHash(QStringView text)
    {
        const char16_t* const chars = text.utf16();
        const auto length = static_cast<size_t>(text.size());
        quint64 head = length;
        quint64 tail = 0;
        if (length >= 4) {
            std::memcpy(&head, chars, sizeof head);
            std::memcpy(&tail, chars + length - 4, sizeof tail);
        } else {
            for (size_t i = 0; i < length; ++i)
                tail = tail << 16 | chars[i];
        }
        return (head * 0x9E3779B97F4A7C15U) ^ ((tail + length) * 0xC2B2AE3D27D4EB4FU);
    }
    // The column's slot for the hash; the column's slots are made on its first text.
    size_t recentSlotOf(int column, quint64 hash)
    {
        const size_t first = static_cast<size_t>(column) << recentShift;
        if (m_recent.size() <= first)
            m_recent.resize(first + recentSlots);
        return first + (static_cast<size_t>(hash >> (64 - recentShift)));
    }
    // Compares short texts four characters at a time, without a library call.
    static bool sameChars(const char16_t* left, const char16_t* right, qsizetype length)
    {
        qsizetype at = 0;
        for (; at + 4 <= length; at += 4) {
            quint64 leftFour = 0;
            quint64 rightFour = 0;
            std::memcpy(&leftFour, left + at, sizeof leftFour);
            std::memcpy(&rightFour, right + at, sizeof rightFour);
            if (leftFour != rightFour)
                return false;
        }
        for (; at < length; ++at) {
            if (left[at] != right[at])
                return false;
        }
        return true;
    }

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
    std::vector<Recent> m_recent; // recentSlots for each column up to the last that stored a short text
    quint64 m_lastOffset = std::numeric_limits<quint64>::max();
    size_t m_lastSlot = noSlot; // noSlot: the last text is not among the recent ones
    bool m_lastShared = true;
};

} // namespace platform
