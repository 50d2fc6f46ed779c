// The run loop: bring up every display, show the splash picture, idle until
// interrupted, halt what was made.
#pragma once

namespace sondril {

// The run step, after the command line and the configuration are taken care
// of (command.h). Returns after the halting pass; fatal failures end the
// process with status 1.
void entrypoint();

}  // namespace sondril
