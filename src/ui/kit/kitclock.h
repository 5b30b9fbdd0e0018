#pragma once

class Clock;

// The clock the kit's timers run on: the one handed over with setKitClock, else the installed
// platform clock. The kit picks no implementation itself: the composition root (or a test)
// hands one over before any kit timer starts; a kit timer without a clock is a wiring bug and
// stops the program with a message saying so.
Clock &kitClock();

// Not owned; it must outlive every kit object. nullptr returns to the platform clock.
void setKitClock(Clock *clock);
