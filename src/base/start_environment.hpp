#pragma once

namespace velmora {

// The environment as this process found it. GTK takes the launch's
// activation token out of the environment once its display is open, on the
// main thread, and a worker reading the live environment meanwhile could
// read memory being rewritten. main() copies it before any thread starts;
// every later reader, and every child we start, uses the copy.
void captureStartEnvironment();

// A variable of the copy, or null when unset. Until the copy is taken (a
// test program without our main()) it is the live environment's.
const char* startEnv(const char* name);

// The copy as NAME=value entries ending in null, for a child: without the
// launch's activation token, which was this process's to use, as GTK
// leaves it.
char* const* childEnvironment();

}  // namespace velmora
