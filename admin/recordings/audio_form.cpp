#include "admin/recordings/audio_form.h"

#include "admin/recordings/playback_rules.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

constexpr int TimerInterval = 450;
constexpr int TickEvery = 5000;
// How long the player may take to open a recording before creation gives up.
constexpr int OpenTimeout = 15000;

enum class MediaGlyph
{
    Play,
    Pause,
    Stop
};

// The pictures of the player's buttons: Play and Stop in colour, as media players draw them, Pause plain.
QIcon MediaIcon(MediaGlyph glyph, const QColor& plain)
{
    constexpr int Size = 16;
    QPixmap picture(Size, Size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    switch (glyph) {
    case MediaGlyph::Play:
        painter.setBrush(QColor(0, 150, 0));
        painter.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(13, 8), QPointF(4, 14)}));
        break;
    case MediaGlyph::Pause:
        painter.setBrush(plain);
        painter.drawRect(QRectF(4, 3, 3, 10));
        painter.drawRect(QRectF(9, 3, 3, 10));
        break;
    case MediaGlyph::Stop:
        painter.setBrush(QColor(200, 0, 0));
        painter.drawRect(QRectF(3, 3, 10, 10));
        break;
    }
    return QIcon(picture);
}

QToolButton* MediaButton(QWidget* parent, const QString& name, MediaGlyph glyph)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(MediaIcon(glyph, parent->palette().color(QPalette::ButtonText)));
    return button;
}

// The tab stops that put the values of the call's lines in one column. A line is a caption, one tab after
// a long caption or two after a short one, and the value: the first stop lies between the widest short
// caption and the narrowest long one, the second past the widest caption.
QList<QTextOption::Tab> ValueColumnTabs(const QStringList& lines, const QFontMetricsF& metrics)
{
    qreal widestShort = 0;
    qreal narrowestLong = std::numeric_limits<qreal>::max();
    qreal widest = 0;
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        const qreal width = metrics.horizontalAdvance(line.left(tab));
        widest = std::max(widest, width);
        if (line.mid(tab).startsWith(QStringLiteral("\t\t")))
            widestShort = std::max(widestShort, width);
        else
            narrowestLong = std::min(narrowestLong, width);
    }
    const qreal gap = metrics.horizontalAdvance(QStringLiteral("  "));
    const qreal first = narrowestLong > widestShort + 1 ? (widestShort + narrowestLong) / 2 : widestShort + 1;
    return {QTextOption::Tab(first, QTextOption::LeftTab),
            QTextOption::Tab(widest + gap, QTextOption::LeftTab)};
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
        // Without a sound output the player would run silently and its position would not move.
        if (form->FAudioOutput->device().isNull())
            throw AudioOpenError("No audio device could be opened.");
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
    FPlayButton = MediaButton(buttons, QStringLiteral("PlayButton"), MediaGlyph::Play);
    FPauseButton = MediaButton(buttons, QStringLiteral("PauseButton"), MediaGlyph::Pause);
    FStopButton = MediaButton(buttons, QStringLiteral("StopButton"), MediaGlyph::Stop);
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
    QTextOption layout = Memo->document()->defaultTextOption();
    layout.setTabs(ValueColumnTabs(lines, QFontMetricsF(Memo->font())));
    Memo->document()->setDefaultTextOption(layout);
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
