// Runs a task now and again `ms` after each answer, never two at once: a slow
// answer delays the next run instead of overlapping it, so answers apply in
// the order they were asked. `timers` (setTimeout/clearTimeout) is for tests.
export function createPoller(task, ms, timers) {
  var t = timers || {
    setTimeout: function (fn, wait) {
      return setTimeout(fn, wait);
    },
    clearTimeout: function (id) {
      clearTimeout(id);
    },
  };
  var on = false;
  var running = false;
  var timer = null;

  function run() {
    timer = null;
    running = true;
    var settled = function () {
      running = false;
      if (on && timer === null) timer = t.setTimeout(run, ms);
    };
    var p;
    try {
      p = task();
    } catch (e) {
      p = null;
    }
    if (p && typeof p.then === 'function') p.then(settled, settled);
    else settled();
  }

  return {
    // Starts at once, unless a run is still out: its answer schedules the next.
    start: function () {
      on = true;
      if (!running && timer === null) run();
    },
    stop: function () {
      on = false;
      if (timer !== null) t.clearTimeout(timer);
      timer = null;
    },
    // The pending timer, or null while a run is out or the poller is stopped.
    timer: function () {
      return timer;
    },
  };
}
