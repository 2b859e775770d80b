#pragma once

// The waiting machinery behind Chan, Event, Context, timers and Select.
//
// Every queue, event, context and timer is guarded by one process-wide lock.
// A select over several of them then needs no lock ordering and no retry
// protocol: it looks at all cases under the lock, and if none is ready it parks
// one record per case and sleeps on a condition variable of its own. The party
// that completes one of those records unparks all of them and wakes it.
// At this program's rates the lock is never held for long.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>

namespace wy::detail {

// The one lock.
std::mutex& Mu();

struct Waiter;
struct WaitList;

// One parked operation of a waiter: a receive, a send or an event wait.
struct Sudog {
  Waiter* waiter = nullptr;
  int index = 0;             // the select case it stands for
  void* elem = nullptr;      // send: the T to take; receive: the std::optional<T> to fill
  bool closed = false;       // completed because the queue was closed
  WaitList* list = nullptr;  // where it is parked; null when not parked
  Sudog* prev = nullptr;
  Sudog* next = nullptr;
};

// FIFO of parked operations (intrusive, so parking never allocates).
struct WaitList {
  Sudog* head = nullptr;
  Sudog* tail = nullptr;

  bool Empty() const { return head == nullptr; }
  Sudog* Front() const { return head; }
  void Push(Sudog* s);
  void Remove(Sudog* s);
};

// A thread blocked in Select.
struct Waiter {
  std::condition_variable* cv;  // the thread's own
  std::span<Sudog> sudogs;
  int fired = -1;  // the case that completed
};

// Completes s: records its case as the waiter's outcome, unparks every
// operation of that waiter (s included) and wakes it. Lock held.
void Complete(Sudog* s, bool closed = false);

// One case of a select. Called with the lock held.
class SelectCase {
 public:
  // Performs the operation if it can complete now.
  virtual bool TryLocked() = 0;
  // Parks s (waiter and index are set) where a completing party will find it;
  // a case that can never complete parks nothing.
  virtual void ParkLocked(Sudog* s) = 0;
  // Called once the parked s was completed by another party.
  virtual void FinishLocked(const Sudog& /*s*/) {}

 protected:
  ~SelectCase() = default;
};

// Completes one of cases and returns its index. Ready cases are tried in a
// random order, so each ready case is equally likely to win. Without block,
// returns -1 when none is ready; with it, waits (forever if no case can ever
// complete).
int Select(std::span<SelectCase* const> cases, bool block);

}  // namespace wy::detail
