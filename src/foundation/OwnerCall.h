#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

// The one way work on another thread hands its outcome to a window: a call
// posted through a TOwnerCall runs later on the owner's thread (in its event
// loop), or is dropped when the owner is gone by then. Workers keep a copy
// (it is a small shared handle) and may post from any thread at any time,
// also after the owner was destroyed.
//
//   TOwnerCall toWindow(this);                 // on the window's thread
//   std::thread([toWindow, ...] {
//       auto result = Work();
//       toWindow.Post([this, result] { Show(result); });
//   }).detach();
class TOwnerCall {
public:
    // On AOwner's thread. A child object of AOwner marks its life.
    explicit TOwnerCall(QObject* AOwner);

    // Queues ACall to the owner's thread; false when the owner is gone
    // (ACall is dropped then, and also when the owner goes before it runs).
    bool Post(std::function<void()> ACall) const;
    bool OwnerAlive() const;

private:
    struct TState;
    class TReceiver;
    std::shared_ptr<TState> FState;
};
