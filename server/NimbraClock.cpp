/*
 * Supplies the service's time from the system's wall clock, through one shared clock object.
 */
#include "NimbraClock.h"

#include <chrono>
#include <cmath>

namespace nimbra {

std::int64_t INimbraClock::Seconds() const {
    // Rounds down, where a plain cast would turn -0.5 into 0.
    return static_cast<std::int64_t>(std::floor(Now()));
}

double TSystemClock::Now() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<INimbraClock> SystemClock() {
    static const auto clock = std::make_shared<TSystemClock>();
    return clock;
}

} // namespace nimbra
