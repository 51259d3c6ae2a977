#pragma once

#include <QDialog>

class QImage;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace platform {

class WebUpdate;

// The dialog that leads the user through a web update: it begins the check as soon as it shows, lists the
// files of an update, downloads them with a progress bar when the user asks for it, and installs them.
// Every failure, a failed signature or checksum among them, is shown in the dialog.
class WebUpdateWizard : public QDialog
{
    Q_OBJECT

public:
    explicit WebUpdateWizard(WebUpdate& update, QWidget* parent = nullptr);
    ~WebUpdateWizard() override;

    // Shows the product's picture at the dialog's top left corner, stretched to size.
    void SetBillBoard(const QImage& picture, const QSize& size);
    // Shows the dialog modally, centred on the screen; returns when it has closed.
    void Execute();
    // Closes the dialog; while a download runs, cancels it first.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void check();
    void downloadAndInstall();
    bool showProgress(const QString& name, qint64 received, qint64 total);
    void setBusy(bool busy);
    void showFailure();

    WebUpdate& m_update;
    QLabel* m_billBoard = nullptr;
    QLabel* m_status = nullptr;
    QListWidget* m_files = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    bool m_started = false;
    bool m_busy = false;
    bool m_cancelled = false;
};

} // namespace platform
