// The playback window on a computer without any sound output: no PulseAudio server answers this process.
#include "admin/audio_form.h"
#include "admin_test_support.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(AudioWithoutDevice, CreationFailsSayingThatNoAudioDeviceCouldBeOpened)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    qputenv("PULSE_SERVER",
            QFile::encodeName(QStringLiteral("unix:") + folder.filePath(QStringLiteral("none"))));
    admin_test::EnsureApplication();

    // One second of silence, a recording the player could open if there were a device.
    const QString path = folder.filePath(QStringLiteral("4711.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    constexpr qint32 Samples = 8000;
    out.writeRawData("RIFF", 4);
    out << qint32(36 + Samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << qint32(16) << qint16(1) << qint16(1) << qint32(8000) << qint32(16000) << qint16(2) << qint16(16);
    out.writeRawData("data", 4);
    out << qint32(Samples * 2);
    out.writeRawData(QByteArray(Samples * 2, '\0').constData(), Samples * 2);
    file.close();

    QWidget owner;
    try {
        TTab_Audio_Form::Create(&owner, path);
        ADD_FAILURE() << "the window was created without a sound output";
    } catch (const AudioOpenError& error) {
        EXPECT_STREQ(error.what(), "No audio device could be opened.");
    }
    EXPECT_TRUE(owner.findChildren<TTab_Audio_Form*>().isEmpty());
    EXPECT_TRUE(QFile::exists(path)) << "the recording stays in the cache";
}

} // namespace
