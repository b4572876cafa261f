#pragma once

#include "NimbraHttp.h"
#include "NimbraUserData.h"
#include "NimbraWorker.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// A one-shot worker: runs once on its own thread, then hands its
// end-of-work handler to the interface thread. Its owner keeps it until it
// has finished and joins it at the latest when the owner goes.
class TNimbraOneShotThread {
public:
    explicit TNimbraOneShotThread(TNimbraCookieStore* ACookies);
    virtual ~TNimbraOneShotThread();
    TNimbraOneShotThread(const TNimbraOneShotThread&) = delete;
    TNimbraOneShotThread& operator=(const TNimbraOneShotThread&) = delete;

    void Start(IUiDispatcher* AUi);
    bool IsFinished() const { return FFinished; }
    void Cancel() { FIdHTTP.Abort(); }
    void Join();
    // A worker whose request must reach the service (the sign-out) is not
    // cancelled when its owner goes; the owner waits for it instead.
    void SetRunsToEnd() { FRunsToEnd = true; }
    bool RunsToEnd() const { return FRunsToEnd; }

    TNimbraHttp& Http() { return FIdHTTP; }

protected:
    virtual void Execute() = 0;
    virtual void Finish() = 0; // the end-of-work handler, on the interface thread
    TNimbraHttp FIdHTTP;

private:
    std::thread FThread;
    std::atomic<bool> FFinished{false};
    bool FRunsToEnd = false;
};

// The generic account request: posts Params to Url and reads "success" and
// "msg".
class THttpPostThread : public TNimbraOneShotThread {
public:
    using TFinishEvent = std::function<void(THttpPostThread&)>;
    explicit THttpPostThread(TNimbraCookieStore* ACookies = nullptr) : TNimbraOneShotThread(ACookies) {}
    ~THttpPostThread() override { Join(); }

    QString Url;
    TNimbraForm Params;
    bool Success = false;
    QString Msg;
    TFinishEvent OnFinish;

protected:
    void Execute() override;
    void Finish() override {
        if (OnFinish)
            OnFinish(*this);
    }
};

// The sign-in worker: UserLogin, then GetUserInfo on the same client. The
// worker reads the account into its own User; the end-of-work handler, on
// the interface thread, stores it into the user record it was given (a
// session global that only the interface thread writes) before OnFinish.
class TLoginThread : public TNimbraOneShotThread {
public:
    using TFinishEvent = std::function<void(TLoginThread&)>;
    TLoginThread(TNimbraCookieStore* ACookies, TKtNimbraUserInfo* AUser)
        : TNimbraOneShotThread(ACookies), FUser(AUser) {}
    ~TLoginThread() override { Join(); }

    QString HostURL; // the service's base address, taken when the sign-in starts
    QString Account;
    QString Password; // the MD5 digest of the typed password
    bool Success = false;
    QString Msg;
    TKtNimbraUserInfo User; // the signed-in account, read by the worker
    TFinishEvent OnFinish;

    void DoLogin();
    void DoGetUserInfo();

protected:
    void Execute() override { DoLogin(); }
    void Finish() override;

private:
    TKtNimbraUserInfo* FUser;
};

// The gateway to the service's account handlers.
class TUserNimbraModel {
public:
    // AUi: where end-of-work handlers run (null: on the worker). ACookies and
    // AUser default to the program's cookie store and Session::NimbraUser.
    explicit TUserNimbraModel(IUiDispatcher* AUi = nullptr, TNimbraCookieStore* ACookies = nullptr,
                              TKtNimbraUserInfo* AUser = nullptr);
    // Cancels the requests in flight and waits for the workers, except a
    // sign-out in flight: that one is waited for (at most its time limit,
    // kLogoutTimeoutMs), so the service session ends before the program
    // does. The window shuts its dispatcher down first, so no worker waits
    // for a handler.
    ~TUserNimbraModel();
    TUserNimbraModel(const TUserNimbraModel&) = delete;
    TUserNimbraModel& operator=(const TUserNimbraModel&) = delete;

    // Signs in (APassword already digested); returns at once.
    void LoginValidate(const QString& AAccount, const QString& APassword,
                       TLoginThread::TFinishEvent ALoginFinishEvent);
    // Ends the service session of the cookie store's session cookie. The
    // request is sent by a worker with a short time limit from a copy of
    // the cookies taken now, so the caller may clear the store at once and
    // the interface never waits for the network; destroying the model
    // waits for it (at most kLogoutTimeoutMs). Failures are ignored; with
    // no cookie in the store nothing is sent.
    void Logout();
    void EditUser(int AAccountID, const QString& ANickname, const QString& AEmail,
                  THttpPostThread::TFinishEvent AFinishEvent);
    void ChangeUserPwd(int AAccountID, const QString& AOldPassword, const QString& ANewPassword,
                       THttpPostThread::TFinishEvent AFinishEvent);

    // Waits until every worker started so far has finished (tests, exit).
    void WaitForWorkers();
    // True from LoginValidate() until its worker has ended, its
    // end-of-work handler included (a handler that asks the user keeps it
    // true). The status timer leaves the session alone meanwhile.
    bool IsSigningIn();

    static constexpr int kLogoutTimeoutMs = 5000;

private:
    void Launch(std::unique_ptr<TNimbraOneShotThread> AWorker);
    void Reap();
    THttpPostThread* NewPost(const QString& APath, TNimbraForm AForm, THttpPostThread::TFinishEvent AFinish);

    IUiDispatcher* FUi;
    TNimbraCookieStore* FCookies;
    TKtNimbraUserInfo* FUser;
    std::mutex FMutex;
    std::list<std::unique_ptr<TNimbraOneShotThread>> FWorkers;
    TLoginThread* FLoginThread = nullptr;
    THttpPostThread* FEditUserThread = nullptr;
    THttpPostThread* FChangeUserThread = nullptr;
};

// The service paths of the account requests.
// A new cloud password may hold only printable ASCII (space to "~"): the
// sign-in digest turns every other character into "?", so the service could
// not tell such passwords apart. Signing in with an existing password is not
// checked.
bool IsCloudPasswordText(const QString& APassword);
inline const QString kCloudPasswordCharsMsg = QStringLiteral(
    "Use letters, digits and the symbols of an English keyboard: other characters cannot be told apart by "
    "the service");

namespace NimbraPath {
inline const QString UserLogin = QStringLiteral("/Common/DoUser.ashx?act=UserLogin");
inline const QString GetUserInfo = QStringLiteral("/Common/DoUser.ashx?act=GetUserInfo");
inline const QString UserLogout = QStringLiteral("/Common/DoUser.ashx?act=UserLogout");
inline const QString EditUser = QStringLiteral("/Common/DoUser.ashx?act=EditUser2");
inline const QString ChangeUserPwd = QStringLiteral("/Common/DoUser.ashx?act=ChangeUserPwd2");
inline const QString ListContact = QStringLiteral("/Contacts/DoContact.ashx?act=ListContact");
inline const QString ListTags = QStringLiteral("/Contacts/DoContactTags.ashx?act=ListTags");
inline const QString UpdateContactDetail = QStringLiteral("/Contacts/DoContact.ashx?act=UpdateContactDetail");
inline const QString DeleteContact = QStringLiteral("/Contacts/DoContact.ashx?act=DeleteContact");
inline const QString GetMessage = QStringLiteral("/Common/DoMessage.ashx?act=GetMessage");
} // namespace NimbraPath
