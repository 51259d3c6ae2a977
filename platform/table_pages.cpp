#include "platform/table_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <sys/mman.h>

namespace platform {

namespace {

constexpr size_t hugePageSize = size_t{2} << 20;

// Whole huge pages, so that the end of a page does not fall back to small ones; what is never touched
// takes no memory.
size_t mappedLength(size_t bytes)
{
    return (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
}

// Mapped with room to start on a huge-page boundary; the rest before and after is given back. Fresh
// mappings read as zero.
void* mapHugePages(size_t bytes)
{
    const size_t length = mappedLength(bytes);
    void* mapped =
        mmap(nullptr, length + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* const first = static_cast<char*>(mapped);
    char* const start =
        first + (hugePageSize - reinterpret_cast<uintptr_t>(first) % hugePageSize) % hugePageSize;
    if (start > first)
        munmap(first, static_cast<size_t>(start - first));
    const size_t tail = hugePageSize - static_cast<size_t>(start - first);
    if (tail > 0)
        munmap(start + length, tail);
    madvise(start, length, MADV_HUGEPAGE); // a system without huge pages keeps small ones
    return start;
}

// The first page grows by doubling from this many elements until it is a whole page.
constexpr int firstCapacity = 1024;

template <typename Size> Size grownCapacity(Size current, Size wanted, Size page)
{
    Size capacity = std::max<Size>(current, firstCapacity);
    while (capacity < wanted)
        capacity *= 2;
    return std::min(capacity, page);
}

} // namespace

PageMemory::PageMemory(size_t bytes) : m_bytes(bytes)
{
    if (bytes >= hugePageSize) {
        m_data = mapHugePages(bytes);
    } else {
        m_data = ::operator new(bytes);
        std::memset(m_data, 0, bytes);
    }
}

PageMemory::~PageMemory()
{
    if (m_bytes >= hugePageSize)
        munmap(m_data, mappedLength(m_bytes));
    else
        ::operator delete(m_data);
}

namespace {

size_t bitWords(int rows)
{
    return (static_cast<size_t>(rows) + 63) / 64;
}

} // namespace

std::vector<std::shared_ptr<CellColumns::Page>> CellColumns::newPages(size_t columns, int rows)
{
    if (columns == 0)
        return {};
    const size_t cellsBytes = static_cast<size_t>(rows) * sizeof(quint64);
    const size_t bitsBytes = bitWords(rows) * sizeof(quint64);
    auto memory = std::make_shared<const PageMemory>(columns * (cellsBytes + bitsBytes));
    auto* const start = static_cast<char*>(memory->data());
    std::vector<std::shared_ptr<Page>> pages;
    pages.reserve(columns);
    for (size_t column = 0; column < columns; ++column) {
        pages.push_back(std::make_shared<Page>(Page{
            reinterpret_cast<quint64*>(start + column * cellsBytes),
            reinterpret_cast<quint64*>(start + columns * cellsBytes + column * bitsBytes), rows, memory}));
    }
    return pages;
}

std::shared_ptr<CellColumns::Page> CellColumns::copyOf(const Page& page)
{
    std::shared_ptr<Page> copy = newPages(1, page.capacity).front();
    copyRows(page, *copy);
    return copy;
}

void CellColumns::copyRows(const Page& from, Page& to)
{
    std::copy_n(from.cells, from.capacity, to.cells);
    std::copy_n(from.setBits, bitWords(from.capacity), to.setBits);
}

void CellColumns::addColumn()
{
    Column& column = m_columns.emplace_back();
    for (int start = 0; start < m_capacity; start += pageRows)
        column.push_back(newPages(1, std::min(m_capacity - start, pageRows)).front());
}

void CellColumns::reserve(int rows)
{
    if (rows <= m_capacity)
        return;
    if (m_capacity < pageRows) {
        const int capacity = grownCapacity(m_capacity, rows, pageRows);
        std::vector<std::shared_ptr<Page>> pages = newPages(m_columns.size(), capacity);
        for (size_t column = 0; column < m_columns.size(); ++column) {
            Column& pagesOfColumn = m_columns[column];
            if (!pagesOfColumn.empty()) {
                copyRows(*pagesOfColumn.front(), *pages[column]);
                pagesOfColumn.front() = std::move(pages[column]);
            } else {
                pagesOfColumn.push_back(std::move(pages[column]));
            }
        }
        m_capacity = capacity;
    }
    while (m_capacity < rows) {
        std::vector<std::shared_ptr<Page>> pages = newPages(m_columns.size(), pageRows);
        for (size_t column = 0; column < m_columns.size(); ++column)
            m_columns[column].push_back(std::move(pages[column]));
        m_capacity += pageRows;
    }
}

void CellColumns::clear()
{
    const bool shared = std::any_of(m_columns.begin(), m_columns.end(), [](const Column& column) {
        return std::any_of(column.begin(), column.end(),
                           [](const std::shared_ptr<Page>& page) { return page.use_count() > 1; });
    });
    if (!shared)
        return; // filling a fresh page costs the system more than clearing a used one
    for (Column& column : m_columns)
        column.clear();
    m_capacity = 0;
}

TextPool::Page::Page(qsizetype size)
    : capacity(size), memory(static_cast<size_t>(size) * sizeof(char16_t)),
      chars(static_cast<char16_t*>(memory.data()))
{}

TextPool::Page::Page(const Page& other, qsizetype size) : Page(size)
{
    std::copy_n(other.chars, other.capacity, chars);
}

void TextPool::dropLast()
{
    m_end = m_lastOffset;
    if (m_lastSlot != noSlot && m_recent[m_lastSlot].offset == m_lastOffset)
        m_recent[m_lastSlot] = Recent{};
    m_lastShared = true; // the text before it may be shared: it is never taken back
}

quint64 TextPool::appendToNewRoom(QStringView text)
{
    size_t index = m_end >> pageShift;
    qsizetype start = static_cast<qsizetype>(m_end & (pageChars - 1));
    if (start + text.size() > pageChars) {
        ++index; // a text never spans two pages
        start = 0;
    }
    if (index == m_pages.size()) {
        // Only a first page is made small; every later one is a whole page from the start.
        m_pages.push_back(std::make_shared<Page>(
            index == 0 ? grownCapacity<qsizetype>(0, text.size(), pageChars) : pageChars));
    } else if (start + text.size() > m_pages[index]->capacity) {
        const Page& full = *m_pages[index];
        m_pages[index] =
            std::make_shared<Page>(full, grownCapacity(full.capacity, start + text.size(), pageChars));
    }
    Page& page = writablePage(index);
    std::copy_n(text.utf16(), text.size(), page.chars + start);
    const quint64 offset = (quint64{index} << pageShift) + static_cast<quint64>(start);
    m_end = offset + static_cast<quint64>(text.size());
    return offset;
}

void TextPool::clear()
{
    m_end = 0;
    m_recent.clear();
    m_lastShared = true;
    const bool shared = std::any_of(m_pages.begin(), m_pages.end(),
                                    [](const std::shared_ptr<Page>& page) { return page.use_count() > 1; });
    if (shared)
        m_pages.clear(); // the other tables keep the texts they share
}

quint64 TextPool::adopt(TextPool& other)
{
    const quint64 base = adoptionBase();
    if (other.m_end > 0) {
        const size_t pages = static_cast<size_t>((other.m_end - 1) >> pageShift) + 1;
        m_pages.resize(static_cast<size_t>(base >> pageShift));
        std::move(other.m_pages.begin(), other.m_pages.begin() + static_cast<std::ptrdiff_t>(pages),
                  std::back_inserter(m_pages));
        m_end = base + other.m_end;
        m_lastOffset = std::numeric_limits<quint64>::max();
        m_lastSlot = noSlot;
        m_lastShared = true;
    }
    other.m_pages.clear();
    other.clear();
    return base;
}

TextPool::Page& TextPool::writablePage(size_t index)
{
    std::shared_ptr<Page>& shared = m_pages[index];
    if (shared.use_count() > 1)
        shared = std::make_shared<Page>(*shared, shared->capacity);
    return *shared;
}

} // namespace platform
