#pragma once

// How long a test waits for a step that will come (a window, a console line, a reply, a
// rewrite written, a process's end): on a machine loaded to four times its cores it takes
// seconds where a quiet one takes a moment. Given up on early, a step's late answer would be
// taken for the next one's. Waits that check that nothing happens keep their own short spans.
constexpr int StepCeilingMs = 60000;
