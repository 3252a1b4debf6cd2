// An exclusive opener lets a waiting opener of the table in first.
//
// An operation that takes a table exclusively and gives it back (optimise,
// alter, EMPTY), run over and over, would otherwise take it again at once:
// an opener of another session or program that waited for the table's read
// lock meanwhile sleeps between its tries, and when it tries again the
// table is held once more. The waiting opener holds the slot's waiting mark
// (directory_locks.h) from its first refused try until it has the table's
// files open; an exclusive opener that finds the mark held pauses first.
//
// Thread-safety: none; used by the directory's thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace engine {

class TDataDirectory;

// The most pauses an exclusive opener makes for a waiter: a waiter whose
// lock was given back gets it at its next try, one read-pair wait later; a
// waiter that still waits for a third party's lock is not waited out.
inline constexpr uint32_t kWaitingOpenerPolls = 16;

// Before an exclusive open of `table_name` (with or without the data
// extension): while another party holds the table's waiting mark, pauses
// the longer of the read and write pairs' waits, at most
// kWaitingOpenerPolls times (the session's cancellation ends it). Nothing
// for a directory without a lock layer that locks, for a table the lock
// file has no slot for (nobody waits for it), or while this directory
// holds a lock of the table (the waiter may wait for it). Never raises:
// the pause is a courtesy, and a failure to read the lock file is met
// again by the open's own locks.
void YieldToWaitingOpeners(TDataDirectory& directory, std::string_view table_name) noexcept;

}  // namespace engine
