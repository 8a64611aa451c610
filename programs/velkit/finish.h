// The end of a run: what it printed to standard output made sure of.
#pragma once

namespace velkit {

// The run's exit status once standard output is flushed and closed: 1, with
// a message on standard error, when anything written there was lost (a full
// disk, /dev/full). Call once, as the last thing before exiting.
int with_stdout_closed(int status);

} // namespace velkit
