#pragma once

#include <cstdint>
#include <memory>

// The time the service goes by: lock expiry, session idling and sign-in
// pacing all read it here, so that tests can move it on.
namespace nimbra {

class INimbraClock {
public:
    virtual ~INimbraClock() = default;
    // Unix time in seconds, with a fraction.
    virtual double Now() const = 0;
    // Unix time in whole seconds.
    std::int64_t Seconds() const;
};

// The system's wall clock.
class TSystemClock final : public INimbraClock {
public:
    double Now() const override;
};

std::shared_ptr<INimbraClock> SystemClock();

} // namespace nimbra
