#pragma once

class Clock;

// The clock the kit's timers run on: the installed platform clock, or a process-wide system
// clock when nothing is installed (a bare QML engine, the designer preview).
Clock &kitClock();
