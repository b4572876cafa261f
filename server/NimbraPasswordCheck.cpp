/*
 * Admits one password check at a time per guard object and releases what it holds when the guard
 * is destroyed. Admission takes a token for the client address, then a place in the gate shared by
 * all requests, then a reservation for the name. The result is recorded against that reservation,
 * and the destructor returns whatever is still held.
 */
#include "NimbraPasswordCheck.h"

#include "NimbraServerParts.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace nimbra {

bool TPasswordGate::Enter() {
    std::unique_lock lock(FMutex);
    // Refuses at once only when both the places and the waiting line are full.
    if (FRunning >= FOptions.MaxConcurrentPasswordChecks && FWaiting >= FOptions.MaxWaitingPasswordChecks)
        return false;
    ++FWaiting;
    // The wait releases the mutex, so Leave() can run meanwhile. A limit of 0 counts as 1,
    // otherwise nothing could ever enter.
    const bool got = FFree.wait_for(lock, std::chrono::seconds(FOptions.PasswordCheckWaitSeconds), [this] {
        return FRunning < std::max<std::size_t>(FOptions.MaxConcurrentPasswordChecks, 1);
    });
    --FWaiting;
    if (!got)
        return false;
    ++FRunning;
    FPeak = std::max(FPeak, FRunning);
    return true;
}

void TPasswordGate::Leave() {
    {
        std::lock_guard lock(FMutex);
        --FRunning;
    }
    FFree.notify_one();
}

std::size_t TPasswordGate::Peak() const {
    std::lock_guard lock(FMutex);
    return FPeak;
}

TLoginPolicy TPasswordChecks::LoginPolicy() const {
    TLoginPolicy p;
    p.FailuresBeforeLock = FOptions.LoginFailuresBeforeLock;
    p.LockSeconds = FOptions.LoginLockSeconds;
    return p;
}

TPasswordCheck::~TPasswordCheck() {
    // Still non-zero when no result was recorded; ending with nullopt counts neither as success
    // nor as failure.
    if (FReservation != 0) {
        try {
            FChecks.FStore.EndLoginCheck(FReservation, FNameKey, std::nullopt, FChecks.FClock.Seconds(),
                                         FChecks.LoginPolicy());
        } catch (const std::exception& e) {
            // The reservation times out by itself.
            std::cerr << "nimbra-server: ending a sign-in check failed: " << e.what() << '\n';
        }
    }
    if (FInGate)
        FChecks.FGate.Leave();
}

bool TPasswordCheck::Admit(const httplib::Request& AReq, httplib::Response& ARes,
                           const std::string& ANameKey) {
    const TNimbraServerOptions& options = FChecks.FOptions;
    // Limits below 1 are raised to 1. A setting of 30 per minute becomes 0.5 tokens per second.
    if (!FChecks.FStore.TakeSignInToken(ClientAddress(AReq, options.TrustedProxies), FChecks.FClock.Now(),
                                        std::max(options.SignInBurst, 1),
                                        std::max(options.SignInsPerMinute, 1) / 60.0)) {
        SendResult(ARes, false, "Too many sign-in attempts from your address, please wait a minute!", 429);
        return false;
    }
    if (!FChecks.FGate.Enter()) {
        ARes.set_header("Retry-After", "5");
        SendResult(ARes, false, "The service is busy, please try again in a moment!", 503);
        return false;
    }
    // Set before the name is looked at, so a refusal below still gives the place back through the
    // destructor.
    FInGate = true;
    if (ANameKey.empty())
        return true;
    FReservation = FChecks.FStore.BeginLoginCheck(ANameKey, FChecks.FClock.Seconds(), FChecks.LoginPolicy());
    if (FReservation == 0) {
        SendResult(ARes, false,
                   "Too many failed logins for this account, please try again in " +
                       std::to_string(options.LoginLockSeconds) + " seconds!");
        return false;
    }
    FNameKey = ANameKey;
    return true;
}

void TPasswordCheck::Record(bool ASuccess) {
    if (FReservation == 0)
        return;
    FChecks.FStore.EndLoginCheck(FReservation, FNameKey, ASuccess, FChecks.FClock.Seconds(),
                                 FChecks.LoginPolicy());
    // Cleared only after the store call returned: if it throws, the destructor still ends the
    // reservation.
    FReservation = 0;
}

} // namespace nimbra
