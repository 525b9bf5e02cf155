// SIGINT, SIGTERM and SIGHUP reach the program as a Qt signal in its event
// loop, SIGUSR1 as another.
#include "platform/TerminationNotifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

void (*HandlerOf(int signal))(int)
{
    struct sigaction now{};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(TerminationNotifier, EachSignalArrivesInTheEventLoopAndTheOldHandlersComeBack)
{
    const auto intBefore = HandlerOf(SIGINT), termBefore = HandlerOf(SIGTERM), hupBefore = HandlerOf(SIGHUP),
               usr1Before = HandlerOf(SIGUSR1);
    {
        platform::TerminationNotifier notifier;
        ASSERT_TRUE(notifier.Watching());
        std::vector<int> requests;
        int grabs = 0;
        QObject::connect(&notifier, &platform::TerminationNotifier::requested,
                         [&](int signo) { requests.push_back(signo); });
        QObject::connect(&notifier, &platform::TerminationNotifier::grabRequested, [&] { ++grabs; });
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGUSR1), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_TRUE(requests.empty()) << "nothing but a wake-up runs in the signal handler";
        const QDeadlineTimer deadline(5000);
        while ((requests.size() < 3 || grabs < 1) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(requests, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        EXPECT_EQ(grabs, 1);
    }
    // A signal after the window is gone has its usual meaning again.
    EXPECT_EQ(HandlerOf(SIGINT), intBefore);
    EXPECT_EQ(HandlerOf(SIGTERM), termBefore);
    EXPECT_EQ(HandlerOf(SIGHUP), hupBefore);
    EXPECT_EQ(HandlerOf(SIGUSR1), usr1Before);
}

// Caught from the program's first moment: signals before any notifier
// are kept (not fatal) and the first notifier passes each kind on once, an
// ending one first; with the notifier gone they are kept again.
TEST(TerminationNotifier, SignalsBeforeTheEventLoopAreKeptForIt)
{
    platform::TerminationNotifier::CatchEarly();
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    std::vector<std::string> heard;
    {
        platform::TerminationNotifier notifier;
        ASSERT_TRUE(notifier.Watching());
        QObject::connect(&notifier, &platform::TerminationNotifier::requested,
                         [&](int signo) { heard.push_back(sigabbrev_np(signo)); });
        QObject::connect(&notifier, &platform::TerminationNotifier::grabRequested, [&] { heard.push_back("grab"); });
        const QDeadlineTimer deadline(5000);
        while (heard.size() < 2 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        EXPECT_EQ(heard, (std::vector<std::string>{"TERM", "grab"}));
    }
    ASSERT_EQ(::raise(SIGHUP), 0);
    heard.clear();
    platform::TerminationNotifier again;
    QObject::connect(&again, &platform::TerminationNotifier::requested,
                     [&](int signo) { heard.push_back(sigabbrev_np(signo)); });
    const QDeadlineTimer later(5000);
    while (heard.empty() && !later.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(heard, std::vector<std::string>{"HUP"});
}

} // namespace
