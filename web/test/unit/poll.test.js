import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPoller } from '../../src/lib/poll.js';

// Timers that run only when told, and a task whose answers the test gives.
function rig() {
  const timers = new Map();
  let next = 1;
  const clock = {
    setTimeout: (fn, ms) => {
      timers.set(next, { fn, ms });
      return next++;
    },
    clearTimeout: (id) => timers.delete(id),
  };
  const out = [];
  const task = () =>
    new Promise((resolve, reject) => {
      out.push({ resolve, reject });
    });
  const fire = () => {
    assert.equal(timers.size, 1, 'one timer pending');
    const [id, t] = [...timers][0];
    timers.delete(id);
    assert.equal(t.ms, 2000);
    t.fn();
  };
  const settle = () => new Promise((r) => setImmediate(r));
  return { timers, clock, out, task, fire, settle };
}

describe('status polls', () => {
  it('asks again only 2 seconds after the answer, never while a request is out', async () => {
    const r = rig();
    const p = createPoller(r.task, 2000, r.clock);
    p.start();
    assert.equal(r.out.length, 1, 'at once');
    assert.equal(r.timers.size, 0, 'nothing scheduled while the request is out');
    p.start();
    assert.equal(r.out.length, 1, 'a second start does not overlap');
    r.out[0].resolve();
    await r.settle();
    r.fire();
    assert.equal(r.out.length, 2);
    r.out[1].reject(new Error('slow and failed'));
    await r.settle();
    r.fire();
    assert.equal(r.out.length, 3, 'a failure schedules the next too');
  });

  it('stops, and on a restart waits for a request still out instead of sending another', async () => {
    const r = rig();
    const p = createPoller(r.task, 2000, r.clock);
    p.start();
    r.out[0].resolve();
    await r.settle();
    p.stop();
    assert.equal(r.timers.size, 0);
    p.start();
    assert.equal(r.out.length, 2, 'a restart asks at once');
    p.stop();
    p.start();
    assert.equal(r.out.length, 2, 'the answer of the request out is awaited');
    r.out[1].resolve();
    await r.settle();
    assert.equal(r.timers.size, 1);
    p.stop();
    r.out.length = 0;
    assert.equal(r.timers.size, 0);
  });

  it('keeps going when the task throws', () => {
    const r = rig();
    const p = createPoller(() => {
      throw new Error('no host');
    }, 2000, r.clock);
    p.start();
    assert.equal(r.timers.size, 1);
  });
});
