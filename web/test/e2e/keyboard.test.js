// The page driven by the keyboard alone (Tab, Shift+Tab, Enter, Space, Escape,
// arrows): every stop on the way must show a focus ring.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, openDesktopPage, notify, setStatus, calls, clearCalls, screenshot, done } from './harness.js';
import { openMainPage } from './fixtures.js';

const require = createRequire(import.meta.url);
const { adminConsoleMachines } = require('../../tools/settings.cjs');

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const mainPage = (opts = {}) => openMainPage(browser, opts);

// What has focus, and whether it shows a ring (an outline of at least 1px).
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const cs = getComputedStyle(el);
    return {
      what: el.tagName.toLowerCase() + (el.getAttribute('data-test') ? '[' + el.getAttribute('data-test') + ']' : '') + ' ' +
        (el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 30),
      ring: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 1,
    };
  });
}

const isFocused = (page, selector) => page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector);

// Presses Tab (or Shift+Tab) until `selector` has focus, checking the ring at
// every stop.
async function tabTo(page, selector, { back = false, max = 60 } = {}) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await focused(page);
    // Past the last stop focus leaves the document once, then comes back.
    assert.ok(f || seen[seen.length - 1] !== 'none', 'focus lost after ' + seen.join(' > '));
    seen.push(f ? f.what : 'none');
    if (!f) continue;
    assert.ok(f.ring, 'no focus ring on ' + f.what);
    if (await isFocused(page, selector)) return;
  }
  throw new Error('Tab never reached ' + selector + ': ' + seen.join(' > '));
}

async function press(page, key) {
  await page.keyboard.press(key);
  const f = await focused(page);
  if (f) assert.ok(f.ring, 'no focus ring on ' + f.what + ' after ' + key);
}

function edits(page) {
  return calls(page, 'appEditPrefs').then((list) => list.map((c) => c.args[0]));
}

describe('keyboard only', () => {
  it('logs in and reaches the main screen', async () => {
    const { page, net } = await mainPage({ state: 'NeedsLogin' });
    await tabTo(page, '[data-test=login-btn]');
    await press(page, 'Enter');
    assert.equal((await calls(page, 'appStartLogin')).length, 1);
    await setStatus(page, { ...net.status, BackendState: 'Running' });
    await page.waitForSelector('[data-test=main]');
    await tabTo(page, '[data-test=menu-devices]');
    assert.equal(await page.getAttribute('[data-test=menu-devices]', 'aria-current'), 'page');
    await done(page);
  });

  it('copies an address from the menu of the header and opens and closes network information', async () => {
    const { page } = await mainPage();
    const opener = '[data-test=self-ip] .wy-pop-opener';
    await tabTo(page, opener);
    assert.equal(await page.getAttribute(opener, 'aria-expanded'), 'false');
    await press(page, 'Enter');
    await page.waitForFunction(() => document.activeElement.getAttribute('role') === 'menuitem');
    assert.equal(await page.getAttribute(opener, 'aria-expanded'), 'true');
    await press(page, 'ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'fd7a:115c:a1e0::1');
    await screenshot(page, 'focus-address-menu');
    await press(page, 'Enter');
    await page.waitForSelector('.wy-toast');
    assert.match((await page.textContent('.wy-toast')).trim(), /^复制“fd7a:115c:a1e0::1”(成功|失败)！$/);
    assert.match(await page.textContent('[data-test=announce]'), /复制“fd7a:115c:a1e0::1”/, 'read out too');
    assert.ok(await isFocused(page, opener), 'focus back on the opener');
    assert.equal(await page.getAttribute(opener, 'aria-expanded'), 'false');
    await press(page, 'Space');
    await page.waitForFunction(() => document.activeElement.getAttribute('role') === 'menuitem');
    await press(page, 'Escape');
    assert.ok(await isFocused(page, opener), 'Escape gives focus back');
    assert.equal(await page.getAttribute(opener, 'aria-expanded'), 'false');

    await tabTo(page, '[data-test=menu-settings]');
    await press(page, 'Enter');
    await page.waitForSelector('[data-test=open-netinfo]');
    await tabTo(page, '[data-test=open-netinfo]');
    await press(page, 'Enter');
    await page.waitForSelector('[data-test=netinfo]');
    await page.waitForFunction(() => document.querySelector('[data-test=netinfo]').contains(document.activeElement));
    const dialog = await page.$eval('[data-test=netinfo]', (el) => {
      const d = el.closest('[role=dialog]');
      return { modal: d.getAttribute('aria-modal'), name: document.getElementById(d.getAttribute('aria-labelledby')).textContent };
    });
    assert.deepEqual(dialog, { modal: 'true', name: '本机信息' });
    for (let i = 0; i < 12; i++) {
      await press(page, 'Tab');
      assert.ok(await page.evaluate(() => document.querySelector('[data-test=netinfo]').contains(document.activeElement)), 'Tab stays in the dialog');
    }
    await press(page, 'Escape');
    await page.waitForSelector('[data-test=netinfo]', { state: 'detached' });
    assert.ok(await isFocused(page, '[data-test=open-netinfo]'), 'focus back on the opener');
    await done(page);
  });

  it('switches a setting, removes a tag, and keeps the account when Escape leaves the logout question', async () => {
    const { page } = await mainPage();
    await tabTo(page, '[data-test=menu-settings]');
    await press(page, 'Enter');
    await page.waitForSelector('[data-test=sw-dns]');
    await clearCalls(page);

    // The tip of a setting shows on focus as on hover.
    await tabTo(page, '.wy-setting:first-child > .wy-setting-label');
    await page.waitForSelector('.wy-tip');
    assert.equal((await page.textContent('.wy-tip')).trim(), '启用后其它机器才可以访问到该设备');
    await press(page, 'Escape');
    await page.waitForSelector('.wy-tip', { state: 'detached' });

    await tabTo(page, '[data-test=sw-dns]');
    const sw = await page.$eval('[data-test=sw-dns]', (el) => [el.getAttribute('role'), el.getAttribute('aria-checked'), el.getAttribute('aria-label')]);
    assert.deepEqual(sw, ['switch', 'true', '使用织岚网络DNS设置']);
    await screenshot(page, 'focus-switch');
    await press(page, 'Space');
    await page.waitForSelector('[data-test=sw-dns][aria-checked=false]');
    await press(page, 'Enter');
    await page.waitForSelector('[data-test=sw-dns][aria-checked=true]');
    assert.deepEqual(await edits(page), [
      { CorpDNS: false, CorpDNSSet: true },
      { CorpDNS: true, CorpDNSSet: true },
    ]);

    await tabTo(page, '[data-test=tag-remove]');
    assert.equal(await page.getAttribute('[data-test=tag-remove]', 'aria-label'), '删除标签 tag:office');
    await press(page, 'Enter');
    await page.waitForFunction(() => !document.querySelector('.wy-chip'));
    assert.deepEqual((await edits(page))[2], { AdvertiseTags: [], AdvertiseTagsSet: true });
    assert.ok(await isFocused(page, '[data-test=tag-input]'), 'focus stays in the tag list');

    await tabTo(page, '[data-test=logout]', { back: true });
    await press(page, 'Enter');
    await page.waitForSelector('[data-test=msgbox]');
    assert.ok(await isFocused(page, '[data-test=msgbox-cancel]'), 'a confirmation starts on its safe answer');
    await press(page, 'Escape');
    await page.waitForSelector('[data-test=msgbox]', { state: 'detached' });
    assert.equal((await calls(page, 'appLogout')).length, 0);
    assert.ok(await isFocused(page, '[data-test=logout]'), 'focus back on the logout button');
    await done(page);
  });

  it('chooses and clears an exit node and opens the admin console at the tray\'s address', async () => {
    const { page } = await mainPage();
    await tabTo(page, '[data-test=menu-exit]');
    await press(page, 'Enter');
    await page.waitForSelector('[data-test=exit-option]');
    await clearCalls(page);
    await tabTo(page, '[data-test=exit-option]');
    assert.equal(await page.getAttribute('[data-test=exit-option] >> nth=0', 'role'), 'checkbox');
    await press(page, 'Space');
    await page.waitForSelector('[data-test=exit-option][aria-checked=true]');
    await screenshot(page, 'focus-exit-node');
    await press(page, 'Space');
    await page.waitForSelector('[data-test=exit-option][aria-checked=true]', { state: 'detached' });
    assert.deepEqual(await edits(page), [
      { ExitNodeID: 'n1CNTRL', ExitNodeIP: '100.64.0.7', ExitNodeIDSet: true, ExitNodeIPSet: true },
      { ExitNodeID: '', ExitNodeIP: '', ExitNodeIDSet: true, ExitNodeIPSet: true },
    ]);

    await tabTo(page, '[data-test=menu-admin]', { back: true });
    await press(page, 'Enter');
    assert.deepEqual((await calls(page, 'appOpenURL')).map((c) => c.args), [[adminConsoleMachines()]]);
    assert.equal(await page.getAttribute('[data-test=menu-exit]', 'aria-current'), 'page', 'the view stays');
    await done(page);
  });

  it('searches the device table and opens a row\'s version, with the row count exposed', async () => {
    const { page } = await mainPage({ peerCount: 995 });
    await page.waitForSelector('[data-test=row]');
    assert.equal(await page.getAttribute('[data-test=device-table]', 'aria-rowcount'), '1001', '1,000 peers and the header row');
    assert.equal((await page.textContent('[data-test=row-count]')).trim(), '共 1000 台设备');

    await tabTo(page, '[data-test=search-input]');
    await page.keyboard.type('web');
    await press(page, 'Enter');
    await page.waitForFunction(() => document.querySelector('[data-test=device-table]').getAttribute('aria-rowcount') === '2');
    assert.equal((await page.textContent('[data-test=row-count]')).trim(), '共 1 台设备');
    assert.equal(await page.getAttribute('[data-test=row]', 'aria-rowindex'), '2');

    const os = '[data-test=row] .wy-os .wy-pop-opener';
    await tabTo(page, os);
    await press(page, 'Enter');
    await page.waitForSelector('.wy-os-full:visible');
    assert.equal((await page.textContent('.wy-os-full:visible')).trim(), '1.40.1-t9f3a2c1-gdeadbeef');
    await press(page, 'Escape');
    await page.waitForSelector('.wy-os-full', { state: 'hidden' });
    assert.ok(await isFocused(page, os));
    await done(page);
  });

  it('walks the drawn rows of a long table with Tab, drawing the next ones', async () => {
    const { page } = await mainPage({ peerCount: 995 });
    await page.waitForSelector('[data-test=row]');
    await tabTo(page, '[data-test=row] .wy-col-ip .wy-pop-opener');
    // Three stops per row (traffic, address, version): 20 rows is well past
    // the first screenful.
    for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
    const row = await page.evaluate(() => Number(document.activeElement.closest('[role=row]').getAttribute('aria-rowindex')));
    assert.equal(row, 22);
    const inSight = await page.evaluate(() => {
      const box = document.querySelector('.wy-tbody').getBoundingClientRect();
      const r = document.activeElement.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom;
    });
    assert.ok(inSight, 'the focused row is scrolled into sight');
    await done(page);
  });
});
