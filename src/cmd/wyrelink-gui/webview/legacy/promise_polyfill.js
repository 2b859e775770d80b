// Promise for the legacy engine, which has none, evaluated in its page before
// anything else: installs Promise only where it is missing, and adds finally
// and allSettled where an engine's own Promise lacks them. ES5 only.
(function (global) {
  'use strict';

  var PENDING = 0;
  var FULFILLED = 1;
  var REJECTED = 2;

  // Reactions run after the current script, in order, as one batch: through a
  // mutation observer where the engine has one (before the next paint), else
  // through a zero timeout.
  var queue = [];
  var flushing = false;
  var requestFlush;

  function flush() {
    for (var i = 0; i < queue.length; i++) queue[i]();
    queue = [];
    flushing = false;
  }

  if (typeof MutationObserver !== 'undefined' && typeof document !== 'undefined') {
    var node = document.createTextNode('');
    var toggle = false;
    new MutationObserver(flush).observe(node, { characterData: true });
    requestFlush = function () {
      toggle = !toggle;
      node.data = toggle ? '1' : '0';
    };
  } else {
    requestFlush = function () {
      setTimeout(flush, 0);
    };
  }

  function enqueue(task) {
    queue.push(task);
    if (!flushing) {
      flushing = true;
      requestFlush();
    }
  }

  function isObjectLike(x) {
    return x !== null && (typeof x === 'object' || typeof x === 'function');
  }

  function define(target, name, value) {
    Object.defineProperty(target, name, { value: value, writable: true, configurable: true, enumerable: false });
  }

  function Promise(executor) {
    if (!(this instanceof Promise)) throw new TypeError('Promise must be called with new');
    if (typeof executor !== 'function') throw new TypeError('Promise resolver ' + executor + ' is not a function');
    this._state = PENDING;
    this._value = undefined;
    this._reactions = [];
    var r = resolvingFunctions(this);
    try {
      executor(r.resolve, r.reject);
    } catch (e) {
      r.reject(e);
    }
  }

  // A resolve and reject pair of which only the first call counts.
  function resolvingFunctions(promise) {
    var done = false;
    return {
      resolve: function (value) {
        if (done) return;
        done = true;
        resolve(promise, value);
      },
      reject: function (reason) {
        if (done) return;
        done = true;
        settle(promise, REJECTED, reason);
      }
    };
  }

  function resolve(promise, x) {
    if (x === promise) {
      settle(promise, REJECTED, new TypeError('A promise cannot be resolved with itself'));
      return;
    }
    if (isObjectLike(x)) {
      var then;
      try {
        then = x.then;
      } catch (e) {
        settle(promise, REJECTED, e);
        return;
      }
      if (typeof then === 'function') {
        // A thenable is followed after the current script, like any reaction.
        var r = resolvingFunctions(promise);
        enqueue(function () {
          try {
            then.call(x, r.resolve, r.reject);
          } catch (e) {
            r.reject(e);
          }
        });
        return;
      }
    }
    settle(promise, FULFILLED, x);
  }

  function settle(promise, state, value) {
    if (promise._state !== PENDING) return;
    promise._state = state;
    promise._value = value;
    var reactions = promise._reactions;
    promise._reactions = null;
    for (var i = 0; i < reactions.length; i++) schedule(promise, reactions[i]);
  }

  function schedule(promise, reaction) {
    enqueue(function () {
      var fulfilled = promise._state === FULFILLED;
      var handler = fulfilled ? reaction.onFulfilled : reaction.onRejected;
      if (typeof handler !== 'function') {
        if (fulfilled) reaction.resolve(promise._value);
        else reaction.reject(promise._value);
        return;
      }
      var result;
      try {
        result = handler(promise._value);
      } catch (e) {
        reaction.reject(e);
        return;
      }
      reaction.resolve(result);
    });
  }

  define(Promise.prototype, 'then', function (onFulfilled, onRejected) {
    var reaction = { onFulfilled: onFulfilled, onRejected: onRejected };
    var next = new Promise(function (resolve, reject) {
      reaction.resolve = resolve;
      reaction.reject = reject;
    });
    if (this._state === PENDING) this._reactions.push(reaction);
    else schedule(this, reaction);
    return next;
  });

  define(Promise.prototype, 'catch', function (onRejected) {
    return this.then(undefined, onRejected);
  });

  define(Promise, 'resolve', function (value) {
    if (value instanceof Promise && value.constructor === Promise) return value;
    return new Promise(function (resolve) {
      resolve(value);
    });
  });

  define(Promise, 'reject', function (reason) {
    return new Promise(function (resolve, reject) {
      reject(reason);
    });
  });

  // Each of the list's values, as a promise of the given constructor.
  function each(P, list, fn) {
    var items = Array.prototype.slice.call(list);
    for (var i = 0; i < items.length; i++) fn(P.resolve(items[i]), i);
    return items.length;
  }

  define(Promise, 'all', function (list) {
    var P = this;
    return new P(function (resolve, reject) {
      var values = [];
      var left = 0;
      var n = each(P, list, function (p, i) {
        left++;
        p.then(function (value) {
          values[i] = value;
          if (--left === 0) resolve(values);
        }, reject);
      });
      if (n === 0) resolve(values);
    });
  });

  define(Promise, 'race', function (list) {
    var P = this;
    return new P(function (resolve, reject) {
      each(P, list, function (p) {
        p.then(resolve, reject);
      });
    });
  });

  function allSettled(list) {
    var P = this;
    return new P(function (resolve) {
      var results = [];
      var left = 0;
      var n = each(P, list, function (p, i) {
        left++;
        var record = function (result) {
          results[i] = result;
          if (--left === 0) resolve(results);
        };
        p.then(
          function (value) {
            record({ status: 'fulfilled', value: value });
          },
          function (reason) {
            record({ status: 'rejected', reason: reason });
          }
        );
      });
      if (n === 0) resolve(results);
    });
  }

  function promiseFinally(onFinally) {
    var P = typeof this.constructor === 'function' ? this.constructor : global.Promise;
    if (typeof onFinally !== 'function') return this.then(onFinally, onFinally);
    return this.then(
      function (value) {
        return P.resolve(onFinally()).then(function () {
          return value;
        });
      },
      function (reason) {
        return P.resolve(onFinally()).then(function () {
          throw reason;
        });
      }
    );
  }

  if (typeof global.Promise !== 'function') define(global, 'Promise', Promise);
  var Installed = global.Promise;
  if (typeof Installed.prototype['finally'] !== 'function') define(Installed.prototype, 'finally', promiseFinally);
  if (typeof Installed.allSettled !== 'function') define(Installed, 'allSettled', allSettled);
})(typeof window !== 'undefined' ? window : this);
