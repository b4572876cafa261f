#include "OwnerCall.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

// The calls wait in our own list under our own mutex, and an eventfd wakes
// the owner's thread: no object crosses threads inside Qt's event queue,
// whose locking the thread sanitizer cannot see, and every hand-over is
// ordered by a lock it does see.
struct TOwnerCall::TState {
    std::mutex Mutex;
    QObject* Receiver = nullptr; // null once the owner is gone
    std::vector<std::function<void()>> Pending;
    int WakeFd = -1;
};

// Lives as the owner's child on the owner's thread: its destruction (with
// the owner's) closes the door under the lock, so no call is queued while
// or after it goes, and the calls still waiting are dropped.
class TOwnerCall::TReceiver : public QObject {
public:
    TReceiver(QObject* AOwner, std::shared_ptr<TState> AState) : QObject(AOwner), FState(std::move(AState)) {
        FState->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (FState->WakeFd < 0)
            qFatal("TOwnerCall: no eventfd");
        auto* notifier = new QSocketNotifier(FState->WakeFd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TReceiver::RunPending);
    }
    ~TReceiver() override {
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard lock(FState->Mutex);
            FState->Receiver = nullptr;
            dropped.swap(FState->Pending);
            ::close(FState->WakeFd);
            FState->WakeFd = -1;
        }
    }

private:
    void RunPending() {
        std::uint64_t count = 0;
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(FState->Mutex);
            [[maybe_unused]] const ssize_t n = ::read(FState->WakeFd, &count, sizeof count);
            calls.swap(FState->Pending);
        }
        const QPointer<TReceiver> alive(this);
        for (auto& call : calls) {
            call();
            if (!alive)
                return; // a call closed the owner: the rest is dropped
        }
    }

    std::shared_ptr<TState> FState;
};

TOwnerCall::TOwnerCall(QObject* AOwner) : FState(std::make_shared<TState>()) {
    FState->Receiver = new TReceiver(AOwner, FState);
}

bool TOwnerCall::Post(std::function<void()> ACall) const {
    std::lock_guard lock(FState->Mutex);
    if (!FState->Receiver)
        return false;
    FState->Pending.push_back(std::move(ACall));
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FState->WakeFd, &one, sizeof one);
    return true;
}

bool TOwnerCall::OwnerAlive() const {
    std::lock_guard lock(FState->Mutex);
    return FState->Receiver != nullptr;
}
