#pragma once

#include <QMediaPlayer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <stdexcept>

class QAudioOutput;
class QLabel;
class QPlainTextEdit;
class QSlider;
class QTimer;
class QToolButton;

// The player cannot open the recording; what() holds the player's error text.
class AudioOpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The playback window of one recorded conversation: the call's details as text, Play, Pause and Stop,
// and a slider that follows the play position and seeks with the mouse or the keyboard. The window owns
// its recording: closing it deletes the file from the cache and frees the window.
class TTab_Audio_Form : public QWidget
{
    Q_OBJECT

public:
    // Creates the window for aFileName with AOwner as owner and opens the file in the player; the window
    // is not shown and does not play yet. Throws AudioOpenError when the player cannot open the file.
    static TTab_Audio_Form* Create(QWidget* AOwner, const QString& aFileName);

    // Writes the call's details, one line each.
    void SetCallText(const QStringList& lines);
    // Shows the window centred on its owner.
    void ShowCentred();

    const QString& FileName() const { return FFileName; }
    QMediaPlayer& Player() { return *MediaPlayer; }
    QSlider* Slider() const { return TrackBar; }
    QLabel* PositionLabel() const { return Label1; }
    QPlainTextEdit* CallText() const { return Memo; }
    QTimer* PositionTimer() const { return Timer1; }
    QToolButton* PlayButton() const { return FPlayButton; }
    QToolButton* PauseButton() const { return FPauseButton; }
    QToolButton* StopButton() const { return FStopButton; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TTab_Audio_Form(QWidget* AOwner, const QString& aFileName);

    void BuildWindow();
    QWidget* BuildControls();
    void WaitUntilOpened();

    void Timer1Timer();
    void TrackBarMouseDown(int x);
    void TrackBarMouseMove(int x);
    void TrackBarMouseUp(int x);
    void TrackBarPropertiesChange();
    void PauseButtonClick();

    // The slider's change handler; detached while the timer moves the slider and during a seek drag.
    void AttachChangeHandler();
    void DetachChangeHandler();
    bool SeekDragActive() const { return !FChangeHandler; }

    QString FFileName;
    QMediaPlayer* MediaPlayer = nullptr;
    QAudioOutput* FAudioOutput = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QSlider* TrackBar = nullptr;
    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;
    QToolButton* FPlayButton = nullptr;
    QToolButton* FPauseButton = nullptr;
    QToolButton* FStopButton = nullptr;
    QMetaObject::Connection FChangeHandler;
};
