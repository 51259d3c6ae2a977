#pragma once

#include "update_tool/desktop_tool_environment.h"
#include "update_tool/update_run.h"

#include <QWidget>

class CopyFilesAnimation;

// The update tool's one window: borderless, on top of all others, showing the copy-files animation while
// the run goes on behind it.
class TUpdateProgressForm : public QWidget
{
    Q_OBJECT

public:
    TUpdateProgressForm();

    // Runs the start of the update run with the program's arguments.
    void FormCreate(const QStringList& arguments);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CopyFilesAnimation* Animate1;
    DesktopToolEnvironment m_environment;
    UpdateRun m_run;
};
