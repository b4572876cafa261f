#pragma once

#include "NimbraClock.h"
#include "NimbraServer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace nimbra {

// Password checks (argon2, 64 MiB each) run a few at a time; a check that
// cannot start soon is refused rather than queued without end.
class TPasswordGate {
public:
    explicit TPasswordGate(const TNimbraServerOptions& AOptions) : FOptions(AOptions) {}

    bool Enter();
    void Leave();
    std::size_t Peak() const;

private:
    const TNimbraServerOptions& FOptions;
    mutable std::mutex FMutex;
    std::condition_variable FFree;
    std::size_t FRunning = 0;
    std::size_t FWaiting = 0;
    std::size_t FPeak = 0;
};

// What every password check of the server goes through: the sign-in pace
// per client address, the gate, and the lock after wrong passwords.
class TPasswordChecks {
public:
    TPasswordChecks(const TNimbraServerOptions& AOptions, TNimbraStore& AStore, const INimbraClock& AClock)
        : FOptions(AOptions), FStore(AStore), FClock(AClock), FGate(AOptions) {}

    // The most password checks that ran at the same time so far.
    std::size_t Peak() const { return FGate.Peak(); }

private:
    friend class TPasswordCheck;
    TLoginPolicy LoginPolicy() const;

    const TNimbraServerOptions& FOptions;
    TNimbraStore& FStore;
    const INimbraClock& FClock;
    TPasswordGate FGate;
};

// One request's password check, from its admission to its result.
// Admit() takes a sign-in from the client address's allowance and a place
// among the running checks, and, given a name, reserves the check against
// the name's lock (in the store, so that the lock holds across every
// server process on it). Record() notes the check's result. The place is
// given back when the guard goes; a reservation never recorded (a store
// error) ends then without a result.
class TPasswordCheck {
public:
    explicit TPasswordCheck(TPasswordChecks& AChecks) : FChecks(AChecks) {}
    ~TPasswordCheck();
    TPasswordCheck(const TPasswordCheck&) = delete;
    TPasswordCheck& operator=(const TPasswordCheck&) = delete;

    // False after answering: 429 (pace), 503 (busy) or the lock's message.
    bool Admit(const httplib::Request& AReq, httplib::Response& ARes, const std::string& ANameKey = {});
    void Record(bool ASuccess);

private:
    TPasswordChecks& FChecks;
    bool FInGate = false;
    std::string FNameKey;
    std::int64_t FReservation = 0;
};

} // namespace nimbra
