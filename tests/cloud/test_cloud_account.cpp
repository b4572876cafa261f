// Sign-in, user details, account changes and sign-out against a real
// nimbra-server.
#include "CloudFixture.h"

#include <QElapsedTimer>

namespace {

// Sets the version gate constants before the server starts and adds RunPost, which turns the
// account model's asynchronous posts into calls that return their outcome.
class CloudAccount : public TCloudFixture {
protected:
    void PrepareServer() override {
        ASSERT_TRUE(
            FServer->Command({QStringLiteral("set-constant"), QStringLiteral("ktContacts_LoginMinVersion"),
                              QStringLiteral("2.5.0.0")}));
        // The mixed text shows that non-ASCII characters survive the command line, the server's
        // storage and the reply to the client.
        ASSERT_TRUE(FServer->Command({QStringLiteral("set-constant"),
                                      QStringLiteral("ktContacts_NotAllowClientLoginReason"),
                                      QStringLiteral("Wartung 维护")}));
    }

    struct TPostOutcome {
        bool Success = false;
        QString Msg;
    };
    template <class F> TPostOutcome RunPost(TComputer& AComputer, F AStart) {
        // AStart receives the finish callback and has to pass it to the model call it makes. The
        // callback writes to this local promise, so RunPost stays until it has fired; the outcome
        // is copied out of the worker.
        std::promise<TPostOutcome> done;
        AStart([&](THttpPostThread& AWorker) { done.set_value({AWorker.Success, AWorker.Msg}); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        AComputer.User->WaitForWorkers();
        return future.get();
    }
};

TEST_F(CloudAccount, WrongPasswordFailsWithTheServicesTextAndAsksNothingMore) {
    TComputer& pc = NewComputer(1);
    // A marker value: a refused sign-in must not touch the user record, so it has to be there
    // afterwards.
    pc.NimbraUser.FName = QStringLiteral("before");
    TRequestLog log;
    const auto outcome = SignIn(pc, QString::fromLatin1(kAccount), QStringLiteral("wrong"));
    EXPECT_FALSE(outcome.Success);
    EXPECT_EQ(outcome.Msg, QStringLiteral("The user name or password is incorrect!"));
    // The details are requested only after an accepted login, so no such request may have gone
    // out.
    EXPECT_TRUE(log.To(QStringLiteral("GetUserInfo")).empty());
    EXPECT_EQ(pc.NimbraUser.FName, QStringLiteral("before"));
    EXPECT_TRUE(pc.Cookies.IsEmpty());
}

TEST_F(CloudAccount, SignInFillsTheUserAndReadsTheVersionGateConstants) {
    TComputer& pc = NewComputer(1);
    TRequestLog log;
    const auto outcome = SignIn(pc);
    ASSERT_TRUE(outcome.Success) << outcome.Msg.toStdString();
    EXPECT_GT(pc.NimbraUser.FID, 0);
    EXPECT_EQ(pc.NimbraUser.FName, QStringLiteral("alice"));
    EXPECT_EQ(pc.NimbraUser.FNickName, QStringLiteral("Alice"));
    EXPECT_EQ(pc.NimbraUser.FEmail, QStringLiteral("alice@example.org"));
    // TDateTime counts in days, so 1.0 / 24 is one hour. A server time misread by a larger time
    // zone offset would fail here.
    EXPECT_LT(std::abs(pc.NimbraUser.FServerDateTime.Value - TDateTime::Now().Value), 1.0 / 24);
    const QString& constants = pc.NimbraUser.FSysConstantKeyValue;
    // The key was set in mixed case and is looked up in capitals, so the lookup has to ignore
    // case.
    EXPECT_EQ(GetValueFromText(constants, QStringLiteral("KTCONTACTS_LOGINMINVERSION")),
              QStringLiteral("2.5.0.0"));
    EXPECT_EQ(GetValueFromText(constants, QStringLiteral("ktContacts_NotAllowClientLoginReason")),
              QStringLiteral("Wartung 维护"));
    // PrepareServer does not set this constant, so the value is the server's own default.
    EXPECT_EQ(GetValueFromText(constants, QStringLiteral("ktContacts_AllowClientLogin")).toLower(),
              QStringLiteral("true"));
    EXPECT_TRUE(GetValueFromText(constants, QStringLiteral("NoSuchKey")).isEmpty());

    // The form never carries the typed password; both requests of the
    // exchange name the program.
    const auto login = log.To(QStringLiteral("UserLogin"));
    ASSERT_EQ(login.size(), 1u);
    const QString digest = MD5Hex(QString::fromLatin1(kPassword));
    // The password field is the MD5 of the typed password, and validatecode is the MD5 of that
    // digest's hex text, not of the password.
    EXPECT_EQ(login[0].Body,
              "username=alice&password=" + digest.toLatin1() + "&validatecode=" + MD5Hex(digest).toLatin1());
    EXPECT_EQ(login[0].UserAgent, GetUserAgent());
    const auto info = log.To(QStringLiteral("GetUserInfo"));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].Method, QByteArray("GET"));
    EXPECT_EQ(info[0].UserAgent, GetUserAgent());

    // The session cookie is in the shared store and serves every client.
    TNimbraHttp other(&pc.Cookies);
    // This client shares only the cookie store with the one that signed in. The stranger below
    // sends the same request from an empty store and gets 401, so it is the cookie that opens the
    // session.
    EXPECT_TRUE(other.Post(NimbraUrl(NimbraPath::GetMessage), {}).Ok);
    TNimbraCookieStore empty;
    TNimbraHttp stranger(&empty);
    EXPECT_EQ(stranger.Post(NimbraUrl(NimbraPath::GetMessage), {}).Status, 401);
}

TEST_F(CloudAccount, EditUserSendsOddTextsIntactAndChangePasswordWorks) {
    TComputer& pc = NewComputer(1);
    ASSERT_TRUE(SignIn(pc).Success);
    const int id = pc.NimbraUser.FID;
    // Each odd character has a meaning in form data: an unescaped & or = would split the field, +
    // would turn into a space, and %20 has to come back as three characters.
    const QString nick = QStringLiteral("A&B=C + 张 %20");
    auto edited = RunPost(pc, [&](auto AFinish) { pc.User->EditUser(id, nick, QString(), AFinish); });
    EXPECT_TRUE(edited.Success) << edited.Msg.toStdString();
    EXPECT_EQ(edited.Msg, QStringLiteral("Save successfully!"));

    // Read back through a new sign-in.
    ASSERT_TRUE(SignIn(pc).Success);
    // The new sign-in fills NimbraUser from the service again, so this compares the stored name
    // and not a local leftover. The empty address given to EditUser has replaced the old one.
    EXPECT_EQ(pc.NimbraUser.FNickName, nick);
    EXPECT_EQ(pc.NimbraUser.FEmail, QString());

    auto refused = RunPost(pc, [&](auto AFinish) {
        // ChangeUserPwd takes the passwords as typed, whereas LoginValidate is given the MD5
        // digest.
        pc.User->ChangeUserPwd(id, QStringLiteral("not it"), QStringLiteral("new one"), AFinish);
    });
    EXPECT_FALSE(refused.Success);
    EXPECT_EQ(refused.Msg, QStringLiteral("Old password is incorrect!"));
    auto changed = RunPost(pc, [&](auto AFinish) {
        // Accepting the old password here also shows that the refused attempt before changed
        // nothing.
        pc.User->ChangeUserPwd(id, QString::fromLatin1(kPassword), QStringLiteral("new one"), AFinish);
    });
    EXPECT_TRUE(changed.Success) << changed.Msg.toStdString();
    EXPECT_FALSE(SignIn(pc).Success);
    EXPECT_TRUE(SignIn(pc, QString::fromLatin1(kAccount), QStringLiteral("new one")).Success);
}

TEST_F(CloudAccount, SignOutEndsTheServiceSessionAndClearsTheStore) {
    TComputer& pc = NewComputer(1);
    ASSERT_TRUE(SignIn(pc).Success);
    // Taken before signing out, because SignOut empties the store and the cookies are needed to
    // test the old session.
    const QStringList cookies = pc.Cookies.Snapshot();
    ASSERT_FALSE(cookies.isEmpty());
    TNimbraHttp copy(nullptr); // a client with a copy of the cookies is in the session
    copy.SetPrivateCookies(cookies);
    ASSERT_TRUE(copy.Post(NimbraUrl(NimbraPath::GetMessage), {}).Ok);

    TContactNimbraModel& sync = *pc.Sync;
    TNimbraWorkerContext ctx = pc.Context();
    TNimbraMessageModel messages(ctx);
    TNimbraSessionController controller(*pc.User, sync, messages, &pc.Cookies);
    int refreshes = 0;
    controller.SignOut([&] {
        ++refreshes;
        // CloudType has to be reset before the refresh callback runs, or the callback would still
        // see the cloud account.
        EXPECT_EQ(Session::CloudType, -1); // the user area sees the local account
    });
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(Session::IsOnline);
    EXPECT_EQ(Session::NimbraUser.FID, 0);
    EXPECT_TRUE(Session::NimbraUser.FName.isEmpty());
    EXPECT_TRUE(pc.Cookies.IsEmpty());
    // The sign-out request runs in a worker; without this wait the check below could reach the
    // service first and find the session open.
    pc.User->WaitForWorkers();

    // The old session cookie no longer opens the session on the service.
    TNimbraHttp old(nullptr);
    old.SetPrivateCookies(cookies);
    const THttpReply reply = old.Post(NimbraUrl(NimbraPath::GetMessage), {});
    EXPECT_EQ(reply.Status, 401);
    EXPECT_FALSE(ReadNimbraResult(reply).Success);
}

TEST_F(CloudAccount, SignOutReachesTheServiceWhenTheModelGoesRightAfterIt) {
    // Closing the program while signed in: the sign-out sequence, then the
    // account model is destroyed at once.
    TComputer& pc = NewComputer(1);
    ASSERT_TRUE(SignIn(pc).Success);
    const QStringList cookies = pc.Cookies.Snapshot();
    ASSERT_FALSE(cookies.isEmpty());
    pc.User->Logout();
    // The store is emptied while the request may still be on its way, so Logout must have taken
    // the cookies it needs by the time it returns.
    pc.Cookies.Clear();
    // There is no WaitForWorkers on purpose: the model's destructor itself has to let the request
    // finish.
    pc.User.reset();

    TNimbraHttp old(nullptr);
    old.SetPrivateCookies(cookies);
    EXPECT_EQ(old.Post(NimbraUrl(NimbraPath::GetMessage), {}).Status, 401);
}

TEST_F(CloudAccount, LogoutWithoutTheServiceReturnsAtOnceAndTheEndIsBounded) {
    TComputer& pc = NewComputer(1);
    ASSERT_TRUE(SignIn(pc).Success);
    // A service that takes the connection and never answers.
    TLoopbackPeer silent;
    ASSERT_GT(silent.Port(), 0);
    // Redirected only after the sign-in, which needs the real server.
    PointAt(silent.BaseUrl());
    QElapsedTimer timer;
    timer.start();
    pc.User->Logout();
    pc.Cookies.Clear();
    // Half a second covers both calls, so Logout cannot be waiting for an answer that never comes.
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_TRUE(silent.WaitForRequests(1, 5000)); // the request went out
    // The program's end waits for the sign-out, at most its time limit.
    QElapsedTimer bounded;
    bounded.start();
    pc.User.reset();
    // The extra 3000 ms is slack for a slow machine on top of the request's own time limit.
    EXPECT_LT(bounded.elapsed(), TUserNimbraModel::kLogoutTimeoutMs + 3000);
}

} // namespace
