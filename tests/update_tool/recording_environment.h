#pragma once

#include "update_tool/tool_environment.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

// The desktop of the update tool as tests see it: pauses, messages, captions, program starts and the end
// are recorded, not carried out. Window messages are handled for real.
class RecordingEnvironment final : public ToolEnvironment
{
public:
    void processEvents() override { QCoreApplication::processEvents(); }
    void pause(std::chrono::milliseconds duration) override { pauses << duration.count(); }
    void showMessage(const QString& text) override { messages << text; }
    void setCaption(const QString& text) override { caption = text; }
    void startProgram(const QString& program, const QStringList& arguments) override
    {
        started << (QStringList{program} + arguments);
    }
    void quit() override { ++quitCount; }

    QList<qint64> pauses;
    QStringList messages;
    QString caption;
    QList<QStringList> started;
    int quitCount = 0;
};
