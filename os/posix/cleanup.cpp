/*
 * Keeps a fixed table of the temporary files being written, which a signal handler walks to unlink
 * them before the process ends by that same signal. Ordinary code claims and releases slots, and
 * shares with the handler only the table and two atomics. While in-place writes are counted, the
 * handler just records the signal; the destructor that brings the count to zero raises it again,
 * and the handler then runs in full.
 */
#include "os/posix/cleanup.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace os {

namespace {

constexpr int TEMP_SLOTS = 256; // files written at once (velkit's jobs)
constexpr int SLOT_FREE = -1;
// Both markers are negative, so the handler's test for a handle of 0 or more skips free and
// half-filled slots alike.
constexpr int SLOT_CLAIMED = -2;

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

struct TempSlot {
    std::atomic<int> directory{SLOT_FREE}; // a handle once the name is complete
    char name[TEMP_NAME_SIZE];
};

namespace {

TempSlot temp_slots[TEMP_SLOTS];
std::atomic<int> in_place_writes{0};
std::atomic<int> deferred_signal{0};

void end_as_signal(int signal_number)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number); // delivered once the handler returns
}

extern "C" void on_interrupt(int signal_number)
{
    if (in_place_writes.load() > 0) {
        deferred_signal.store(signal_number);
        return;
    }
    for (TempSlot& slot : temp_slots) {
        int directory = slot.directory.load();
        if (directory >= 0)
            unlinkat(directory, slot.name, 0);
    }
    end_as_signal(signal_number);
}

} // namespace

void install_interrupt_handlers()
{
    static const bool installed = [] {
        for (int signal_number : CLEANUP_SIGNALS) {
            struct sigaction old;
            if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = on_interrupt;
            // Blocks other signals while the handler runs.
            sigfillset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

TempSlot* claim_temp_slot(int directory, const char* name)
{
    for (TempSlot& slot : temp_slots) {
        // Reset for each slot, as a failed exchange overwrites it with the slot's value.
        int expected = SLOT_FREE;
        if (slot.directory.compare_exchange_strong(expected, SLOT_CLAIMED)) {
            std::snprintf(slot.name, sizeof slot.name, "%s", name);
            // Stored last: this makes the slot visible to the handler, which must not see a handle
            // beside an unfinished name. `directory` must stay open until the slot is released.
            slot.directory.store(directory);
            return &slot;
        }
    }
    return nullptr;
}

void release_temp_slot(TempSlot* slot)
{
    if (slot != nullptr)
        slot->directory.store(SLOT_FREE);
}

InPlaceWrite::InPlaceWrite()
{
    in_place_writes.fetch_add(1);
}

InPlaceWrite::~InPlaceWrite()
{
    if (in_place_writes.fetch_sub(1) == 1) {
        int signal_number = deferred_signal.exchange(0);
        if (signal_number != 0)
            raise(signal_number);
    }
}

} // namespace os
