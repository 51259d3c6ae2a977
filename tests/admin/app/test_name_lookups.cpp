#include "admin/app/admin_log.h"
#include "admin/app/name_lookups.h"
#include "platform/mem_table.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

using platform::MemFieldType;
using platform::MemTable;

namespace {

using Row = std::pair<const char*, const char*>;

// A lookup table as the dispatcher fills it: a key field and a name field, rows in the given order.
void Fill(MemTable& table, const char* keyField, const char* nameField, std::initializer_list<Row> rows)
{
    table.addField(QString::fromLatin1(keyField), MemFieldType::String, 20);
    table.addField(QString::fromLatin1(nameField), MemFieldType::String, 50);
    table.open();
    for (const Row& row : rows) {
        const int at = table.append();
        table.setText(at, 0, QString::fromUtf8(row.first));
        table.setText(at, 1, QString::fromUtf8(row.second));
        table.post();
    }
}

class NameLookupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFolder.isValid());
        FLog.prepare(LogPath());
        Fill(FUsers, "Extension", "Name",
             {{"200", "Anna Berg"}, {" 201 ", " Bo Lind "}, {"abc", "Lettered"}});
        Fill(FCallTypes, "CallTypeID", "CallType", {{"7", "Inbound"}, {"8", "Outbound"}});
        Fill(FGroups, "Queue", "Name",
             {{"5", "Sales"}, {"6", "Support"}, {"5", "Second sales"}, {"a", "Lower"}});
    }

    QString LogPath() const { return FFolder.filePath(QStringLiteral("Tapeward.log")); }
    QString LogText() const
    {
        QFile file(LogPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    QTemporaryDir FFolder;
    AdminLog FLog;
    MemTable FUsers{QStringLiteral("UsersData")};
    MemTable FCallTypes{QStringLiteral("CallTypes")};
    MemTable FGroups{QStringLiteral("GroupsData")};
};

struct LookupCase
{
    const char* argument;
    const char* expected;
};

class ExtensionToNameTest : public NameLookupsTest, public ::testing::WithParamInterface<LookupCase>
{
};

TEST_P(ExtensionToNameTest, NameOfTheUserElseTheTrimmedExtension)
{
    EXPECT_EQ(ExtensionToName(FUsers, QString::fromUtf8(GetParam().argument), FLog),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtensionToNameTest,
                         ::testing::Values(LookupCase{"200", "Anna Berg"},
                                           // Both sides are trimmed for the comparison; the name is not.
                                           LookupCase{"201", " Bo Lind "}, LookupCase{" 200\t", "Anna Berg"},
                                           LookupCase{"ABC", "Lettered"}, LookupCase{" 999 ", "999"},
                                           LookupCase{"", ""}, LookupCase{"  ", ""}));

class CallTypeToNameTest : public NameLookupsTest, public ::testing::WithParamInterface<LookupCase>
{
};

TEST_P(CallTypeToNameTest, NameOfTheCallTypeElseTheTrimmedIdentifier)
{
    EXPECT_EQ(CallTypeToName(FCallTypes, QString::fromUtf8(GetParam().argument), FLog),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, CallTypeToNameTest,
                         ::testing::Values(LookupCase{"7", "Inbound"}, LookupCase{" 8 ", "Outbound"},
                                           LookupCase{"9 ", "9"}, LookupCase{"", ""}));

class QueueToGroupNameTest : public NameLookupsTest, public ::testing::WithParamInterface<LookupCase>
{
};

TEST_P(QueueToGroupNameTest, ExactMatchFirstWinsElseEmpty)
{
    EXPECT_EQ(QueueToGroupName(FGroups, QString::fromUtf8(GetParam().argument)),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueToGroupNameTest,
                         ::testing::Values(LookupCase{"5", "Sales"}, LookupCase{"6", "Support"},
                                           LookupCase{"a", "Lower"},
                                           // Neither trimmed nor case-blind.
                                           LookupCase{"A", ""}, LookupCase{" 5", ""}, LookupCase{"7", ""},
                                           LookupCase{"", ""}));

class GetAgentNameTest : public NameLookupsTest, public ::testing::WithParamInterface<LookupCase>
{
};

TEST_P(GetAgentNameTest, NameOfTheUserElseUnknown)
{
    EXPECT_EQ(GetAgentName(FUsers, QString::fromUtf8(GetParam().argument), FLog),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetAgentNameTest,
                         ::testing::Values(LookupCase{"200", "Anna Berg"}, LookupCase{"201", " Bo Lind "},
                                           LookupCase{"999", "Unknown"}, LookupCase{"", "Unknown"}));

TEST_F(NameLookupsTest, LookupsLeaveTheTableOnTheMatchOrPastTheEnd)
{
    ExtensionToName(FUsers, QStringLiteral("201"), FLog);
    EXPECT_EQ(FUsers.currentRow(), 1);
    ExtensionToName(FUsers, QStringLiteral("999"), FLog);
    EXPECT_TRUE(FUsers.eof());

    QueueToGroupName(FGroups, QStringLiteral("6"));
    EXPECT_EQ(FGroups.currentRow(), 1);
    QueueToGroupName(FGroups, QStringLiteral("9"));
    EXPECT_TRUE(FGroups.eof());
}

TEST_F(NameLookupsTest, ClosedTablesAreNotSearchedExceptByTheAgentName)
{
    FUsers.close();
    FCallTypes.close();
    EXPECT_EQ(ExtensionToName(FUsers, QStringLiteral(" 200 "), FLog), QStringLiteral("200"));
    EXPECT_EQ(CallTypeToName(FCallTypes, QStringLiteral("7"), FLog), QStringLiteral("7"));
    EXPECT_FALSE(LogText().contains(QStringLiteral("Error in Seek")));

    // The agent name searches anyway; the failed search is logged and counts as not found.
    EXPECT_EQ(GetAgentName(FUsers, QStringLiteral("200"), FLog), QStringLiteral("Unknown"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("\tERROR\tError in Seek : ")));
}

TEST_F(NameLookupsTest, GroupLookupOnANeverFilledTableFails)
{
    MemTable neverFilled(QStringLiteral("GroupsData"));
    EXPECT_THROW(QueueToGroupName(neverFilled, QStringLiteral("5")), platform::MemTableError);
    // An empty queue number gives empty before the table is touched.
    EXPECT_EQ(QueueToGroupName(neverFilled, QString()), QString());
}

} // namespace

TEST_F(NameLookupsTest, CallTypeNamesFollowTheCallTypeTable)
{
    CallTypeNames names;
    const QStringList ids = {QStringLiteral("7"), QStringLiteral(" 8 "), QStringLiteral("9"), QString()};
    for (int round = 0; round < 2; ++round) {
        for (const QString& id : ids)
            EXPECT_EQ(names.Name(FCallTypes, id, FLog), CallTypeToName(FCallTypes, id, FLog))
                << id.toStdString();
    }
    FCallTypes.setText(0, FCallTypes.fieldNumber(u"CallType"), u"Incoming");
    EXPECT_EQ(names.Name(FCallTypes, QStringLiteral("7"), FLog), QStringLiteral("Incoming"));
    FCallTypes.close();
    EXPECT_EQ(names.Name(FCallTypes, QStringLiteral("7"), FLog), QStringLiteral("7"));
}
