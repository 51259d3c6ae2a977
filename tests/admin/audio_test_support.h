#pragma once

#include "admin/recordings/playback_rules.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace admin_test {

// A call with every detail the playback window shows filled in.
PlaybackCall FullPlaybackCall();

// Writes a recording as the queue server stores them: 8 kHz, 16-bit mono PCM in a WAV file, here a 440 Hz
// tone; false when the file cannot be written.
bool WriteToneWav(const QString& path, int milliseconds);

// A PulseAudio daemon of the test's own with a null sink, reached through a socket in a temporary folder;
// it serves this process alone (PULSE_SERVER points there once it runs) and ends with the test program.
class PulseAudioDaemon
{
public:
    PulseAudioDaemon() = default;
    PulseAudioDaemon(const PulseAudioDaemon&) = delete;
    PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;
    ~PulseAudioDaemon();

    // False with the reason in failure when the daemon does not come up.
    bool Start(QString& failure);

private:
    QTemporaryDir folder;
    QProcess daemon;
};

} // namespace admin_test
