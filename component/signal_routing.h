#pragma once

namespace ostrandel {

// The structured exception the C runtime's fatal signals become on Windows, carrying the signal
// number as its one argument.
inline constexpr unsigned long signal_exception_code = 0x6F8E1DC8;

// Routes the runtime's signals 2, 15, 21 and 22 to a handler that raises signal_exception_code,
// and turns off the runtime's abort message and fault report, so that the player's crash
// handling sees them. Elsewhere the process keeps its default behaviour.
void route_fatal_signals() noexcept;

}  // namespace ostrandel
