// The status poll, the server timer's sign-out, and the hand-over of
// routines to an interface thread.
#include "CloudFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <httplib.h>

namespace {

class CloudPoll : public TCloudFixture {
protected:
    void SetUp() override {
        TCloudFixture::SetUp();
        FPc = &NewComputer(1);
        ASSERT_TRUE(SignIn(*FPc).Success);
        FPoll = std::make_unique<TNimbraMessageModel>(FPc->Context());
    }
    void TearDown() override {
        FPoll.reset();
        TCloudFixture::TearDown();
    }
    TNimbraMessageThread& Poll() { return FPoll->Thread(); }

    TComputer* FPc = nullptr;
    std::unique_ptr<TNimbraMessageModel> FPoll;
};

TEST_F(CloudPoll, FourthFailureInARowGoesOfflineAndTheServerTimerSignsOut) {
    Poll().PollOnce();
    EXPECT_TRUE(Poll().FSuccess);
    EXPECT_EQ(Poll().FLoginUserID, FPc->NimbraUser.FID);
    EXPECT_LT(std::abs(Poll().FServerDateTime.Value - TDateTime::Now().Value), 1.0 / 24);

    FServer->Stop();
    for (int failure = 1; failure <= 3; ++failure) {
        Poll().PollOnce();
        EXPECT_FALSE(Poll().FSuccess);
        EXPECT_EQ(Poll().FErrorCount, failure);
        EXPECT_TRUE(Session::IsOnline) << "failure " << failure;
    }
    Poll().PollOnce();
    EXPECT_FALSE(Session::IsOnline);

    TNimbraSessionController controller(*FPc->User, *FPc->Sync, *FPoll, &FPc->Cookies);
    int refreshes = 0;
    EXPECT_EQ(controller.ServTimerTick([&] { ++refreshes; }),
              QStringLiteral("Korvanta Nimbra Contacts [Offline]"));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(Session::CloudType, -1);
    EXPECT_TRUE(FPc->Cookies.IsEmpty());
}

TEST_F(CloudPoll, AGoodReplyClearsTheErrorCountAndAnEndedSessionIsAFailure) {
    FServer->Stop();
    Poll().PollOnce();
    Poll().PollOnce();
    ASSERT_TRUE(FServer->Start());
    PointAt(FServer->BaseUrl());
    Poll().PollOnce();
    EXPECT_TRUE(Poll().FSuccess);
    EXPECT_EQ(Poll().FErrorCount, 0);
    EXPECT_TRUE(Session::IsOnline);

    // The service ended the session (it answers 401): counted as failures.
    FPc->Cookies.Clear();
    for (int i = 0; i < 4; ++i)
        Poll().PollOnce();
    EXPECT_EQ(Poll().FErrorCount, 4);
    EXPECT_FALSE(Session::IsOnline);
}

TEST_F(CloudPoll, AnEmptyReplyGoesOfflineAtOnce) {
    // A peer that answers every request with an empty body.
    httplib::Server empty;
    empty.Post(".*", [](const httplib::Request&, httplib::Response& ARes) {
        ARes.set_content(" \r\n", "text/plain");
    });
    const int port = empty.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { empty.listen_after_bind(); });
    for (int i = 0; i < 500 && !empty.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PointAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
    Poll().PollOnce();
    EXPECT_FALSE(Poll().FSuccess);
    EXPECT_FALSE(Session::IsOnline);
    empty.stop();
    serving.join();
}

TEST_F(CloudPoll, APollAnsweredAfterSignOutDoesNotComeBackOnline) {
    FPc->View.OnStatus = nullptr;
    Session::CloudType = -1;
    Session::IsOnline = false;
    Poll().PollOnce(); // the cookie is still there: the service answers
    EXPECT_TRUE(Poll().FSuccess);
    EXPECT_FALSE(Session::IsOnline);
    TNimbraSessionController controller(*FPc->User, *FPc->Sync, *FPoll, &FPc->Cookies);
    EXPECT_EQ(controller.ServTimerTick({}), QStringLiteral("Korvanta Nimbra Contacts [Offline]"));
}

// Holds the workers' end-of-work handlers until the test, playing the
// interface thread, runs them.
class THeldDispatcher : public IUiDispatcher {
public:
    bool RunAndWait(const std::function<void()>& ARoutine) override {
        std::unique_lock lock(FMutex);
        FHeld = &ARoutine;
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FHeld == nullptr; });
        return true;
    }
    // Waits for a held handler; false when none came within 30 s.
    bool WaitForHeld() {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FHeld != nullptr; });
    }
    void RunHeld() {
        std::unique_lock lock(FMutex);
        (*FHeld)();
        FHeld = nullptr;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    const std::function<void()>* FHeld = nullptr;
};

// A sign-in while offline: the status timer's ticks leave the cookie store
// and the session alone until the sign-in, its handler included, has ended;
// the worker hands the account over and the handler stores it.
TEST_F(CloudPoll, TheStatusTimerWaitsWhileASignInRuns) {
    TComputer& pc = NewComputer(2);
    THeldDispatcher held;
    TUserNimbraModel user(&held, &pc.Cookies, &pc.NimbraUser);
    TNimbraSessionController controller(user, *pc.Sync, *FPoll, &pc.Cookies);
    Session::CloudType = -1;
    Session::IsOnline = false;
    TRequestLog log;
    bool handled = false;
    user.LoginValidate(QString::fromLatin1(kAccount), MD5Hex(QString::fromLatin1(kPassword)),
                       [&](TLoginThread& AWorker) {
                           EXPECT_TRUE(AWorker.Success) << AWorker.Msg.toStdString();
                           EXPECT_EQ(pc.NimbraUser.FName, QStringLiteral("alice"));
                           // A tick while the handler asks the user changes nothing either.
                           EXPECT_TRUE(controller.ServTimerTick({}).isEmpty());
                           handled = true;
                       });
    EXPECT_TRUE(user.IsSigningIn());
    int refreshes = 0;
    EXPECT_TRUE(controller.ServTimerTick([&] { ++refreshes; }).isEmpty());
    ASSERT_TRUE(held.WaitForHeld());
    EXPECT_TRUE(controller.ServTimerTick([&] { ++refreshes; }).isEmpty());
    EXPECT_EQ(pc.NimbraUser.FID, 0) << "the worker wrote the user record itself";
    EXPECT_FALSE(pc.Cookies.IsEmpty());
    held.RunHeld();
    user.WaitForWorkers();
    EXPECT_TRUE(handled);
    EXPECT_GT(pc.NimbraUser.FID, 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(log.To(NimbraPath::UserLogout).empty());

    // The sign-in has ended: an offline tick signs out again.
    EXPECT_FALSE(user.IsSigningIn());
    EXPECT_EQ(controller.ServTimerTick([&] { ++refreshes; }),
              QStringLiteral("Korvanta Nimbra Contacts [Offline]"));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(pc.Cookies.IsEmpty());
}

// The window's dispatcher: routines run on the interface thread while the
// worker waits, and at shutdown a waiting worker is let go.
TEST_F(CloudPoll, RoutinesRunOnTheInterfaceThreadAndShutdownReleasesWorkers) {
    int argc = 1;
    char name[] = "test_cloud";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject window;
    TQtUiDispatcher dispatcher(&window);
    // Counts the workers that wait for a routine.
    class TCountingDispatcher : public IUiDispatcher {
    public:
        explicit TCountingDispatcher(IUiDispatcher& AInner) : FInner(AInner) {}
        bool RunAndWait(const std::function<void()>& ARoutine) override {
            ++Waiting;
            const bool ran = FInner.RunAndWait(ARoutine);
            --Waiting;
            return ran;
        }
        std::atomic<int> Waiting{0};

    private:
        IUiDispatcher& FInner;
    } counting(dispatcher);

    class TThreadCheckingView : public TRecordingView {
    public:
        void SetSyncStatus(const QString& AText) override {
            OnUiThread = OnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            TRecordingView::SetSyncStatus(AText);
        }
        std::atomic<bool> OnUiThread{true};
    } view;

    TNimbraWorkerContext ctx = FPc->Context();
    ctx.Ui = &counting;
    ctx.View = &view;
    ctx.Timings.SyncUpInterval = 10;
    auto sync = std::make_unique<TContactNimbraModel>(ctx);
    FPc->AddContact({{"Name", QStringLiteral("Via UI")}});
    sync->SyncContactsUp();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && view.StatusesContaining(QStringLiteral("Via UI")).isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(view.StatusesContaining(QStringLiteral("Add contact (Via UI) to Nimbra successfully!")).size(),
              1);
    EXPECT_TRUE(view.OnUiThread);

    // The worker now waits for a routine the interface never runs; the
    // window shuts the dispatcher down and the worker can be joined.
    FPc->AddContact({{"Name", QStringLiteral("Pending")}});
    timer.restart();
    while (counting.Waiting == 0 && timer.elapsed() < 20000)
        QThread::msleep(5);
    ASSERT_GT(counting.Waiting.load(), 0) << "no worker came to wait for the interface";
    dispatcher.Shutdown();
    timer.restart();
    sync.reset();
    EXPECT_LT(timer.elapsed(), 2000);
    QCoreApplication::processEvents(); // late deliveries run nothing
    EXPECT_TRUE(view.StatusesContaining(QStringLiteral("Pending")).isEmpty());
}

} // namespace
