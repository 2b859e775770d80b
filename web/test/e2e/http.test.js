// The page served by a web server with the "status" and "config" endpoints.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launch, readDist, done } from './harness.js';
import { network } from './fixtures.js';

let browser;
let server;
let base;
const seen = [];
const state = { net: network(), failStatus: false, loginAnswer: {} };

function page() {
  const { css, js } = readDist();
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>${css}</style></head>` +
    `<body><div id="app"></div><script>${js}</script></body></html>`;
}

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      seen.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      const json = (v) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(v));
      };
      if (url.pathname === '/wy/status') {
        if (state.failStatus) return json({ error: 'daemon is not running' });
        const { status, prefs, netmap } = state.net;
        return json({ data: { Status: status, Prefs: prefs, NetMap: netmap }, error: null });
      }
      if (url.pathname === '/wy/config') return json(JSON.parse(body).Reauthenticate ? state.loginAnswer : {});
      if (url.pathname === '/wy/' || url.pathname === '/wy/next') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        return res.end(url.pathname === '/wy/next' ? '<p>next</p>' : page());
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

after(async () => {
  await browser.close();
  server.close();
});

// Waits for a condition on the server side (the page's requests are asynchronous).
async function until(fn) {
  for (let i = 0; i < 100; i++) {
    const v = fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('condition not met: ' + fn);
}

async function open({ windows = false } = {}) {
  const p = await browser.context.newPage();
  if (windows) await p.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' }));
  p.setDefaultTimeout(10000);
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(String(e)));
  await p.goto(base + '/wy/?SynoToken=tok42');
  return p;
}

describe('HTTP layer', () => {
  it('builds the screens from "status" and posts edits to "config"', async () => {
    state.net = network();
    state.failStatus = false;
    seen.length = 0;
    const p = await open();
    await p.waitForSelector('[data-test=main]');
    const status = seen.find((r) => r.path === '/wy/status');
    assert.equal(status.query, '?up=true&SynoToken=tok42');

    await p.click('[data-test=menu-settings]');
    await p.waitForSelector('[data-test=sw-dns].on');
    assert.equal(await p.$('[data-test=logout]'), null, 'no log out over HTTP');
    assert.equal(await p.$('[data-test=sw-forcedaemon]'), null, 'no unattended mode over HTTP');
    assert.ok(await p.$('[data-test=sw-autostart].disabled'));

    await p.click('[data-test=sw-dns]');
    await p.waitForSelector('[data-test=sw-dns]:not(.on)'); // shown before the server answers
    const post = await until(() => seen.find((r) => r.path === '/wy/config'));
    assert.equal(post.method, 'POST');
    assert.equal(post.query, '?up=true&SynoToken=tok42');
    assert.equal(post.headers.accept, 'application/json');
    assert.equal(post.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(post.body), { EditPrefs: { CorpDNS: false, CorpDNSSet: true } });
    await done(p);
  });

  it('shows no window buttons in a browser on Windows', async () => {
    state.net = network();
    state.failStatus = false;
    const p = await open({ windows: true });
    await p.waitForSelector('[data-test=main]');
    assert.equal(await p.evaluate(() => navigator.platform), 'Win32');
    assert.equal(await p.$('.wy-titlebar'), null);
    await done(p);
  });

  it('waits while the server cannot reach the daemon', async () => {
    state.net = network();
    state.failStatus = false;
    const p = await open();
    await p.waitForSelector('[data-test=main]');
    state.failStatus = true;
    await p.waitForSelector('[data-test=waiting]');
    state.failStatus = false;
    await p.waitForSelector('[data-test=main]', { timeout: 15000 });
    await done(p);
  });

  it('logs in: opens the login address, asks for reauthentication and follows the answer', async () => {
    state.net = network({ state: 'NeedsLogin' });
    state.net.status.AuthURL = base + '/wy/next?auth=1';
    state.failStatus = false;
    state.loginAnswer = { url: base + '/wy/next' };
    seen.length = 0;
    const p = await open();
    await p.waitForSelector('[data-test=login-btn]');
    const popup = p.waitForEvent('popup');
    await p.click('[data-test=login-btn]');
    assert.equal((await popup).url(), base + '/wy/next?auth=1');
    await p.waitForURL(base + '/wy/next');
    const post = await until(() => seen.find((r) => r.path === '/wy/config'));
    assert.deepEqual(JSON.parse(post.body), { Reauthenticate: true });
    await (await popup).close();
    await done(p);
  });
});
