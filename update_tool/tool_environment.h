#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

// The desktop around the update tool's run: its window, message boxes, program starts and the end of the
// application. The program gives the real desktop; tests give their own.
class ToolEnvironment
{
public:
    virtual ~ToolEnvironment() = default;
    // Lets the application handle its pending window messages.
    virtual void processEvents() = 0;
    // Pauses the user-interface thread; window messages wait meanwhile.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    virtual void showMessage(const QString& text) = 0;
    virtual void setCaption(const QString& caption) = 0;
    // Starts a program with an argument list and does not wait for it; whether it started is not looked at.
    virtual void startProgram(const QString& program, const QStringList& arguments) = 0;
    // Tells the application to end once control is back in its event loop.
    virtual void quit() = 0;
};
