// Page benchmark in headless Chromium: for 1,000 and 5,000 peers, the time to
// apply one network-map notification and draw it, to apply one status poll
// (which rebuilds the device rows) and draw it, and to search the list; at
// full speed and with the CPU slowed 4x as a stand-in for the legacy engine.
// Medians of several runs, in milliseconds, plus the script's size.
//
//   scripts/build-web && node web/bench/page-bench.mjs [--runs N] [--peers 1000,5000] [--cpu 1,4]
//
// WY_WEB_DIST picks another build (e.g. an older one, to compare).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launch, openDesktopPage, notify, distDir } from '../test/e2e/harness.js';
import { network, snapshot } from '../test/e2e/fixtures.js';

function arg(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const runs = Number(arg('runs', '7'));
const peerCounts = arg('peers', '1000,5000').split(',').map(Number);
const rates = arg('cpu', '1,4').split(',').map(Number);

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// Runs in the page: applies one fresh copy of `what` and waits until Vue has
// drawn it and the browser has laid it out.
function measureInPage([kind, json, text]) {
  const root = document.querySelector('.wy-root').__vue__;
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const value = json ? JSON.parse(json) : null;
  const t0 = performance.now();
  if (kind === 'map') window.notificationCallback(value);
  else if (kind === 'status') root.$store.commit('status', { status: value, error: null });
  else {
    const input = document.querySelector('[data-test=search-input]');
    input.value = text;
    input.dispatchEvent(new Event('input'));
    document.querySelector('[data-test=search-btn]').click();
  }
  return flush().then(() => {
    void document.body.offsetHeight;
    const rows = document.querySelectorAll('[data-test=row]').length;
    return { ms: performance.now() - t0, rows };
  });
}

async function bench(browser, peers, rate) {
  const net = network({ peerCount: peers - 5 });
  const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
  await notify(page, snapshot(net));
  await page.waitForSelector('[data-test=row]');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  // Stop the page's own polls from landing inside a measurement.
  await page.evaluate(() => {
    window.appBackendStatus = () => new Promise(() => {});
  });

  const mapJSON = JSON.stringify({ NetMap: net.netmap, Prefs: net.prefs, SocketConnected: true });
  const statusJSON = JSON.stringify(net.status);
  const times = { map: [], status: [], search: [], clear: [] };
  let matched = 0;
  for (let i = 0; i < runs + 1; i++) {
    const map = await page.evaluate(measureInPage, ['map', mapJSON]);
    const status = await page.evaluate(measureInPage, ['status', statusJSON]);
    const search = await page.evaluate(measureInPage, ['search', null, 'host-12']);
    const clear = await page.evaluate(measureInPage, ['search', null, '']);
    matched = search.rows;
    if (i === 0) continue; // warm-up
    times.map.push(map.ms);
    times.status.push(status.ms);
    times.search.push(search.ms);
    times.clear.push(clear.ms);
  }
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await page.close();
  return { times, matched };
}

const js = fs.readFileSync(path.join(distDir, 'app.js'));
const css = fs.readFileSync(path.join(distDir, 'app.css'));
console.log(`page-bench: ${distDir}`);
console.log(`page-bench: app.js ${js.length} bytes (gzip ${zlib.gzipSync(js).length}), app.css ${css.length} bytes`);
console.log('page-bench: medians of ' + runs + ' runs, ms: map = one network-map notification applied and drawn; ' +
  'status = one status poll (rows rebuilt) applied and drawn; search = "host-12"; clear = empty search');
console.log('peers  cpu   map      status   search   clear    (rows drawn for the search)');
const browser = await launch();
try {
  for (const rate of rates) {
    for (const peers of peerCounts) {
      const { times, matched } = await bench(browser, peers, rate);
      const f = (xs) => median(xs).toFixed(1).padStart(7);
      console.log(`${String(peers).padStart(5)}  ${(rate + 'x').padEnd(4)}${f(times.map)}  ${f(times.status)}  ${f(times.search)}  ${f(times.clear)}    (${matched})`);
    }
  }
} finally {
  await browser.close();
}
