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

async function open(state, view, scheme = 'light') {
  const net = network({ state });
  if (state !== 'Running') net.status.Self.WyrelinkIPs = [];
  const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
  await page.emulateMedia({ colorScheme: scheme });
  await notify(page, snapshot(net));
  await page.waitForSelector(state === 'Running' ? '[data-test=main]' : '[data-test=login-btn]');
  if (view) {
    await page.click('[data-test=menu-' + view + ']');
    await page.waitForSelector(view === 'settings' ? '[data-test=sw-dns]' : '[data-test=sw-lan]');
  }
  // Let transitions end: axe reads the colours as drawn.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  return page;
}

describe('accessibility (axe-core)', () => {
  for (const scheme of ['light', 'dark']) {
    it('login, main, settings and exit-node screens in ' + scheme, async () => {
      const login = await open('NeedsLogin', null, scheme);
      await check(login, 'login ' + scheme);
      await done(login);
      for (const view of [null, 'settings', 'exit']) {
        const page = await open('Running', view, scheme);
        await check(page, (view || 'main') + ' ' + scheme);
        await done(page);
      }
      noFindings();
    });
  }

  it('the network information dialog and the message box', async () => {
    const page = await open('Running', 'settings');
    await page.click('[data-test=open-netinfo]');
    await page.waitForSelector('[data-test=netinfo]');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
    await check(page, 'network information');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-test=netinfo]', { state: 'detached' });
    await page.click('[data-test=logout]');
    await page.waitForSelector('[data-test=msgbox]');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
    await check(page, 'message box');
    await done(page);
    noFindings();
  });
});
