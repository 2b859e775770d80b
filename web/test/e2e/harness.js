// Drives the built page in headless Chromium the way the window process does:
// the loader page as a "data:" address, host functions that return promises and
// record their calls, notifications pushed through window.notificationCallback.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const distDir = process.env.WY_WEB_DIST || path.join(repoRoot, 'build', 'web-dist');
export const shotDir = process.env.WY_WEB_SHOTS || path.join(repoRoot, 'build', 'web-e2e');

// The flags that keep Chromium off the network (it hangs otherwise here).
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// WY_WEB_PROMISE_POLYFILL names the legacy window's promise polyfill: every
// page then starts on it with Chromium's own Promise removed, as in the legacy
// engine, which has none. The loader and the host functions' first promises
// are the polyfill's; the page's script brings its own Promise (core-js) and
// may put it in place, as it would in the legacy engine.
const promisePolyfill = process.env.WY_WEB_PROMISE_POLYFILL
  ? 'delete window.Promise;(function(){' + fs.readFileSync(process.env.WY_WEB_PROMISE_POLYFILL, 'utf8') + ';})();' +
    'window.__polyfillPromise = window.Promise;'
  : '';

export function readDist() {
  const read = (name) => fs.readFileSync(path.join(distDir, name), 'utf8');
  return { loader: read('loader.html'), css: read('app.css'), js: read('app.js') };
}

// The window process's escaping of the loader page into its address.
export function loaderAddress(html) {
  let out = 'data:text/html,';
  for (const b of Buffer.from(html, 'utf8')) {
    const c = String.fromCharCode(b);
    if (/[A-Za-z0-9\-_.~$&+:=@]/.test(c)) out += c;
    else out += '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

export async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'wy-web-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.WY_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 620, height: 640 },
    locale: 'zh-CN',
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Runs in the page before the loader: the host functions of the window process.
function hostScript({ css, js, windows, userAgent }) {
  /* eslint-disable no-undef */
  const host = (window.__host = {
    calls: [],
    status: null,
    statusError: null,
    prefs: {},
    holdEdits: false,
    pendingEdits: [],
    holdStatus: false,
    pendingStatus: [],
  });
  if (windows) Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' });
  if (userAgent) Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => userAgent });
  const record = (name, args) => host.calls.push({ name, args: Array.prototype.slice.call(args) });
  const clone = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  // What the tray process publishes after an edit: only "Prefs" is set.
  const publishPrefs = () =>
    window.notificationCallback({
      Version: '', ErrMessage: null, LoginFinished: null, State: null, Prefs: clone(host.prefs), NetMap: null,
      Engine: null, BrowseToURL: null, BackendLogID: null, SocketConnected: null, AutoStartup: null,
    });
  window.appLoadUI = function () {
    record('appLoadUI', arguments);
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
    (0, eval)(js);
    return Promise.resolve(null);
  };
  window.appStartWatchNotifications = function () {
    record('appStartWatchNotifications', arguments);
    return Promise.resolve(null);
  };
  window.appEditPrefs = function (mp) {
    record('appEditPrefs', arguments);
    for (const k of Object.keys(mp)) {
      if (k.endsWith('Set') && mp[k] === true) {
        const field = k.slice(0, -3);
        host.prefs[field] = clone(mp[field]);
      }
    }
    if (host.holdEdits) return new Promise((resolve, reject) => host.pendingEdits.push({ resolve, reject }));
    publishPrefs();
    return Promise.resolve(null);
  };
  window.__settleEdits = () => {
    host.pendingEdits.splice(0).forEach((p) => p.resolve(null));
    publishPrefs();
  };
  window.appBackendStatus = function () {
    record('appBackendStatus', arguments);
    if (host.holdStatus) return new Promise((resolve) => host.pendingStatus.push(() => resolve(clone(host.status))));
    if (host.statusError) return Promise.reject(host.statusError);
    return Promise.resolve(clone(host.status));
  };
  // Answers the status polls held back so far.
  window.__answerStatus = () => host.pendingStatus.splice(0).forEach((answer) => answer());
  for (const name of ['appUpdateAutostartup', 'appStartLogin', 'appLogout', 'appOpenURL', 'appLog',
    'appWindowDrag', 'appWindowMaximize', 'appWindowMinimize', 'appWindowRestore', 'appWindowClose']) {
    window[name] = function () {
      record(name, arguments);
      return Promise.resolve(null);
    };
  }
}

// Where a fake clock starts: a fixed time, so nothing depends on the machine's
// clock or on how long the page took to load.
export const clockStart = Date.UTC(2026, 0, 1, 12, 0, 0);

// Opens the page with a test host. `status` is what appBackendStatus answers.
// With `clock` the page gets a fake clock, paused at clockStart once the page
// is loaded: from then on time moves only when the test moves it.
export async function openDesktopPage(browser, { status = null, prefs = {}, windows = true, userAgent = '', clock = false } = {}) {
  const { loader, css, js } = readDist();
  const page = await browser.context.newPage();
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  // An hour early: the clock runs while the page loads (Playwright's waits
  // need it), then pauses at clockStart, and no machine is an hour slow.
  if (clock) await page.clock.install({ time: clockStart - 3600 * 1000 });
  if (promisePolyfill) await page.addInitScript({ content: promisePolyfill });
  await page.addInitScript(hostScript, { css, js, windows, userAgent });
  await page.goto(loaderAddress(loader));
  await page.waitForFunction(() => typeof window.notificationCallback === 'function');
  if (promisePolyfill) {
    const started = await page.evaluate(() => typeof window.__polyfillPromise === 'function');
    if (!started) throw new Error('the page did not start on the polyfill');
  }
  await page.evaluate(
    ([s, p]) => {
      window.__host.status = s;
      window.__host.prefs = p;
    },
    [status, prefs]
  );
  if (clock) await page.clock.pauseAt(clockStart);
  page.errors = errors;
  return page;
}

export function notify(page, n) {
  return page.evaluate((x) => window.notificationCallback(x), n);
}

export function setStatus(page, status) {
  return page.evaluate((s) => {
    window.__host.status = s;
  }, status);
}

export function calls(page, name) {
  return page.evaluate((n) => window.__host.calls.filter((c) => !n || c.name === n), name);
}

export function clearCalls(page) {
  return page.evaluate(() => {
    window.__host.calls.length = 0;
  });
}

export async function screenshot(page, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  await page.mouse.move(0, 639);
  await page.screenshot({ path: path.join(shotDir, name + '.png'), animations: 'disabled' });
}

// Closes a page after checking that nothing failed inside it.
export async function done(page) {
  const errors = page.errors;
  await page.close();
  if (errors.length) throw new Error('errors in the page:\n' + errors.join('\n'));
}
