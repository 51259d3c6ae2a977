#include "admin/audio_form.h"

#include "admin/playback_rules.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int TimerInterval = 450;
constexpr int TickEvery = 5000;
// How long the player may take to open a recording before creation gives up.
constexpr int OpenTimeout = 15000;

QToolButton* MediaButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    return button;
}

bool Opened(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
}

} // namespace

TTab_Audio_Form* TTab_Audio_Form::Create(QWidget* AOwner, const QString& aFileName)
{
    auto* form = new TTab_Audio_Form(AOwner, aFileName);
    try {
        form->WaitUntilOpened();
    } catch (...) {
        delete form;
        throw;
    }
    form->TrackBar->setTickInterval(TickEvery);
    form->TrackBar->setMaximum(static_cast<int>(form->MediaPlayer->duration()));
    form->Timer1->start();
    return form;
}

TTab_Audio_Form::TTab_Audio_Form(QWidget* AOwner, const QString& aFileName)
    : QWidget(AOwner, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      FFileName(aFileName)
{
    setAttribute(Qt::WA_DeleteOnClose);
    BuildWindow();
    MediaPlayer = new QMediaPlayer(this);
    FAudioOutput = new QAudioOutput(this);
    MediaPlayer->setAudioOutput(FAudioOutput);
    MediaPlayer->setSource(QUrl::fromLocalFile(aFileName));
}

void TTab_Audio_Form::BuildWindow()
{
    setWindowTitle(QStringLiteral("Recorded conversation"));
    setFixedSize(437, 367);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    auto* Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(10, 10, 10, 10);
    Memo = new QPlainTextEdit(Panel2);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setFrameShadow(QFrame::Sunken);
    // The text box is drawn in the face colour of buttons and panels, not in the white of edit boxes.
    QPalette face = Memo->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    Memo->setPalette(face);
    Memo->setTabStopDistance(Memo->fontMetrics().horizontalAdvance(u' ') * 8);
    panel2Layout->addWidget(Memo);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(Panel2, 1);
    windowLayout->addWidget(BuildControls());

    Timer1 = new QTimer(this);
    Timer1->setInterval(TimerInterval);
    connect(Timer1, &QTimer::timeout, this, &TTab_Audio_Form::Timer1Timer);
}

QWidget* TTab_Audio_Form::BuildControls()
{
    auto* Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(85);

    auto* buttons = new QWidget(Panel1);
    buttons->setObjectName(QStringLiteral("MediaPlayer"));
    buttons->setGeometry(8, 6, 85, 30);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(0);
    FPlayButton = MediaButton(buttons, QStringLiteral("PlayButton"), QStyle::SP_MediaPlay);
    FPauseButton = MediaButton(buttons, QStringLiteral("PauseButton"), QStyle::SP_MediaPause);
    FStopButton = MediaButton(buttons, QStringLiteral("StopButton"), QStyle::SP_MediaStop);
    for (QToolButton* button : {FPlayButton, FPauseButton, FStopButton})
        buttonLayout->addWidget(button);
    connect(FPlayButton, &QToolButton::clicked, this, [this] { MediaPlayer->play(); });
    connect(FPauseButton, &QToolButton::clicked, this, &TTab_Audio_Form::PauseButtonClick);
    connect(FStopButton, &QToolButton::clicked, this, [this] { MediaPlayer->stop(); });

    TrackBar = new QSlider(Qt::Horizontal, Panel1);
    TrackBar->setObjectName(QStringLiteral("TrackBar"));
    TrackBar->setGeometry(104, 6, 322, 31);
    TrackBar->setMinimum(0);
    TrackBar->setMaximum(0);
    TrackBar->setTickPosition(QSlider::TicksBelow);
    TrackBar->installEventFilter(this);
    AttachChangeHandler();

    Label1 = new QLabel(QStringLiteral("0.00 sec."), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(116, 48);
    Label1->setMinimumWidth(200);
    return Panel1;
}

// The player opens its file in the background; creation waits for the outcome so that a recording the
// player cannot open fails here, before any window is shown.
void TTab_Audio_Form::WaitUntilOpened()
{
    QEventLoop loop;
    QString failure;
    bool settled = false;
    const auto settle = [&] {
        if (MediaPlayer->error() != QMediaPlayer::NoError)
            failure = MediaPlayer->errorString();
        else if (MediaPlayer->mediaStatus() == QMediaPlayer::InvalidMedia)
            failure = QStringLiteral("The file is no playable recording.");
        else if (!Opened(MediaPlayer->mediaStatus()))
            return;
        settled = true;
        loop.quit();
    };
    connect(MediaPlayer, &QMediaPlayer::mediaStatusChanged, &loop, settle);
    connect(MediaPlayer, &QMediaPlayer::errorOccurred, &loop, settle);
    QTimer::singleShot(OpenTimeout, &loop, [&] {
        failure = QStringLiteral("The player did not open the file in time.");
        settled = true;
        loop.quit();
    });
    settle();
    if (!settled)
        loop.exec();
    if (!failure.isEmpty())
        throw AudioOpenError(failure.toStdString());
}

void TTab_Audio_Form::SetCallText(const QStringList& lines)
{
    Memo->setPlainText(lines.join(u'\n'));
}

void TTab_Audio_Form::ShowCentred()
{
    if (QWidget* owner = parentWidget()) {
        QRect bounds = frameGeometry();
        bounds.moveCenter(owner->frameGeometry().center());
        move(bounds.topLeft());
    }
    show();
}

void TTab_Audio_Form::closeEvent(QCloseEvent* event)
{
    Timer1->stop();
    MediaPlayer->stop();
    MediaPlayer->setSource(QUrl());
    QFile::remove(FFileName);
    event->accept();
}

void TTab_Audio_Form::AttachChangeHandler()
{
    if (!FChangeHandler)
        FChangeHandler =
            connect(TrackBar, &QSlider::valueChanged, this, &TTab_Audio_Form::TrackBarPropertiesChange);
}

void TTab_Audio_Form::DetachChangeHandler()
{
    disconnect(FChangeHandler);
    FChangeHandler = {};
}

void TTab_Audio_Form::Timer1Timer()
{
    DetachChangeHandler();
    TrackBar->setValue(static_cast<int>(MediaPlayer->position()));
    AttachChangeHandler();
    Label1->setText(PositionCaption(MediaPlayer->position()));
}

// The slider's own mouse handling is replaced: a press seeks to the position under the mouse, a drag
// only moves the slider and the label, the release plays from there.
bool TTab_Audio_Form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != TrackBar)
        return QWidget::eventFilter(watched, event);
    const auto x = [event] { return static_cast<int>(static_cast<QMouseEvent*>(event)->position().x()); };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        TrackBarMouseDown(x());
        return true;
    case QEvent::MouseMove:
        TrackBarMouseMove(x());
        return true;
    case QEvent::MouseButtonRelease:
        TrackBarMouseUp(x());
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TTab_Audio_Form::TrackBarMouseDown(int x)
{
    Timer1->stop();
    DetachChangeHandler();
    TrackBar->setValue(SeekPosition(x, TrackBar->width(), TrackBar->maximum()));
    MediaPlayer->stop();
    MediaPlayer->setPosition(TrackBar->value());
}

void TTab_Audio_Form::TrackBarMouseMove(int x)
{
    if (!SeekDragActive())
        return;
    TrackBar->setValue(SeekPosition(x, TrackBar->width(), TrackBar->maximum()));
    Label1->setText(PositionCaption(TrackBar->value()));
}

void TTab_Audio_Form::TrackBarMouseUp(int x)
{
    TrackBar->setValue(SeekPosition(x, TrackBar->width(), TrackBar->maximum()));
    AttachChangeHandler();
    MediaPlayer->setPosition(TrackBar->value());
    MediaPlayer->play();
    Timer1->start();
}

void TTab_Audio_Form::TrackBarPropertiesChange()
{
    Timer1->stop();
    MediaPlayer->stop();
    MediaPlayer->setPosition(TrackBar->value());
    MediaPlayer->play();
    Timer1->start();
}

void TTab_Audio_Form::PauseButtonClick()
{
    if (MediaPlayer->playbackState() == QMediaPlayer::PausedState)
        MediaPlayer->play();
    else
        MediaPlayer->pause();
}
