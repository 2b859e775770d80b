import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { isRouteKey, isRoutePartial, isRouteValid, nextRouteText } from '../../src/lib/route.js';

describe('route keys', () => {
  it('accepts digits, dots, slashes and editing keys only', () => {
    for (const k of ['0', '9', '.', '/', 'Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Tab', 'NumLock', 'Enter']) assert.ok(isRouteKey(k), k);
    for (const k of ['a', ' ', '-', ':', 'ArrowUp', 'Home', 'Escape']) assert.ok(!isRouteKey(k), k);
  });
  it('falls back to key codes (keypad included) when the engine gives no key name', () => {
    for (const c of [48, 57, 96, 105, 110, 111, 190, 191, 8, 46, 37, 39, 9, 144, 13]) assert.ok(isRouteKey(undefined, c), String(c));
    for (const c of [65, 32, 38, 40, 189]) assert.ok(!isRouteKey(undefined, c), String(c));
  });
});

describe('route text rule', () => {
  const ok = ['', '1', '10.', '10.0.0.0', '10.0.0.0/', '10.0.0.0/8', '255.255.255.255/32', '192.168.1'];
  const bad = ['256', '1.2.3.4.5', '1..2', '.1', '1234', '10.0.0/8', '10.0.0.0/0', '10.0.0.0/33', '10.0.0.0/123', '10.0.0./8', 'a', '10.0.0.0//'];
  for (const t of ok) it(`allows ${JSON.stringify(t)}`, () => assert.ok(isRoutePartial(t)));
  for (const t of bad) it(`refuses ${JSON.stringify(t)}`, () => assert.ok(!isRoutePartial(t)));
  it('is valid only with four numbers and a prefix length', () => {
    assert.ok(isRouteValid('10.0.0.0/8'));
    for (const t of ['', '10.0.0.0', '10.0.0.0/', '10.0.0/8', '300.0.0.0/8']) assert.ok(!isRouteValid(t), t);
  });
});

describe('route typing', () => {
  const type = (keys) => keys.split('').reduce((text, k) => nextRouteText(text, text + k), '');
  it('appends separators after numbers that cannot grow', () => {
    assert.equal(type('192'), '192.');
    assert.equal(type('1921681'), '192.168.1');
    assert.equal(type('0'), '0.');
    assert.equal(type('10.000'), '10.0.0.0/');
    assert.equal(type('10.0.0.0/24'), '10.0.0.0/24');
  });
  it('undoes a change that breaks the rule', () => {
    assert.equal(nextRouteText('25', '256'), '25');
    assert.equal(nextRouteText('10.0.0.0/3', '10.0.0.0/33'), '10.0.0.0/3');
    assert.equal(nextRouteText('1.2.3.4', '1.2.3.4.'), '1.2.3.4');
  });
  it('leaves shortening alone and normalises pasted numbers', () => {
    assert.equal(nextRouteText('192.', '192'), '192');
    assert.equal(nextRouteText('', '010.001'), '10.1');
    assert.equal(nextRouteText('', '10.1.2.30'), '10.1.2.30/');
  });
});
