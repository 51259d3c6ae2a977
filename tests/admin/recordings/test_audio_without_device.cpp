// The playback window on a computer without any sound output: no PulseAudio server answers this process.
#include "admin/recordings/audio_form.h"
#include "admin_test_support.h"
#include "audio_test_support.h"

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

    // A recording the player could open if there were a sound output.
    const QString path = folder.filePath(QStringLiteral("4711.wav"));
    ASSERT_TRUE(admin_test::WriteToneWav(path, 1000));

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
