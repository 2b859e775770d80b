// The legacy window's promise polyfill, run in a script context whose own
// Promise has been removed (as in the legacy engine), and beside a native one.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const polyfill = fs.readFileSync(
  path.join(here, '../../../src/cmd/wyrelink-gui/webview/legacy/promise_polyfill.js'),
  'utf8'
);

// A context without Promise, with the polyfill evaluated as the legacy window
// does: inside a function.
function legacyContext() {
  const ctx = vm.createContext({ setTimeout });
  vm.runInContext('delete this.Promise;', ctx);
  vm.runInContext('(function(){' + polyfill + ';})();', ctx);
  return ctx;
}

// Runs script in ctx; it calls done(value) once; resolves with that value.
function run(ctx, script) {
  return new Promise((resolve, reject) => {
    ctx.done = (v) => resolve(JSON.parse(JSON.stringify(v)));
    try {
      vm.runInContext(script, ctx);
    } catch (e) {
      reject(e);
    }
  });
}

describe('promise polyfill without a native Promise', () => {
  it('installs a Promise that is not the engine\'s own', () => {
    const ctx = legacyContext();
    assert.equal(vm.runInContext('typeof Promise', ctx), 'function');
    assert.equal(vm.runInContext('/native code/.test(Function.prototype.toString.call(Promise))', ctx), false);
    assert.equal(vm.runInContext('Object.keys(new Promise(function(){})).length', ctx), 3);
  });

  const cases = [
    ['resolves later, never during the executor or then', `
      var log = [];
      var p = new Promise(function (resolve) { log.push('executor'); resolve(1); });
      p.then(function (v) { log.push('then ' + v); done(log); });
      log.push('sync end');`, ['executor', 'sync end', 'then 1']],
    ['runs reactions in registration order', `
      var log = [], p = Promise.resolve('x');
      p.then(function () { log.push(1); });
      p.then(function () { log.push(2); });
      p.then(function () { log.push(3); done(log); });`, [1, 2, 3]],
    ['settles once: later resolve and reject are ignored', `
      new Promise(function (resolve, reject) { resolve('first'); reject('no'); resolve('again'); })
        .then(function (v) { done(v); }, function () { done('rejected'); });`, 'first'],
    ['a throwing executor rejects', `
      new Promise(function () { throw new Error('boom'); })
        .catch(function (e) { done(e.message); });`, 'boom'],
    ['a throwing handler rejects the next promise', `
      Promise.resolve(1).then(function () { throw 'bad'; })
        .then(function () { done('no'); }, function (r) { done(r); });`, 'bad'],
    ['values and reasons pass through missing handlers', `
      Promise.reject('r').then(function () { done('no'); })
        .then(null, function (r) { return r + '!'; }).then(undefined).then(function (v) { done(v); });`, 'r!'],
    ['adopts returned promises and thenables', `
      Promise.resolve(1)
        .then(function (v) { return Promise.resolve(v + 1); })
        .then(function (v) { return { then: function (ok) { ok(v + 1); } }; })
        .then(function (v) { done(v); });`, 3],
    ['a thenable whose then throws after resolving stays resolved', `
      Promise.resolve({ then: function (ok) { ok('kept'); throw 'late'; } })
        .then(function (v) { done(v); }, function () { done('rejected'); });`, 'kept'],
    ['a thenable whose then getter throws rejects', `
      var bad = {}; Object.defineProperty(bad, 'then', { get: function () { throw 'getter'; } });
      Promise.resolve(bad).then(function () { done('no'); }, function (r) { done(r); });`, 'getter'],
    ['resolving with itself rejects with a TypeError', `
      var p = new Promise(function (resolve) { setTimeout(function () { resolve(p); }, 0); });
      p.then(null, function (e) { done(e instanceof TypeError); });`, true],
    ['resolve returns the same promise', `
      var p = Promise.resolve(5); done(Promise.resolve(p) === p);`, true],
    ['all keeps order, resolves an empty list at once, rejects on the first failure', `
      var out = [];
      Promise.all([]).then(function (v) { out.push(v.length); });
      Promise.all([Promise.resolve(1), 2, new Promise(function (r) { setTimeout(function () { r(3); }, 5); })])
        .then(function (v) { out.push(v); })
        .then(function () { return Promise.all([1, Promise.reject('no'), new Promise(function () {})]); })
        .catch(function (r) { out.push(r); done(out); });`, [0, [1, 2, 3], 'no']],
    ['race settles with the first', `
      Promise.race([new Promise(function () {}), new Promise(function (r) { setTimeout(function () { r('slow'); }, 5); }), Promise.resolve('fast')])
        .then(function (v) { done(v); });`, 'fast'],
    ['allSettled reports each outcome in order', `
      Promise.allSettled([Promise.reject('r'), 1, Promise.resolve(2)]).then(function (v) { done(v); });`,
    [{ status: 'rejected', reason: 'r' }, { status: 'fulfilled', value: 1 }, { status: 'fulfilled', value: 2 }]],
    ['finally runs on both outcomes and passes them through', `
      var log = [];
      Promise.resolve('v')['finally'](function () { log.push('f1'); return 'ignored'; })
        .then(function (v) { log.push(v); return Promise.reject('r')['finally'](function () { log.push('f2'); }); })
        .then(null, function (r) { log.push(r); return Promise.resolve(1)['finally'](function () { throw 'from finally'; }); })
        .then(null, function (r) { log.push(r); done(log); });`, ['f1', 'v', 'f2', 'r', 'from finally']],
    ['finally waits for a promise its callback returns', `
      var log = [];
      Promise.resolve('v')['finally'](function () {
        return new Promise(function (r) { setTimeout(function () { log.push('waited'); r(); }, 5); });
      }).then(function (v) { log.push(v); done(log); });`, ['waited', 'v']],
    ['a long chain runs without growing the stack', `
      var p = Promise.resolve(0);
      for (var i = 0; i < 20000; i++) p = p.then(function (v) { return v + 1; });
      p.then(function (v) { done(v); });`, 20000],
  ];
  for (const [name, script, want] of cases) {
    it(name, async () => {
      assert.deepEqual(await run(legacyContext(), script), want);
    });
  }

  it('rejects calls without new and without an executor', () => {
    const ctx = legacyContext();
    assert.equal(vm.runInContext('try { Promise(function(){}); "no" } catch (e) { e instanceof TypeError }', ctx), true);
    assert.equal(vm.runInContext('try { new Promise(1); "no" } catch (e) { e instanceof TypeError }', ctx), true);
  });
});

describe('promise polyfill beside a native Promise', () => {
  it('keeps the native Promise and adds only what it lacks', async () => {
    const ctx = vm.createContext({ setTimeout });
    vm.runInContext('var Native = Promise; delete Promise.prototype.finally; delete Promise.allSettled;', ctx);
    vm.runInContext('(function(){' + polyfill + ';})();', ctx);
    assert.equal(vm.runInContext('Promise === Native', ctx), true);
    assert.equal(vm.runInContext('Object.keys(Promise.prototype).indexOf("finally")', ctx), -1);
    const got = await run(ctx, `
      Promise.allSettled([Native.reject('r'), 1])
        .then(function (v) { return Promise.resolve(v)['finally'](function () {}); })
        .then(function (v) { done(v); });`);
    assert.deepEqual(got, [{ status: 'rejected', reason: 'r' }, { status: 'fulfilled', value: 1 }]);
  });
});
