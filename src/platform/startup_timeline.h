// The host's start-up timeline: when the environment variable NRO_STARTUP_TIMELINE is set,
// each phase of the start-up logs one line "nerovo startup: <phase> at <us> us", the moment
// read from the steady clock (CLOCK_MONOTONIC), which a benchmark that started the process
// reads too. Unset, a mark costs one load of a cached flag.
// Any thread may mark; the main thread marks every phase the host has.
#pragma once

#include <string_view>

// Logs the phase with the current moment when the timeline is on.
void NROStartupMark(std::string_view phase);

// True when the timeline is on (read once from the environment).
bool NROStartupTimelineEnabled();
