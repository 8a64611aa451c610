// Temporary files removed when the process is interrupted.
//
// SIGINT, SIGTERM and SIGHUP remove every temporary file still being
// written, then end the process as the signal would have. Each file being
// written has a slot (its directory handle and name), filled before it is
// created and emptied after it is renamed, so that the handler touches only
// atomics and a fixed buffer and calls only unlinkat, sigaction and raise.
// While a target is written in place, the signal waits for that write to
// end: a target is then either as it was or wholly new.
#pragma once

#include <cstddef>

namespace os {

constexpr size_t TEMP_NAME_SIZE = 32;

struct TempSlot;

// Installs the handlers, once per process; a signal the process was started
// ignoring (nohup, a background job) stays ignored.
void install_interrupt_handlers();

// A slot for the temporary file `name` in the open `directory`, or null when
// all are taken (the file is then written all the same, only not removed on
// a signal).
TempSlot* claim_temp_slot(int directory, const char* name);

// The file is renamed or gone: a signal no longer touches it.
void release_temp_slot(TempSlot* slot);

// While one lives, a signal waits; one that came meanwhile takes effect when
// the last goes.
class InPlaceWrite {
public:
    InPlaceWrite();
    ~InPlaceWrite();
    InPlaceWrite(const InPlaceWrite&) = delete;
    InPlaceWrite& operator=(const InPlaceWrite&) = delete;
};

} // namespace os
