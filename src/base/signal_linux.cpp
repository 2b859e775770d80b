/*
 * Carries signals from the handler to the queues in two steps: onSignal counts the signal and
 * posts the semaphore, then watch wakes on its own task and offers each counted signal to every
 * route.
 */
#include <semaphore.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

#include "base/signal.h"
#include "base/task.h"

namespace wy {
namespace {

// A signal handler may only post a semaphore; a watcher task moves the
// signal onto the queues.
sem_t sem;
std::atomic<int> pending[16];
std::mutex mu;
std::vector<Chan<int>> routes;

void onSignal(int sig) {
  // Counted before the post, so the watcher finds the count when it wakes.
  if (sig > 0 && sig < 16) pending[sig].fetch_add(1);
  sem_post(&sem);
}

void watch() {
  for (;;) {
    while (sem_wait(&sem) != 0) {
    }
    for (int sig = 1; sig < 16; ++sig) {
      while (pending[sig].load() > 0) {
        pending[sig].fetch_sub(1);
        std::lock_guard l(mu);
        for (auto& ch : routes) ch.TrySend(sig);
      }
    }
  }
}

}  // namespace

void NotifySignals(Chan<int> ch) {
  static std::once_flag once;
  {
    std::lock_guard l(mu);
    routes.push_back(std::move(ch));
  }
  // The handlers go in last: by then a queue is registered and the semaphore they post is
  // initialised.
  std::call_once(once, [] {
    sem_init(&sem, 0, 0);
    Go("signal watcher", watch);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(sig, &sa, nullptr);
  });
}

}  // namespace wy
