/*
 * Runs the cloud account requests on one-shot worker threads, so the caller gets control back
 * while the network is busy. The model fills in a worker, stores it in FWorkers under FMutex and
 * starts it; the worker runs Execute() on its own thread, then Finish() through the dispatcher or,
 * without one, on the same thread. The finished flag is raised last, and finished workers stay in
 * the list until a later launch or wait reaps them. A sign-in makes two requests and succeeds only
 * when both do.
 */
#include "UserNimbraModel.h"

#include "KorvantaCommon.h"
#include "NimbraJson.h"
#include "Session.h"

#include <algorithm>

// --- one-shot workers ---

TNimbraOneShotThread::TNimbraOneShotThread(TNimbraCookieStore* ACookies)
    : FIdHTTP(ACookies ? ACookies : &NimbraCookieStore()) {}

// The derived workers join in their own destructors as well: by the time this one runs, their
// members and their Execute() and Finish() are gone. This call covers a subclass that holds
// nothing of its own.
TNimbraOneShotThread::~TNimbraOneShotThread() {
    Join();
}

// Everything the worker reads (address, form, time limits, handler) must be set before this call,
// because the new thread reads it without a lock.
void TNimbraOneShotThread::Start(IUiDispatcher* AUi) {
    FThread = std::thread([this, AUi] {
        // An exception that left the thread function would end the whole program through
        // std::terminate, so it is logged here. Finish() runs even then, so the handler still
        // hears of the failure.
        try {
            Execute();
        } catch (const std::exception& e) {
            qWarning("A cloud request failed: %s", e.what());
        } catch (...) {
            qWarning("A cloud request failed: unknown error");
        }
        const auto finish = [this] {
            // Guarded on its own, since the handler may run on the dispatcher's thread, outside
            // the try block above.
            try {
                Finish();
            } catch (const std::exception& e) {
                qWarning("Handling a cloud reply failed: %s", e.what());
            } catch (...) {
                qWarning("Handling a cloud reply failed: unknown error");
            }
        };
        if (AUi)
            AUi->RunAndWait(finish);
        else
            finish();
        // Raised only after the handler has returned: IsSigningIn() and Reap() count a worker as
        // busy while its handler runs.
        FFinished = true;
    });
}

void TNimbraOneShotThread::Join() {
    // A thread cannot join itself, so a call from the worker's own thread, such as from a handler
    // run without a dispatcher, returns at once.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void THttpPostThread::Execute() {
    const TNimbraResult result = NimbraPostExchange(FIdHTTP, Url, Params);
    Success = result.Success;
    Msg = result.Msg;
}

// --- sign-in ---

void TLoginThread::DoLogin() {
    // Stays false if the request throws, so Finish() then reports a failed sign-in.
    Success = false;
    FIdHTTP.SetUserAgent(GetUserAgent());
    const TNimbraForm form = {{QStringLiteral("username"), Account},
                              {QStringLiteral("password"), Password},
                              {QStringLiteral("validatecode"), MD5Hex(Password)}};
    const TNimbraResult result = NimbraPostExchange(FIdHTTP, HostURL + NimbraPath::UserLogin, form);
    Success = result.Success;
    Msg = result.Msg;
    if (Success)
        DoGetUserInfo();
}

// A sign-in without a readable account does not count: a failed request or a bad reply turns
// Success back to false and replaces Msg.
void TLoginThread::DoGetUserInfo() {
    const THttpReply reply = FIdHTTP.Get(HostURL + NimbraPath::GetUserInfo);
    if (!reply.Ok) {
        Success = false;
        Msg = reply.Error;
        return;
    }
    try {
        ReadNimbraUserInfo(reply.Body, User);
    } catch (const ENimbraReplyError& e) {
        Success = false;
        Msg = e.Message();
    }
}

// The account is stored before OnFinish, so the handler already finds the new user in the shared
// record. After a failed sign-in the old record stays as it was.
void TLoginThread::Finish() {
    if (Success && FUser)
        *FUser = User;
    if (OnFinish)
        OnFinish(*this);
}

// --- TUserNimbraModel ---

TUserNimbraModel::TUserNimbraModel(IUiDispatcher* AUi, TNimbraCookieStore* ACookies, TKtNimbraUserInfo* AUser)
    : FUi(AUi), FCookies(ACookies ? ACookies : &NimbraCookieStore()),
      FUser(AUser ? AUser : &Session::NimbraUser) {}

TUserNimbraModel::~TUserNimbraModel() {
    std::lock_guard lock(FMutex);
    // A sign-out still in flight is waited for (its own time limit bounds
    // it): cut off, it would leave the service session open.
    for (auto& worker : FWorkers)
        if (!worker->RunsToEnd())
            worker->Cancel();
    // Joined in a second loop, after every cancel has been sent, so the workers wind down side by
    // side instead of one after another.
    for (auto& worker : FWorkers)
        worker->Join();
    FWorkers.clear();
}

// The caller must hold FMutex. Only finished workers are joined, so the wait is short.
void TUserNimbraModel::Reap() {
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        if ((*it)->IsFinished()) {
            (*it)->Join();
            // The three named pointers do not own their workers; each is cleared before the erase
            // below destroys what it points to.
            TNimbraOneShotThread* done = it->get();
            if (done == FLoginThread)
                FLoginThread = nullptr;
            if (done == FEditUserThread)
                FEditUserThread = nullptr;
            if (done == FChangeUserThread)
                FChangeUserThread = nullptr;
            it = FWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

// Finished workers are dropped here, so the list does not grow with each request.
void TUserNimbraModel::Launch(std::unique_ptr<TNimbraOneShotThread> AWorker) {
    std::lock_guard lock(FMutex);
    Reap();
    TNimbraOneShotThread* worker = AWorker.get();
    FWorkers.push_back(std::move(AWorker));
    worker->Start(FUi);
}

// Joins one unfinished worker at a time and then looks again, so requests that a handler starts
// meanwhile are waited for too.
void TUserNimbraModel::WaitForWorkers() {
    for (;;) {
        TNimbraOneShotThread* pending = nullptr;
        {
            std::lock_guard lock(FMutex);
            Reap();
            for (auto& worker : FWorkers)
                if (!worker->IsFinished())
                    pending = worker.get();
        }
        if (!pending)
            return;
        // Joined with FMutex released: a handler that launches another request needs the mutex,
        // and the two would otherwise wait for each other.
        pending->Join();
    }
}

// Searches the list instead of testing FLoginThread, which stays set after the worker has finished
// until the next Reap().
bool TUserNimbraModel::IsSigningIn() {
    std::lock_guard lock(FMutex);
    for (const auto& worker : FWorkers)
        if (dynamic_cast<const TLoginThread*>(worker.get()) && !worker->IsFinished())
            return true;
    return false;
}

void TUserNimbraModel::LoginValidate(const QString& AAccount, const QString& APassword,
                                     TLoginThread::TFinishEvent ALoginFinishEvent) {
    auto worker = std::make_unique<TLoginThread>(FCookies, FUser);
    worker->HostURL = NimbraUrl(QString());
    worker->Account = AAccount;
    worker->Password = APassword;
    worker->OnFinish = std::move(ALoginFinishEvent);
    FLoginThread = worker.get();
    Launch(std::move(worker));
}

// The model keeps ownership; the returned pointer is good only until Reap() erases the finished
// worker.
THttpPostThread* TUserNimbraModel::NewPost(const QString& APath, TNimbraForm AForm,
                                           THttpPostThread::TFinishEvent AFinish) {
    auto worker = std::make_unique<THttpPostThread>(FCookies);
    worker->Url = NimbraUrl(APath);
    worker->Params = std::move(AForm);
    worker->OnFinish = std::move(AFinish);
    THttpPostThread* raw = worker.get();
    Launch(std::move(worker));
    return raw;
}

void TUserNimbraModel::Logout() {
    const QStringList cookies = FCookies->Snapshot();
    if (cookies.isEmpty())
        return;
    auto worker = std::make_unique<THttpPostThread>(FCookies);
    worker->Url = NimbraUrl(NimbraPath::UserLogout);
    worker->Http().SetPrivateCookies(cookies);
    worker->Http().SetTimeouts(kLogoutTimeoutMs, kLogoutTimeoutMs);
    worker->SetRunsToEnd();
    // The outcome is not used; no handler runs on the interface.
    std::lock_guard lock(FMutex);
    // The steps of Launch(), repeated because Launch() would pass FUi to Start(), and the sign-out
    // must not wait for the interface thread.
    Reap();
    TNimbraOneShotThread* raw = worker.get();
    FWorkers.push_back(std::move(worker));
    raw->Start(nullptr);
}

void TUserNimbraModel::EditUser(int AAccountID, const QString& ANickname, const QString& AEmail,
                                THttpPostThread::TFinishEvent AFinishEvent) {
    FEditUserThread = NewPost(NimbraPath::EditUser,
                              {{QStringLiteral("ID"), QString::number(AAccountID)},
                               {QStringLiteral("Nickname"), ANickname},
                               {QStringLiteral("Email"), AEmail}},
                              std::move(AFinishEvent));
}

void TUserNimbraModel::ChangeUserPwd(int AAccountID, const QString& AOldPassword, const QString& ANewPassword,
                                     THttpPostThread::TFinishEvent AFinishEvent) {
    FChangeUserThread = NewPost(NimbraPath::ChangeUserPwd,
                                {{QStringLiteral("ID"), QString::number(AAccountID)},
                                 {QStringLiteral("OldPassword"), AOldPassword},
                                 {QStringLiteral("Password"), ANewPassword}},
                                std::move(AFinishEvent));
}

// An empty password passes, as there is no character to refuse; a length rule is up to the caller.
// "é" (0xE9) and a tab (0x09) both fail.
bool IsCloudPasswordText(const QString& APassword) {
    return std::all_of(APassword.begin(), APassword.end(),
                       [](QChar AChar) { return AChar.unicode() >= 0x20 && AChar.unicode() <= 0x7e; });
}
