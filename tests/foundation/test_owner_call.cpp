// Handing a worker's outcome to its window's thread.
#include "OwnerCall.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_foundation";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until ADone or 5 s have passed.
template <class F> bool SpinUntil(F ADone) {
    for (int i = 0; i < 500 && !ADone(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ADone();
}

} // namespace

// A call posted from a worker runs on the owner's thread, in its event loop,
// in the order posted.
TEST(OwnerCall, RunsPostedCallsOnTheOwnersThread) {
    App();
    QObject owner;
    const TOwnerCall toOwner(&owner);
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    const QThread* ownerThread = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(toOwner.Post([&, i] {
                wrongThread = wrongThread || QThread::currentThread() != ownerThread;
                order.push_back(i);
            }));
    });
    worker.join();
    EXPECT_TRUE(order.empty()); // nothing runs before the loop does
    ASSERT_TRUE(SpinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(wrongThread);
}

// A call queued before the owner goes, and one posted after, never run;
// posting after the owner is gone is safe and answers false.
TEST(OwnerCall, DropsCallsWhenTheOwnerIsGone) {
    App();
    bool ran = false;
    auto owner = std::make_unique<QObject>();
    const TOwnerCall toOwner(owner.get());
    std::thread([&] { EXPECT_TRUE(toOwner.Post([&] { ran = true; })); }).join();
    owner.reset();
    EXPECT_FALSE(toOwner.OwnerAlive());
    std::thread([&] { EXPECT_FALSE(toOwner.Post([&] { ran = true; })); }).join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// Many workers posting while the owner is destroyed on its thread: no
// call reaches a dead owner (run under the sanitizers this shows a race).
TEST(OwnerCall, PostingWhileTheOwnerGoesIsSafe) {
    App();
    for (int round = 0; round < 20; ++round) {
        auto owner = std::make_unique<QObject>();
        const TOwnerCall toOwner(owner.get());
        std::atomic<int> ran{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                while (!stop)
                    toOwner.Post([&] { ++ran; });
            });
        QCoreApplication::processEvents();
        owner.reset();
        const int atDeath = ran;
        stop = true;
        for (auto& w : workers)
            w.join();
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, atDeath);
    }
}
