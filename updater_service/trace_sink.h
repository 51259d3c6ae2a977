#pragma once

#include <QString>

// Where the service's trace lines go: the trace writer, or whatever a test puts in its place.
class TTraceSink
{
public:
    virtual ~TTraceSink() = default;
    virtual void SimpleTrace(int aErrorLevel, const QString& aMessage, const QString& Code,
                             const QString& aCallerID) = 0;
};
