#include "platform/web_update_wizard.h"

#include "platform/web_update.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace platform {

WebUpdateWizard::WebUpdateWizard(WebUpdate& update, QWidget* parent) : QDialog(parent), m_update(update)
{
    m_status = new QLabel(QStringLiteral("Checking for updates..."), this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    // It shows names and errors from the update site: text, never markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_files = new QListWidget(this);
    m_files->setObjectName(QStringLiteral("fileList"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_downloadButton = new QPushButton(QStringLiteral("Get update"), this);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_downloadButton->setEnabled(false);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_downloadButton);
    buttons->addWidget(m_closeButton);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(style()->pixelMetric(QStyle::PM_LayoutLeftMargin),
                                style()->pixelMetric(QStyle::PM_LayoutTopMargin),
                                style()->pixelMetric(QStyle::PM_LayoutRightMargin),
                                style()->pixelMetric(QStyle::PM_LayoutBottomMargin));
    content->addWidget(m_status);
    content->addWidget(m_files);
    content->addWidget(m_progress);
    content->addLayout(buttons);
    // The picture, when there is one, sits in the very corner of the window, outside the margins.
    m_billBoard = new QLabel(this);
    m_billBoard->setObjectName(QStringLiteral("billBoard"));
    m_billBoard->setScaledContents(true);
    m_billBoard->hide();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_billBoard, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(content, 1);
    resize(440, 300);

    connect(m_downloadButton, &QPushButton::clicked, this, &WebUpdateWizard::downloadAndInstall);
    connect(m_closeButton, &QPushButton::clicked, this, &WebUpdateWizard::reject);
    m_update.OnProgress = [this](const QString& name, qint64 received, qint64 total) {
        return showProgress(name, received, total);
    };
}

WebUpdateWizard::~WebUpdateWizard()
{
    m_update.OnProgress = nullptr;
}

void WebUpdateWizard::SetBillBoard(const QImage& picture, const QSize& size)
{
    m_billBoard->setPixmap(QPixmap::fromImage(picture));
    m_billBoard->setFixedSize(size);
    m_billBoard->show();
    resize(440 + size.width(), std::max(300, size.height()));
}

void WebUpdateWizard::Execute()
{
    // Centred on the screen, not on an owner that may still be hidden before the sign-in.
    if (const QScreen* target = screen()) {
        QRect bounds(QPoint(), size());
        bounds.moveCenter(target->availableGeometry().center());
        setGeometry(bounds); // the window's inside: its frame then lies evenly around it
    }
    exec();
}

void WebUpdateWizard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        QTimer::singleShot(0, this, &WebUpdateWizard::check);
    }
}

void WebUpdateWizard::reject()
{
    // A download in progress is cancelled first; the dialog closes once it has stopped.
    if (m_busy)
        m_cancelled = true;
    else
        QDialog::reject();
}

void WebUpdateWizard::check()
{
    m_update.StartConnection();
    if (!m_update.GetControlFile() || !m_update.GetFileDetails()) {
        showFailure();
        return;
    }
    const std::vector<UpdateFileEntry> due = m_update.DueFiles();
    if (due.empty()) {
        m_status->setText(QStringLiteral("No update is available: the program is up to date."));
        return;
    }
    for (const UpdateFileEntry& entry : due)
        m_files->addItem(entry.name + QStringLiteral("  ") + entry.newVersion);
    m_status->setText(
        QStringLiteral("An update is available. Press \"Get update\" to download and install it."));
    m_downloadButton->setEnabled(true);
}

void WebUpdateWizard::downloadAndInstall()
{
    m_downloadButton->setEnabled(false);
    m_status->setText(QStringLiteral("Downloading the update..."));
    const std::vector<UpdateFileEntry> due = m_update.DueFiles();
    const bool restarts = std::any_of(due.begin(), due.end(), [](const auto& entry) { return entry.isSelf; });
    setBusy(true);
    const bool downloaded = m_update.DownloadUpdate();
    setBusy(false);
    if (!downloaded) {
        showFailure();
        return;
    }
    if (!m_update.InstallUpdate()) {
        showFailure();
        return;
    }
    if (restarts) {
        accept();
        return;
    }
    m_status->setText(QStringLiteral("The update has been installed."));
}

bool WebUpdateWizard::showProgress(const QString& name, qint64 received, qint64 total)
{
    m_status->setText(QStringLiteral("Downloading %1...").arg(name));
    m_progress->setValue(total > 0 ? static_cast<int>(std::min<qint64>(100, received * 100 / total)) : 0);
    QCoreApplication::processEvents();
    return !m_cancelled;
}

void WebUpdateWizard::setBusy(bool busy)
{
    m_busy = busy;
    m_cancelled = false;
    m_closeButton->setText(busy ? QStringLiteral("Cancel") : QStringLiteral("Close"));
}

void WebUpdateWizard::showFailure()
{
    m_status->setText(m_update.LastError());
}

} // namespace platform
