#include "platform/main_thread_invoker.h"
#include "transport/message_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using platform::MainThreadInvoker;
using testing::ElementsAre;

namespace {

constexpr auto generousLimit = 20s;
constexpr auto quickCycle = 1ms;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs the main thread's event loop until the condition holds; false when it never did.
bool serveEventsUntil(const std::function<bool()>& condition)
{
    QTimer wakeUp;
    wakeUp.start(2ms);
    const auto deadline = std::chrono::steady_clock::now() + generousLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Serves events for a stretch of time, for checks that something does not happen.
void serveEventsFor(std::chrono::milliseconds period)
{
    const auto end = std::chrono::steady_clock::now() + period;
    serveEventsUntil([&] { return std::chrono::steady_clock::now() > end; });
}

bool waitWithoutServing(const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + generousLimit;
    while (!flag) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Stands for a main thread that is busy elsewhere (in the tests: stopping or freeing) when the
// announcement of a call reaches it: it runs busyWith instead and drops the announcement. The filter goes
// by the receiver alone, as the event itself was made on another thread.
class BusyMainThread : public QObject
{
public:
    explicit BusyMainThread(std::function<void()> busyWith) : m_busyWith(std::move(busyWith))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* receiver, QEvent*) override
    {
        if (!receiver->inherits("platform::MainThreadReceiver")) {
            return false;
        }
        ++announcements;
        if (m_busyWith) {
            std::exchange(m_busyWith, nullptr)();
        }
        return true;
    }

    int announcements = 0;

private:
    std::function<void()> m_busyWith;
};

// ---- Main-thread invoker ----

TEST(MainThreadInvokerTest, RunsCallsOnTheMainThreadAndWaitsForThem)
{
    QObject mainThreadObject;
    MainThreadInvoker invoker(&mainThreadObject);

    bool ranOnMainThread = false;
    EXPECT_TRUE(invoker.invoke([&] { ranOnMainThread = onMainThread(); }));
    EXPECT_TRUE(ranOnMainThread) << "the main thread's own call runs at once";

    std::atomic<bool> workerDone = false;
    bool invoked = false;
    int result = 0;
    ranOnMainThread = false;
    std::thread worker([&] {
        invoked = invoker.invoke([&] {
            ranOnMainThread = onMainThread();
            result = 42;
        });
        EXPECT_EQ(result, 42) << "invoke returned before the call had run";
        workerDone = true;
    });
    EXPECT_TRUE(serveEventsUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(invoked);
    EXPECT_TRUE(ranOnMainThread);
}

TEST(MainThreadInvokerTest, MainThreadWithoutEventLoopServesCallsItself)
{
    QObject mainThreadObject;
    MainThreadInvoker invoker(&mainThreadObject);
    std::atomic<bool> workerDone = false;
    int calls = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(invoker.invoke([&] { ++calls; }));
        }
        workerDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + generousLimit;
    while (!workerDone && std::chrono::steady_clock::now() < deadline) {
        invoker.servePending();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(calls, 3);
}

TEST(MainThreadInvokerTest, StopReleasesACallerWhoseCallWasNeverServed)
{
    QObject mainThreadObject;
    MainThreadInvoker invoker(&mainThreadObject);
    BusyMainThread busy([&] { invoker.stop(); });
    bool ran = false;
    std::atomic<bool> invoked = true;
    std::thread worker([&] { invoked = invoker.invoke([&] { ran = true; }); });
    ASSERT_TRUE(serveEventsUntil([&] { return busy.announcements == 1; }));
    worker.join();
    EXPECT_FALSE(invoked);
    invoker.servePending();
    EXPECT_FALSE(ran) << "a call dropped by stop ran later";

    EXPECT_FALSE(invoker.invoke([&] { ran = true; }));
    std::thread([&] { invoked = invoker.invoke([&] { ran = true; }); }).join();
    EXPECT_FALSE(invoked);
    EXPECT_FALSE(ran);
}

TEST(MainThreadInvokerTest, StopDuringACallReleasesItsCallerAtOnce)
{
    QObject mainThreadObject;
    MainThreadInvoker invoker(&mainThreadObject);
    std::atomic<bool> workerReturned = false;
    bool callerReleasedDuringCall = false;
    bool callFinished = false;
    std::thread worker([&] {
        invoker.invoke([&] {
            invoker.stop();
            callerReleasedDuringCall = waitWithoutServing(workerReturned);
            callFinished = true;
        });
        workerReturned = true;
    });
    EXPECT_TRUE(serveEventsUntil([&] { return callFinished; }));
    worker.join();
    EXPECT_TRUE(callerReleasedDuringCall);
}

// ---- Message queue thread ----

struct Recorder
{
    QStringList handled;
    QStringList failures;
    int depth = 0;
    int maxDepth = 0;
    bool allOnMainThread = true;

    void enter(const QString& message)
    {
        handled.append(message);
        allOnMainThread = allOnMainThread && onMainThread();
        maxDepth = std::max(maxDepth, ++depth);
    }
    void leave() { --depth; }
};

MessageThreadOptions quickOptions(Recorder* recorder = nullptr)
{
    MessageThreadOptions options;
    options.cyclePause = quickCycle;
    if (recorder != nullptr) {
        options.onHandlerFailure = [recorder](const QString& text) { recorder->failures.append(text); };
    }
    return options;
}

// Stands in for the clock of the queue's cycle pause: every pause lasts until the test lets one cycle go.
class CycleGate
{
public:
    // One cycle's pause, on the queue thread.
    void pause()
    {
        std::unique_lock lock(m_lock);
        ++m_pausesBegun;
        m_changed.wait(lock, [this] { return m_cyclesLetGo > 0 || m_open; });
        if (m_cyclesLetGo > 0) {
            --m_cyclesLetGo;
        }
    }

    void letOneCycleGo()
    {
        const std::lock_guard lock(m_lock);
        ++m_cyclesLetGo;
        m_changed.notify_all();
    }

    // Lets every cycle go from here on, so that the queue can end.
    void open()
    {
        const std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

    int pausesBegun()
    {
        const std::lock_guard lock(m_lock);
        return m_pausesBegun;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_pausesBegun = 0;
    int m_cyclesLetGo = 0;
    bool m_open = false;
};

// A queue whose cycles the test lets go one by one, with the main thread serving the handler calls.
class SteppedQueue
{
public:
    explicit SteppedQueue(TMessageThread::MessageHandler handler, bool pauseOnlyWhenEmpty = false)
    {
        MessageThreadOptions options;
        options.pauseOnlyWhenEmpty = pauseOnlyWhenEmpty;
        options.pauseCycle = [this] { m_gate.pause(); };
        m_queue = std::make_unique<TMessageThread>(&m_mainWindow, std::move(handler), options);
        EXPECT_TRUE(serveEventsUntil([this] { return m_gate.pausesBegun() == 1; }));
    }
    ~SteppedQueue()
    {
        m_gate.open();
        m_queue.reset();
    }
    SteppedQueue(const SteppedQueue&) = delete;
    SteppedQueue& operator=(const SteppedQueue&) = delete;

    TMessageThread& queue() { return *m_queue; }
    int pausesBegun() { return m_gate.pausesBegun(); }

    // Lets one cycle run to its end: its message, if any, handled and the next pause begun.
    bool runOneCycle()
    {
        const int pauses = m_gate.pausesBegun();
        m_gate.letOneCycleGo();
        return serveEventsUntil([&] { return m_gate.pausesBegun() == pauses + 1; });
    }

private:
    QObject m_mainWindow;
    CycleGate m_gate;
    std::unique_ptr<TMessageThread> m_queue;
};

TEST(MessageThreadTest, EachCycleHandsOverOneMessageWhole)
{
    QStringList handled;
    SteppedQueue stepped([&](const QString& message) { handled.append(message); });
    const QStringList burst{"<RECORDS>3", "<DATA>Name<@>Grüße aus Köln", "<DATA>Name<@>€ 𝄞 漢字", "<DONE>"};
    for (const QString& message : burst) {
        stepped.queue().AddMessage(message);
    }

    for (qsizetype cycle = 1; cycle <= burst.size(); ++cycle) {
        ASSERT_TRUE(stepped.runOneCycle());
        EXPECT_EQ(handled, burst.first(cycle)) << "after cycle " << cycle;
    }
    ASSERT_TRUE(stepped.runOneCycle());
    EXPECT_EQ(handled, burst);
}

// A "<DATA>" payload of the given size in UTF-8, with characters of one to four bytes.
QString PayloadOfUtf8Size(qsizetype size)
{
    QString text = QStringLiteral("<DATA>");
    qsizetype bytes = text.size();
    const QStringList pieces{"a", "ü", "€", "𝄞"}; // 1, 2, 3 and 4 bytes
    for (qsizetype piece = 0; bytes + 4 <= size; ++piece) {
        text += pieces[piece % pieces.size()];
        bytes += piece % pieces.size() + 1;
    }
    text += QString(size - bytes, u'z');
    return text;
}

// Short and long messages wait in different stores; either way each arrives whole, in order.
TEST(MessageThreadTest, MessagesShortAndLongArriveWhole)
{
    QStringList handled;
    SteppedQueue stepped([&](const QString& message) { handled.append(message); });
    QStringList sent;
    for (const qsizetype size : {6, 16 * 1024 - 1, 16 * 1024, 200 * 1024 + 3, 7}) {
        sent.append(PayloadOfUtf8Size(size));
        ASSERT_EQ(sent.last().toUtf8().size(), size);
        stepped.queue().AddMessage(sent.last());
    }
    for (qsizetype cycle = 1; cycle <= sent.size(); ++cycle) {
        ASSERT_TRUE(stepped.runOneCycle());
    }
    EXPECT_TRUE(handled == sent);
}

// The queue thread decodes the oldest message while its cycle pauses; a cancel in that pause drops it all
// the same.
TEST(MessageThreadTest, ClearMessagesDropsAMessageAlreadyDecodedForTheNextCycle)
{
    QStringList handled;
    SteppedQueue stepped([&](const QString& message) { handled.append(message); });
    stepped.queue().AddMessage("<DATA>1");
    stepped.queue().AddMessage("<DATA>Zürich");
    stepped.queue().AddMessage(PayloadOfUtf8Size(64 * 1024));
    ASSERT_TRUE(stepped.runOneCycle()); // hands "<DATA>1" over, then pauses with "<DATA>Zürich" next

    stepped.queue().ClearMessages();
    stepped.queue().AddMessage("<QUIT>");
    ASSERT_TRUE(stepped.runOneCycle());
    EXPECT_THAT(handled, ElementsAre("<DATA>1", "<QUIT>"));
}

// A long download comes at the server's pace: the messages waiting go to the handler one after another,
// and the queue pauses only once it is empty.
TEST(MessageThreadTest, WaitingMessagesGoOverWithoutAPauseEachWhenPausingOnlyWhenEmpty)
{
    Recorder recorder;
    SteppedQueue stepped(
        [&](const QString& message) {
            recorder.enter(message);
            QCoreApplication::processEvents(); // as the download's handlers do
            recorder.leave();
        },
        true);
    QStringList flood;
    for (int i = 0; i < 500; ++i) {
        flood.append(QStringLiteral("<DATA>%1").arg(i));
    }
    for (const QString& message : flood) {
        stepped.queue().AddMessage(message);
    }

    ASSERT_TRUE(stepped.runOneCycle());
    EXPECT_EQ(recorder.handled, flood) << "one pause let all waiting messages go, in order";
    EXPECT_EQ(recorder.maxDepth, 1);
    EXPECT_TRUE(recorder.allOnMainThread);

    const int pauses = stepped.pausesBegun();
    serveEventsFor(50 * quickCycle);
    EXPECT_EQ(stepped.pausesBegun(), pauses) << "an empty queue waits in its pause";
    stepped.queue().AddMessage("<DONE>");
    ASSERT_TRUE(stepped.runOneCycle());
    EXPECT_EQ(recorder.handled.last(), "<DONE>");
}

TEST(MessageThreadTest, AMessageArrivingEndsThePauseOfAnEmptyQueue)
{
    QObject mainWindow;
    QStringList handled;
    MessageThreadOptions options;
    options.cyclePause = std::chrono::hours(1);
    options.pauseOnlyWhenEmpty = true;
    TMessageThread queue(
        &mainWindow, [&](const QString& message) { handled.append(message); }, options);

    queue.AddMessage("<RECORDS>1");
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == 1; }));
    serveEventsFor(100 * quickCycle); // the queue, empty, pauses meanwhile
    queue.AddMessage("<DONE>");
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == 2; }));
    EXPECT_THAT(handled, ElementsAre("<RECORDS>1", "<DONE>"));
}

// The window keeps its turns while a flood of messages is handed over: what it has queued between two
// handler calls runs before the next call.
TEST(MessageThreadTest, WindowEventsRunBetweenTheHandlersOfAFlood)
{
    QObject window;
    QStringList seen;
    SteppedQueue stepped(
        [&](const QString& message) {
            seen.append(message);
            QMetaObject::invokeMethod(
                &window, [&seen, message] { seen.append("window after " + message); }, Qt::QueuedConnection);
        },
        true);
    QStringList expected;
    for (int i = 0; i < 20; ++i) {
        const QString message = QStringLiteral("<DATA>%1").arg(i);
        stepped.queue().AddMessage(message);
        expected << message << "window after " + message;
    }

    ASSERT_TRUE(stepped.runOneCycle());
    ASSERT_TRUE(serveEventsUntil([&] { return seen.size() >= expected.size(); }));
    EXPECT_EQ(seen.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

TEST(MessageThreadTest, HandsMessagesOverOneAtATimeInOrderOnTheMainThread)
{
    QObject mainWindow;
    Recorder recorder;
    // Like the handlers of long downloads, this one lets pending events run; the next message must still
    // wait until it has returned.
    TMessageThread queue(
        &mainWindow,
        [&](const QString& message) {
            recorder.enter(message);
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(quickCycle);
            }
            recorder.leave();
        },
        quickOptions());

    for (const char* message : {"<RECORDS>3", "<DATA>a", "", "<DATA>a", "<DONE>"}) {
        queue.AddMessage(message);
    }
    ASSERT_TRUE(serveEventsUntil([&] { return recorder.handled.size() == 5 && recorder.depth == 0; }));
    EXPECT_THAT(recorder.handled, ElementsAre("<RECORDS>3", "<DATA>a", "", "<DATA>a", "<DONE>"));
    EXPECT_EQ(recorder.maxDepth, 1);
    EXPECT_TRUE(recorder.allOnMainThread);
}

TEST(MessageThreadTest, ProducersOnManyThreadsLoseNothing)
{
    QObject mainWindow;
    QStringList handled;
    TMessageThread queue(
        &mainWindow, [&](const QString& message) { handled.append(message); }, quickOptions());

    constexpr int producers = 4;
    constexpr int perProducer = 25;
    std::vector<std::thread> threads;
    threads.reserve(producers);
    for (int producer = 0; producer < producers; ++producer) {
        threads.emplace_back([&queue, producer] {
            for (int i = 0; i < perProducer; ++i) {
                queue.AddMessage(QStringLiteral("%1-%2").arg(producer).arg(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == producers * perProducer; }));
    for (int producer = 0; producer < producers; ++producer) {
        const QStringList own = handled.filter(QRegularExpression(QStringLiteral("^%1-").arg(producer)));
        ASSERT_EQ(own.size(), perProducer);
        for (int i = 0; i < perProducer; ++i) {
            EXPECT_EQ(own[i], QStringLiteral("%1-%2").arg(producer).arg(i));
        }
    }
}

class MessageThreadFailureTest : public testing::TestWithParam<bool>
{
};

TEST_P(MessageThreadFailureTest, AFailingHandlerDoesNotStopTheQueue)
{
    const bool logFailures = GetParam();
    QObject mainWindow;
    Recorder recorder;
    TMessageThread queue(
        &mainWindow,
        [&](const QString& message) {
            recorder.handled.append(message);
            if (message == "<DATA>broken") {
                throw std::runtime_error("Invalid floating point operation");
            }
            if (message == "<DATA>odd") {
                throw 7;
            }
        },
        logFailures ? quickOptions(&recorder) : quickOptions());

    for (const char* message : {"<DATA>broken", "<DATA>odd", "<DONE>"}) {
        queue.AddMessage(message);
    }
    ASSERT_TRUE(serveEventsUntil([&] { return recorder.handled.size() == 3; }));
    EXPECT_THAT(recorder.handled, ElementsAre("<DATA>broken", "<DATA>odd", "<DONE>"));
    if (logFailures) {
        EXPECT_THAT(recorder.failures, ElementsAre("Invalid floating point operation", "Unknown exception"));
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, MessageThreadFailureTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& policy) {
                             return policy.param ? "Logged" : "Dropped";
                         });

// The two paces of the queue: a pause before every take, or only while the queue is empty.
class MessageThreadPaceTest : public testing::TestWithParam<bool>
{
protected:
    static MessageThreadOptions options()
    {
        MessageThreadOptions options = quickOptions();
        options.pauseOnlyWhenEmpty = GetParam();
        return options;
    }
};

TEST_P(MessageThreadPaceTest, ClearMessagesDuringAHandlerDropsOnlyWhatWaits)
{
    QObject mainWindow;
    QStringList handled;
    std::unique_ptr<TMessageThread> queue;
    queue = std::make_unique<TMessageThread>(
        &mainWindow,
        [&](const QString& message) {
            handled.append(message);
            if (message == "<RECORDS>2") {
                queue->AddMessage("<DATA>1");
                queue->AddMessage("<DATA>2");
                queue->ClearMessages(); // the user cancels the download
                handled.append("finished " + message);
            }
        },
        options());

    queue->AddMessage("<RECORDS>2");
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == 2; }));
    queue->AddMessage("<QUIT>");
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == 3; }));
    EXPECT_THAT(handled, ElementsAre("<RECORDS>2", "finished <RECORDS>2", "<QUIT>"));
}

TEST_P(MessageThreadPaceTest, TerminateDropsQueuedMessagesAfterTheCurrentHandler)
{
    QObject mainWindow;
    QStringList handled;
    std::unique_ptr<TMessageThread> queue;
    queue = std::make_unique<TMessageThread>(
        &mainWindow,
        [&](const QString& message) {
            handled.append(message);
            queue->AddMessage("<DATA>1");
            queue->AddMessage("<DATA>2");
            queue->Terminate();
            handled.append("finished " + message);
        },
        options());

    queue->AddMessage("<RECORDS>2");
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == 2; }));
    serveEventsFor(100 * quickCycle);
    queue.reset();
    EXPECT_THAT(handled, ElementsAre("<RECORDS>2", "finished <RECORDS>2"));
}

INSTANTIATE_TEST_SUITE_P(Paces, MessageThreadPaceTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& pace) {
                             return pace.param ? "PauseOnlyWhenEmpty" : "PauseBeforeEachTake";
                         });

TEST(MessageThreadTest, FreeingOnTheMainThreadRunsTheCallAlreadyAskedFor)
{
    QObject mainWindow;
    QStringList handled;
    bool handledWhileFreeing = false;
    bool freeing = false;
    auto queue = std::make_unique<TMessageThread>(
        &mainWindow,
        [&](const QString& message) {
            handled.append(message);
            handledWhileFreeing = freeing && onMainThread();
        },
        quickOptions());
    // The queue thread has asked for a handler call when the main thread, busy elsewhere, starts freeing
    // the queue: the wait must neither lock up nor drop that call.
    BusyMainThread busy([&] {
        freeing = true;
        queue.reset();
        freeing = false;
    });

    queue->AddMessage("<DONE>");
    ASSERT_TRUE(serveEventsUntil([&] { return busy.announcements == 1; }));
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(handled, QStringList{"<DONE>"});
    EXPECT_TRUE(handledWhileFreeing);
}

TEST(MessageThreadTest, TheHandlerMayFreeItsOwnQueue)
{
    QObject mainWindow;
    QStringList handled;
    std::unique_ptr<TMessageThread> queue;
    queue = std::make_unique<TMessageThread>(
        &mainWindow,
        [&, keepAlive = std::make_shared<int>(1)](const QString& message) {
            handled.append(message);
            queue.reset(); // a sign-in cancelled ends the program from inside the handler
            handled.append(QString("finished %1 with %2").arg(message).arg(*keepAlive));
        },
        quickOptions());

    queue->AddMessage("HELLO 8.1");
    queue->AddMessage("<NEVER>");
    ASSERT_TRUE(serveEventsUntil([&] { return handled.size() == 2; }));
    serveEventsFor(20 * quickCycle);
    EXPECT_THAT(handled, ElementsAre("HELLO 8.1", "finished HELLO 8.1 with 1"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
