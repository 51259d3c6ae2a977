#pragma once

#include <QString>

// The messages the queue server sends, and the "<PLAYWAV>" and "<CONNECTIONLOST>" the program queues for
// itself, in the order the dispatcher tests them.
enum class MessageTag
{
    Hello,
    Proxy,
    NoLoginAllowed,
    NoAccess,
    FileNotFound,
    Stop,
    Message,
    CallFlow,
    MemberDetails,
    CdrAccess,
    Data,
    Done,
    Quit,
    Records,
    Users,
    Groups,
    DbCap,
    PlayWav,
    InclQueues,
    InclRec,
    InclCallTypes,
    CallTypes,
    ConnectionLost,
    Unknown
};

struct TaggedMessage
{
    MessageTag tag = MessageTag::Unknown;
    QString payload; // the text behind the tag, untrimmed
};

// Finds the first tag the message begins with (case-sensitive); Unknown when none does.
TaggedMessage SplitTaggedMessage(const QString& message);

// A message from the network that the program only ever queues for itself.
bool IsLocalOnlyMessage(const QString& message);
