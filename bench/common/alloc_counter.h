// Counts heap allocations of the whole benchmark program (alloc_counter.cpp
// replaces the global operator new), so a benchmark can report how many its
// loop made.
#pragma once

#include <atomic>

extern std::atomic<long> g_allocations;
