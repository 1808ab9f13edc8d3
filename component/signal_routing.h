#pragma once

namespace ostrandel {

// The structured exception the C runtime's fatal signals become on Windows, carrying the signal
// number as its one argument.
inline constexpr unsigned long signal_exception_code = 0x6F8E1DC8;

// Routes the runtime's signals 2, 15, 21 and 22 to a handler that raises signal_exception_code,
// and turns off the runtime's abort message and fault report, so that the player's crash
// handling sees them. Remembers what was in place. Elsewhere the process keeps its default
// behaviour.
void route_fatal_signals() noexcept;

// Puts back what route_fatal_signals found: a signal's handler where ours is still the one in
// place, the abort behaviour where ours is still set. What someone else set since stays: the
// module is about to leave the process, and a handler left behind in it would be called at an
// address that no longer holds code.
void restore_fatal_signals() noexcept;

}  // namespace ostrandel
