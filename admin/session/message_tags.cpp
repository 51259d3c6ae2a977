#include "admin/session/message_tags.h"

#include <array>
#include <utility>

namespace {

// No tag is the beginning of another, so the first match decides.
constexpr std::array<std::pair<MessageTag, const char*>, 23> Tags{{
    {MessageTag::Hello, "HELLO"},
    {MessageTag::Proxy, "<PROXY>"},
    {MessageTag::NoLoginAllowed, "<NOLOGINALLOWED>"},
    {MessageTag::NoAccess, "<NOACCESS>"},
    {MessageTag::FileNotFound, "<FILENOTFOUND>"},
    {MessageTag::Stop, "<STOP>"},
    {MessageTag::Message, "<MESSAGE>"},
    {MessageTag::CallFlow, "<CALLFLOW>"},
    {MessageTag::MemberDetails, "<MEMBERDETAILS>"},
    {MessageTag::CdrAccess, "<CDRACCESS>"},
    {MessageTag::Data, "<DATA>"},
    {MessageTag::Done, "<DONE>"},
    {MessageTag::Quit, "<QUIT>"},
    {MessageTag::Records, "<RECORDS>"},
    {MessageTag::Users, "<USERS>"},
    {MessageTag::Groups, "<GROUPS>"},
    {MessageTag::DbCap, "<DBCAP>"},
    {MessageTag::PlayWav, "<PLAYWAV>"},
    {MessageTag::InclQueues, "<INCLQUEUES>"},
    {MessageTag::InclRec, "<INCLREC>"},
    {MessageTag::InclCallTypes, "<INCLCALLTYPES>"},
    {MessageTag::CallTypes, "<CALLTYPES>"},
    // Queued behind the messages that came before the connection was lost.
    {MessageTag::ConnectionLost, "<CONNECTIONLOST>"},
}};

} // namespace

TaggedMessage SplitTaggedMessage(const QString& message)
{
    for (const auto& [tag, text] : Tags) {
        const QLatin1StringView tagText(text);
        if (message.startsWith(tagText))
            return {tag, message.mid(tagText.size())};
    }
    return {MessageTag::Unknown, message};
}

bool IsLocalOnlyMessage(const QString& message)
{
    return message.startsWith(QLatin1StringView("<PLAYWAV>")) ||
           message.startsWith(QLatin1StringView("<CONNECTIONLOST>"));
}
