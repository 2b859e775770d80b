// axe-core over the screens a user sees: no violation of serious or critical
// impact. Lesser findings are printed, not failed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { launch, openDesktopPage, notify, done } from './harness.js';
import { network, snapshot } from './fixtures.js';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

// Serious and critical findings of every screen checked so far.
const findings = [];

async function check(page, screen) {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    // The page is one window's content, not a document to navigate.
    const r = await window.axe.run(document, { resultTypes: ['violations'], rules: { region: { enabled: false } } });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary).slice(0, 5) }));
  });
  const bad = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  const minor = violations.filter((v) => !bad.includes(v));
  if (minor.length) console.log('# ' + screen + ': ' + minor.map((v) => v.id + ' (' + v.impact + ')').join(', '));
  for (const v of bad) findings.push(screen + ': ' + v.id + ' (' + v.impact + ')\n    ' + v.nodes.join('\n    '));
}

function noFindings() {
  const list = findings.splice(0);
  assert.equal(list.length, 0, '\n' + list.join('\n'));
}

// With reduced motion the page has no transitions: axe reads the colours as
// they end up, and one page serves both colour schemes.
async function open(state) {
  const net = network({ state });
  if (state !== 'Running') net.status.Self.WyrelinkIPs = [];
  const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await notify(page, snapshot(net));
  await page.waitForSelector(state === 'Running' ? '[data-test=main]' : '[data-test=login-btn]');
  return page;
}

async function bothSchemes(page, screen) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await check(page, screen + ' ' + scheme);
  }
}

describe('accessibility (axe-core)', () => {
  it('login, main, settings and exit-node screens, light and dark', async () => {
    const login = await open('NeedsLogin');
    await bothSchemes(login, 'login');
    await done(login);
    const page = await open('Running');
    await bothSchemes(page, 'main');
    await page.click('[data-test=menu-settings]');
    await page.waitForSelector('[data-test=sw-dns]');
    await bothSchemes(page, 'settings');
    await page.click('[data-test=menu-exit]');
    await page.waitForSelector('[data-test=sw-lan]');
    await bothSchemes(page, 'exit node');
    await done(page);
    noFindings();
  });

  it('the network information dialog and the message box', async () => {
    const page = await open('Running');
    await page.click('[data-test=menu-settings]');
    await page.click('[data-test=open-netinfo]');
    await page.waitForSelector('[data-test=netinfo]');
    await bothSchemes(page, 'network information');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-test=netinfo]', { state: 'detached' });
    await page.click('[data-test=logout]');
    await page.waitForSelector('[data-test=msgbox]');
    await bothSchemes(page, 'message box');
    await done(page);
    noFindings();
  });
});
