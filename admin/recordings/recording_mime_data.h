#pragma once

#include <QMimeData>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class PendingRecordings;
class QWidget;
class RecordingCache;
struct DragCall;

// The data of a recording dragged to the file manager: "text/uri-list" with the placeholder file that
// carries the call's descriptive name. The recording is not fetched when the drag begins but when the
// drop asks for the data: then the placeholder is deleted, the recording fetched into the cache and moved
// onto the placeholder's path, which the target takes over. A target in another process asks only after
// the drag has ended for the source, so the placeholder lives as long as this data: it is deleted with it
// when no drop asked for the data.
class RecordingMimeData : public QMimeData
{
    Q_OBJECT

public:
    // Brings the call's recording into the cache and returns its cache path; empty when it did not come.
    using FetchRecording = std::function<QString(const QString& callId)>;

    RecordingMimeData(QString callId, QString placeholderPath, FetchRecording fetch,
                      std::function<void()> beep);
    ~RecordingMimeData() override;

    QStringList formats() const override;

    // Whether the drop has been handled (asked for the data), whatever its outcome.
    bool Dropped() const { return m_dropped.has_value(); }
    const QString& PlaceholderPath() const { return m_placeholderPath; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    bool Drop() const;

    QString m_callId;
    QString m_placeholderPath;
    FetchRecording m_fetch;
    std::function<void()> m_beep;
    // Set by the first request for the data: whether the recording stands at the placeholder's path. A
    // target asking again gets the same answer without a second fetch.
    mutable std::optional<bool> m_dropped;
};

// The drop's wait for a requested recording: up to `passes` pauses, each serving the pending events (the
// message queue hands "<PLAYWAV>" over through them), until the request no longer waits. A request still
// waiting at the end is given up, so a late recording stays in the cache untouched. True when it came.
bool WaitForRecording(PendingRecordings& pending, const QString& callId, int passes = 51,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(100));

// Drags a call's recording from source: creates the placeholder in the cache folder and runs the drag
// with "move" as the only action. The drag is left to Qt, which keeps it until the drop target has taken
// its data (or given up); the placeholder goes with it when no drop asked for the data. call is the
// call's row when it was found in the CDR table.
void RunRecordingDrag(QWidget* source, const RecordingCache& cache, const QString& callId,
                      const std::optional<DragCall>& call, RecordingMimeData::FetchRecording fetch,
                      std::function<void()> beep);
