#pragma once

#include "update_tool/tool_environment.h"

class QWidget;

// The real desktop: Qt's event loop, message boxes and detached program starts.
class DesktopToolEnvironment final : public ToolEnvironment
{
public:
    explicit DesktopToolEnvironment(QWidget* window);

    void processEvents() override;
    void pause(std::chrono::milliseconds duration) override;
    void showMessage(const QString& text) override;
    void setCaption(const QString& caption) override;
    void startProgram(const QString& program, const QStringList& arguments) override;
    void quit() override;

private:
    QWidget* m_window;
};
