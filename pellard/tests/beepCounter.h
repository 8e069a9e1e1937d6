#pragma once
// The frame's beeps, counted: a test that checks a refused command beeps
// points the beep hook at countBeep (frameSettings::setBeepHook), sets
// gBeeps to 0 and reads it after. Atomic: a worker thread's dialog may beep.

#include <atomic>

namespace gui_test {

inline std::atomic<int> gBeeps{0};
inline void countBeep() { ++gBeeps; }

}  // namespace gui_test
