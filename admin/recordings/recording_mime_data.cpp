#include "admin/recordings/recording_mime_data.h"

#include "admin/recordings/drag_name.h"
#include "admin/recordings/recording_actions.h"
#include "admin/recordings/recording_cache.h"

#include <QDrag>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

const QString UriListType = QStringLiteral("text/uri-list");

} // namespace

RecordingMimeData::RecordingMimeData(QString callId, QString placeholderPath, FetchRecording fetch,
                                     std::function<void()> beep)
    : m_callId(std::move(callId)), m_placeholderPath(std::move(placeholderPath)), m_fetch(std::move(fetch)),
      m_beep(std::move(beep))
{}

RecordingMimeData::~RecordingMimeData()
{
    if (!Dropped())
        QFile::remove(m_placeholderPath);
}

QStringList RecordingMimeData::formats() const
{
    return {UriListType};
}

QVariant RecordingMimeData::retrieveData(const QString& mimeType, QMetaType /*type*/) const
{
    if (mimeType != UriListType)
        return {};
    if (!m_dropped)
        m_dropped = Drop();
    if (!*m_dropped)
        return {};
    return QVariantList{QUrl::fromLocalFile(m_placeholderPath)};
}

bool RecordingMimeData::Drop() const
{
    QFile::remove(m_placeholderPath);
    const QString recording = m_fetch(m_callId);
    if (recording.isEmpty())
        return false;
    if (QFile::rename(recording, m_placeholderPath))
        return true;
    m_beep();
    return false;
}

bool WaitForRecording(PendingRecordings& pending, const QString& callId, int passes,
                      std::chrono::milliseconds pause)
{
    for (int pass = 0; pass < passes; ++pass) {
        if (!pending.IsPending(callId))
            return true;
        QEventLoop loop;
        QTimer::singleShot(pause, &loop, &QEventLoop::quit);
        loop.exec();
    }
    pending.Cancel(callId);
    return false;
}

void RunRecordingDrag(QWidget* source, const RecordingCache& cache, const QString& callId,
                      const std::optional<DragCall>& call, RecordingMimeData::FetchRecording fetch,
                      std::function<void()> beep)
{
    const QString placeholder = cache.Folder() + u'/' + DragFileName(call, callId);
    RecordingCache::EnsureFileExists(placeholder);
    // Qt deletes the drag itself: on X11 only when the target in another process has finished the drop,
    // which asks for the data after exec() has returned.
    auto* drag = new QDrag(source);
    drag->setMimeData(new RecordingMimeData(callId, placeholder, std::move(fetch), std::move(beep)));
    drag->exec(Qt::MoveAction);
}
