#include "OwnerCall.h"

// Lives as the owner's child on the owner's thread: its destruction (with
// the owner's) closes the door under the lock, so no call is posted to it
// while or after it goes; calls queued before are dropped by Qt with it.
class TOwnerCall::TReceiver : public QObject {
public:
    TReceiver(QObject* AOwner, std::shared_ptr<TState> AState) : QObject(AOwner), FState(std::move(AState)) {}
    ~TReceiver() override {
        std::lock_guard lock(FState->Mutex);
        FState->Receiver = nullptr;
    }

private:
    std::shared_ptr<TState> FState;
};

TOwnerCall::TOwnerCall(QObject* AOwner) : FState(std::make_shared<TState>()) {
    FState->Receiver = new TReceiver(AOwner, FState);
}

bool TOwnerCall::Post(std::function<void()> ACall) const {
    std::lock_guard lock(FState->Mutex);
    if (!FState->Receiver)
        return false;
    QMetaObject::invokeMethod(FState->Receiver, std::move(ACall), Qt::QueuedConnection);
    return true;
}

bool TOwnerCall::OwnerAlive() const {
    std::lock_guard lock(FState->Mutex);
    return FState->Receiver != nullptr;
}
