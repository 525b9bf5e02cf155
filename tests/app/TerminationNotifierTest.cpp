// SIGINT and SIGTERM reach the program as a Qt signal in its event loop.
#include "platform/TerminationNotifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <csignal>

namespace {

void (*HandlerOf(int signal))(int)
{
    struct sigaction now{};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(TerminationNotifier, EachSignalArrivesInTheEventLoopAndTheOldHandlersComeBack)
{
    const auto intBefore = HandlerOf(SIGINT), termBefore = HandlerOf(SIGTERM);
    {
        platform::TerminationNotifier notifier;
        ASSERT_TRUE(notifier.Watching());
        int requests = 0;
        QObject::connect(&notifier, &platform::TerminationNotifier::requested, [&] { ++requests; });
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_EQ(requests, 0) << "nothing but a wake-up runs in the signal handler";
        const QDeadlineTimer deadline(5000);
        while (requests < 2 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(requests, 2);
    }
    // A signal after the window is gone has its usual meaning again.
    EXPECT_EQ(HandlerOf(SIGINT), intBefore);
    EXPECT_EQ(HandlerOf(SIGTERM), termBefore);
}

} // namespace
