#include "update_tool/program_run.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::optional<ProgramResult> RunShell(const QString& aScript, bool aMergeErrors = false,
                                      std::chrono::milliseconds aTimeout = 20s)
{
    return RunProgram(QStringLiteral("sh"), {QStringLiteral("-c"), aScript}, aTimeout, aMergeErrors);
}

TEST(RunProgram, CollectsOutputAndExitCode)
{
    const auto separate = RunShell(QStringLiteral("echo out; echo err >&2; exit 3"));
    ASSERT_TRUE(separate);
    EXPECT_EQ(separate->exitCode, 3);
    EXPECT_EQ(separate->output, "out\n");

    const auto merged = RunShell(QStringLiteral("echo out; echo err >&2"), true);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->exitCode, 0);
    EXPECT_EQ(merged->output, "out\nerr\n");
}

TEST(RunProgram, InputIsEmptyAndArgumentsStayWhole)
{
    const auto result = RunProgram(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("cat; printf '[%s]' \"$0\""), QStringLiteral("a b;$(true)")},
        20s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "[a b;$(true)]");
}

TEST(RunProgram, MissingProgramOrSignalGivesNothing)
{
    EXPECT_FALSE(RunProgram(QStringLiteral("no-such-program-of-orvanta"), {}, 20s));
    EXPECT_FALSE(RunShell(QStringLiteral("kill -9 $$")));
}

TEST(RunProgram, ProgramBeyondItsTimeIsKilled)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunShell(QStringLiteral("exec sleep 60"), false, 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A program that leaves a child behind holding the output ends the run at its own end.
TEST(RunProgram, EndsWithTheProgramNotWithItsOutput)
{
    const auto result = RunShell(QStringLiteral("sleep 60 & echo $!"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0);
    const pid_t child = result->output.trimmed().toInt();
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
}

// The updater service blocks its stop signals in every thread; what it starts must not inherit that.
TEST(RunProgram, ProgramStartsWithNoSignalsBlocked)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    const auto result = RunShell(QStringLiteral("grep SigBlk /proc/self/status"));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "SigBlk:\t0000000000000000\n");
}

} // namespace
