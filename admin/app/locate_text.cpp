#include "admin/app/locate_text.h"

#include "admin/app/admin_log.h"
#include "admin/app/text_trim.h"
#include "platform/mem_table.h"

namespace {

// Only the letters a to z change case, so accented letters never match their other case.
QString PrepareForLocate(const QString& text)
{
    QString prepared = TrimControls(text);
    for (QChar& c : prepared) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return prepared;
}

} // namespace

bool LocateText(platform::MemTable& Table, const QString& FieldName, const QString& Value, AdminLog& log)
{
    try {
        if (!Table.isOpen())
            throw platform::MemTableError("Cannot perform this operation on a closed dataset");
        const int field = Table.fieldNumber(FieldName);
        const QString wanted = PrepareForLocate(Value);
        for (int row = 0; row < Table.rowCount(); ++row) {
            if (PrepareForLocate(Table.text(row, field)) == wanted) {
                Table.setCurrentRow(row);
                return true;
            }
        }
        Table.setCurrentRow(Table.rowCount());
        return false;
    } catch (const std::exception& error) {
        log.WriteLog(AdminLog::LevelError,
                     QStringLiteral("Error in Seek : ") + QString::fromUtf8(error.what()));
        return false;
    }
}
