// The page inside the window process, with a test host in place of the window
// process and the tray process behind it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openDesktopPage, notify, setStatus, calls, clearCalls, screenshot, done } from './harness.js';
import { network, snapshot, openMainPage } from './fixtures.js';
import { createRequire } from 'node:module';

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

function edits(page) {
  return calls(page, 'appEditPrefs').then((list) => list.map((c) => c.args[0]));
}

const rowNames = (page) => page.$$eval('[data-test=row] .wy-peer-name', (els) => els.map((e) => e.textContent.trim()));

describe('start and the waiting screen', () => {
  it('loads through appLoadUI, waits, and leaves the waiting screen on a notification without SocketConnected', async () => {
    const net = network({ state: 'NeedsLogin' });
    net.status.Self.WyrelinkIPs = [];
    const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
    await page.waitForSelector('[data-test=waiting]');
    assert.match(await page.textContent('[data-test=waiting]'), /正在等待服务/);
    const started = await calls(page);
    assert.deepEqual(started.map((c) => c.name), ['appLoadUI', 'appStartWatchNotifications']);
    assert.equal((await calls(page, 'appBackendStatus')).length, 0, 'no polling while not connected');
    await screenshot(page, 'waiting');

    await notify(page, { Version: '', Prefs: null, NetMap: null, SocketConnected: null, AutoStartup: null });
    await page.waitForSelector('[data-test=login]');
    assert.match(await page.textContent('[data-test=login]'), /您需要登录织岚授权该设备加入网络后才能使用\./);
    await screenshot(page, 'login');
    await page.click('[data-test=login-btn]');
    assert.equal((await calls(page, 'appStartLogin')).length, 1);
    await done(page);
  });

  it('shows the text of each backend state', async () => {
    const cases = [
      ['NeedsLogin', '您设备的认证信息已经过期。 需要重新登录重新验证此设备.', '重新认证'],
      ['NoState', '正在获取网络信息 请稍候...', null],
      ['NeedsMachineAuth', '此设备已获得授权，但需要获得网络管理员的批准才能连接到网络。', null],
      ['Starting', '正在加载中,请稍等...', null],
    ];
    for (const [state, text, button] of cases) {
      const { page } = await mainPage({ state });
      const body = await page.textContent('[data-test=login]');
      assert.ok(body.includes(text), state + ': ' + body);
      assert.equal(await page.$('[data-test=login-btn]') !== null, button !== null, state);
      if (button) assert.equal((await page.textContent('[data-test=login-btn]')).trim(), button);
      await done(page);
    }
  });

  it('polls status every 2 seconds only while the tray process is connected', async () => {
    const net = network();
    // The fake clock belongs to the whole browser context: give it one of its own.
    const own = await launch();
    try {
      const page = await openDesktopPage(own, { status: net.status, prefs: net.prefs, clock: true });
      await notify(page, snapshot(net));
      await page.waitForSelector('[data-test=main]');
      const polls = async () => (await calls(page, 'appBackendStatus')).length;
      const first = await polls();
      assert.equal(first, 1, 'a poll at once on connection');
      await page.clock.runFor(6000);
      assert.equal(await polls(), first + 3);

      await notify(page, { SocketConnected: false });
      await page.waitForSelector('[data-test=waiting]');
      await page.clock.runFor(10000);
      assert.equal(await polls(), first + 3, 'no polls while waiting');
      await notify(page, { SocketConnected: true });
      await page.waitForSelector('[data-test=main]');
      assert.equal(await polls(), first + 4, 'a poll at once on reconnection');
      await done(page);
    } finally {
      await own.close();
    }
  });
});

describe('slow status polls', () => {
  it('waits for the answer before the next poll, then polls 2 seconds later', async () => {
    const net = network();
    const own = await launch();
    try {
      const page = await openDesktopPage(own, { status: net.status, prefs: net.prefs, clock: true });
      await page.evaluate(() => {
        window.__host.holdStatus = true;
      });
      await notify(page, snapshot(net));
      const polls = async () => (await calls(page, 'appBackendStatus')).length;
      assert.equal(await polls(), 1);
      await page.clock.runFor(7000);
      assert.equal(await polls(), 1, 'no second poll while the first is unanswered');
      await page.evaluate(() => window.__answerStatus());
      await page.waitForSelector('[data-test=main]');
      await page.clock.runFor(1900);
      assert.equal(await polls(), 1);
      await page.clock.runFor(200);
      assert.equal(await polls(), 2, '2 seconds after the answer');
      await done(page);
    } finally {
      await own.close();
    }
  });
});

describe('engines and platforms', () => {
  it('warns about the legacy engine and offers the new runtime', async () => {
    const net = network();
    const page = await openDesktopPage(browser, {
      status: net.status,
      prefs: net.prefs,
      userAgent: 'Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko',
    });
    await notify(page, snapshot(net));
    await page.waitForSelector('[data-test=main]');
    assert.match(await page.textContent('.wy-banner'), /您当前系统渲染引擎版本过低/);
    await page.click('.wy-banner-link >> text=去下载');
    const opened = await calls(page, 'appOpenURL');
    assert.equal(opened.length, 1);
    assert.match(opened[0].args[0], /webview2/i);
    assert.equal(await page.$('.wy-banner'), null);
    await done(page);
  });

  it('has no banner on the new engine and no title bar off Windows', async () => {
    const net = network();
    const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs, windows: false });
    await notify(page, snapshot(net));
    await page.waitForSelector('[data-test=main]');
    assert.equal(await page.$('.wy-banner'), null);
    assert.equal(await page.$('.wy-titlebar'), null);
    await done(page);
  });

  it('follows the system dark mode', async () => {
    const net = network();
    const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
    await page.emulateMedia({ colorScheme: 'dark' });
    await notify(page, snapshot(net));
    await page.waitForSelector('[data-test=main]');
    const bg = await page.$eval('.wy-side', (el) => getComputedStyle(el).backgroundColor);
    assert.equal(bg, 'rgb(31, 33, 48)');
    await screenshot(page, 'main-devices-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await done(page);
  });
});

describe('login screen', () => {
  it('connects once from Stopped, keeps the button busy until the edit is answered, then shows the main screen', async () => {
    const { page, net } = await mainPage({ state: 'Stopped' });
    assert.match(await page.textContent('[data-test=login]'), /请点击连接网络重新加入织岚网络\./);
    await page.evaluate(() => {
      window.__host.holdEdits = true;
    });
    await clearCalls(page);
    await page.click('[data-test=connect-btn]');
    await page.waitForSelector('[data-test=connect-btn]:disabled');
    assert.equal((await page.textContent('[data-test=connect-btn]')).trim(), '正在建立连接中...');
    await page.click('[data-test=connect-btn]', { force: true });
    assert.deepEqual(await edits(page), [{ WantRunning: true, WantRunningSet: true }]);

    await page.evaluate(() => window.__settleEdits());
    await page.waitForSelector('[data-test=connect-btn]:not(:disabled)');
    assert.equal((await page.textContent('[data-test=connect-btn]')).trim(), '连接网络');

    await setStatus(page, { ...net.status, BackendState: 'Running' });
    await page.waitForSelector('[data-test=main]');
    await done(page);
  });
});

describe('main screen and device list', () => {
  it('shows this device, the peers and keeps the version when a notification has none', async () => {
    const { page } = await mainPage();
    assert.match(await page.textContent('.wy-header'), /alice@example\.com/);
    assert.match(await page.textContent('.wy-header'), /my-laptop/);
    assert.match(await page.textContent('[data-test=self-ip]'), /100\.64\.0\.1/);
    assert.deepEqual(await rowNames(page), ['web-01', 'nas-qnap', 'dev-mac', 'win-desk', 'old-box']);
    assert.equal((await page.textContent('[data-test=side-version]')).trim(), 'windows-amd64 v-1.40.1');
    await notify(page, { Version: '', Prefs: null, NetMap: null, SocketConnected: null, AutoStartup: null });
    await notify(page, { Version: '1.41.0-dev20240101-t5' });
    assert.equal((await page.textContent('[data-test=side-version]')).trim(), 'windows-amd64 v-1.41.0-dev20240101');

    // The table body starts with the spacer that gives it its full height.
    const row = (i) => `[data-test=row]:nth-child(${i + 1})`;
    const modes = await page.$$eval('[data-test=row] .wy-mode', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(modes, ['直连', '转发', '-', '连接中', '-']);
    const marks = await page.$$eval('[data-test=row] .wy-activity', (els) => els.map((e) => e.className.replace('wy-activity ', '')));
    assert.deepEqual(marks, ['green', 'orange', 'green', 'orange', 'grey']);
    const icons = await page.$$eval('[data-test=row] .wy-os-icon', (els) => els.map((e) => / os-(\w+)/.exec(e.className)[1]));
    assert.deepEqual(icons, ['linux', 'linux', 'apple', 'windows', 'ubuntu']);

    await page.hover(row(1) + ' .wy-activity');
    await page.waitForSelector('.wy-tip');
    assert.equal((await page.textContent('.wy-tip')).trim(), '上传 717 KB / 下载 5.5 MB');
    await page.click(row(1) + ' .wy-os-ref');
    await page.waitForSelector('.wy-os-full:visible');
    assert.equal((await page.textContent('.wy-os-full:visible')).trim(), '1.40.1-t9f3a2c1-gdeadbeef');
    await page.mouse.click(300, 600);
    await page.waitForSelector('.wy-os-full', { state: 'hidden' });
    await screenshot(page, 'main-devices');
    await done(page);
  });

  it('clears the account name when the preferences come with a null Config', async () => {
    const { page, net } = await mainPage();
    assert.equal((await page.textContent('.wy-header-login')).trim(), 'alice@example.com');
    await notify(page, { Prefs: { ...net.prefs, LoggedOut: true, Config: null }, SocketConnected: null });
    await page.waitForFunction(() => document.querySelector('.wy-header-login').textContent.trim() === '');
    await done(page);
  });

  it('searches host names and first addresses on the button and on Enter', async () => {
    const { page } = await mainPage();
    const search = async (text, how) => {
      await page.fill('[data-test=search-input]', text);
      if (how === 'enter') await page.press('[data-test=search-input]', 'Enter');
      else await page.click('[data-test=search-btn]');
    };
    await search('WEB', 'button');
    assert.deepEqual(await rowNames(page), ['web-01']);
    await search('0.7', 'enter');
    assert.deepEqual(await rowNames(page), ['web-01']);
    await search('0.8', 'enter');
    assert.deepEqual(await rowNames(page), []);
    assert.equal((await page.textContent('[data-test=empty]')).trim(), '没有符合搜索的设备');
    await page.fill('[data-test=search-input]', 'web');
    assert.deepEqual(await rowNames(page), [], 'typing alone does not search');
    await search('', 'button');
    assert.equal((await rowNames(page)).length, 5);
    await done(page);
  });

  it('shows the invitation when the network has no other device', async () => {
    const net = network();
    net.status.Peer = {};
    const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
    await notify(page, snapshot(net));
    await page.waitForSelector('[data-test=empty]');
    assert.equal((await page.textContent('[data-test=empty]')).trim(), '请继续在另一台设备上安装软件组成局域网');
    await done(page);
  });

  it('draws only the visible rows of 5,000 peers', async () => {
    const { page } = await mainPage({ peerCount: 4995 });
    await page.waitForSelector('[data-test=row]');
    const count = () => page.$$eval('[data-test=row]', (els) => els.length);
    assert.ok((await count()) < 60, 'rows in the DOM: ' + (await count()));
    await page.$eval('.wy-tbody', (el) => {
      el.scrollTop = el.scrollHeight;
    });
    await page.waitForFunction(() => /host-4994/.test(document.querySelector('.wy-tbody').textContent));
    assert.ok((await count()) < 60);
    assert.equal(await page.getAttribute('[data-test=device-table]', 'aria-rowcount'), '5001');
    await screenshot(page, 'devices-5000');
    await done(page);
  });

  it('copies an address from the hover list and says so', async () => {
    const { page } = await mainPage();
    await page.hover('[data-test=self-ip]');
    await page.waitForSelector('.wy-addr-item:visible');
    const items = await page.$$eval('.wy-pop:not([style*="display: none"]) .wy-addr-item', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(items, ['100.64.0.1', 'fd7a:115c:a1e0::1', 'my-laptop']);
    await page.click('.wy-pop:not([style*="display: none"]) .wy-addr-item >> nth=0');
    await page.waitForSelector('.wy-toast');
    assert.match((await page.textContent('.wy-toast')).trim(), /^复制“100\.64\.0\.1”(成功|失败)！$/);
    await done(page);
  });

  it('opens the admin console at the tray\'s address and keeps the selected view', async () => {
    const { page } = await mainPage();
    await page.click('[data-test=menu-admin]');
    const opened = await calls(page, 'appOpenURL');
    assert.deepEqual(opened.map((c) => c.args), [[adminConsoleMachines()]]);
    assert.equal(adminConsoleMachines(), 'https://login.wyrelink.com/admin/machines/#/machine?tab=machineList');
    assert.ok(await page.$('[data-test=menu-devices].active'));
    await done(page);
  });

  it('drags the window from drag areas only, and works the title bar buttons', async () => {
    const { page } = await mainPage();
    await clearCalls(page);
    await page.mouse.move(300, 20);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await calls(page, 'appWindowDrag')).length, 1, 'header is a drag area');
    await page.click('[data-test=search-input]');
    await page.click('[data-test=maximize]');
    assert.equal((await calls(page, 'appWindowDrag')).length, 1, 'title bar and view are not');
    await page.click('[data-test=restore]');
    await page.click('[data-test=minimize]');
    await page.click('[data-test=close]');
    const names = (await calls(page)).map((c) => c.name).filter((n) => n.startsWith('appWindow'));
    assert.deepEqual(names, ['appWindowDrag', 'appWindowMaximize', 'appWindowRestore', 'appWindowMinimize', 'appWindowClose']);
    await done(page);
  });
});

describe('settings', () => {
  async function settingsPage(opts) {
    const r = await mainPage(opts);
    await r.page.click('[data-test=menu-settings]');
    await r.page.waitForSelector('[data-test=sw-incoming]');
    await clearCalls(r.page);
    return r;
  }

  it('edits one preference per switch and never edits preferences for start at logon', async () => {
    const { page } = await settingsPage();
    await screenshot(page, 'settings');
    await page.hover('.wy-setting-label >> text=允许连接进入');
    await page.waitForSelector('.wy-tip');
    assert.equal((await page.textContent('.wy-tip')).trim(), '启用后其它机器才可以访问到该设备');
    await page.click('[data-test=sw-autostart]');
    assert.deepEqual((await calls(page, 'appUpdateAutostartup')).map((c) => c.args), [[true]]);
    assert.deepEqual(await edits(page), []);

    await page.click('[data-test=sw-incoming]');
    await page.click('[data-test=sw-dns]');
    await page.click('[data-test=sw-forcedaemon]');
    assert.deepEqual(await edits(page), [
      { ShieldsUp: true, ShieldsUpSet: true },
      { CorpDNS: false, CorpDNSSet: true },
      { ForceDaemon: true, ForceDaemonSet: true },
    ]);
    await page.waitForSelector('[data-test=sw-incoming]:not(.on)');
    // The map's own host is not a QNAP: the subnet route switch is there.
    assert.ok(await page.$('[data-test=sw-routeall]'));
    await done(page);
  });

  it('hides the subnet route switch on QNAP', async () => {
    const net = network();
    net.netmap.Hostinfo = { ...net.netmap.Hostinfo, OSVersion: 'QTS 5.1.0 QNAP' };
    const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
    await notify(page, snapshot(net));
    await page.click('[data-test=menu-settings]');
    await page.waitForSelector('[data-test=sw-dns]');
    assert.equal(await page.$('[data-test=sw-routeall]'), null);
    await done(page);
  });

  it('adds and removes tags', async () => {
    const { page } = await settingsPage();
    await page.fill('[data-test=tag-input]', 'tag:lab');
    await page.press('[data-test=tag-input]', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('.wy-chip').length === 2);
    await page.click('.wy-chip >> nth=0 >> [data-test=tag-remove]');
    assert.deepEqual(await edits(page), [
      { AdvertiseTags: ['tag:office', 'tag:lab'], AdvertiseTagsSet: true },
      { AdvertiseTags: ['tag:lab'], AdvertiseTagsSet: true },
    ]);
    await done(page);
  });

  it('types, saves, refuses duplicates of and removes gateway routes', async () => {
    const { page } = await settingsPage();
    const rows = page.locator('[data-test=route-row]');
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(1).locator('[data-test=route-pending]').count(), 1, '192.168.50.0/24 is not approved');
    assert.equal(await rows.nth(0).locator('[data-test=route-pending]').count(), 0, '10.0.0.0/8 is approved');

    await page.click('[data-test=add-route]');
    const input = rows.nth(2).locator('[data-test=route-input]');
    await input.pressSequentially('172x16.a0');
    assert.equal(await input.inputValue(), '172.16.0.', 'letters are refused, full numbers get their dot');
    await input.pressSequentially('0');
    assert.equal(await input.inputValue(), '172.16.0.0/');
    assert.ok(await rows.nth(2).locator('[data-test=route-save]').isDisabled());
    await input.pressSequentially('99');
    assert.equal(await input.inputValue(), '172.16.0.0/9', 'a prefix over 32 is undone');
    await input.fill('10.0.0.0/8');
    await rows.nth(2).locator('[data-test=route-save]').click();
    await page.waitForSelector('[data-test=msgbox]');
    assert.equal((await page.textContent('[data-test=msgbox-message]')).trim(), '10.0.0.0/8已存在，请勿重复添加!');
    await page.click('[data-test=msgbox-ok]');
    assert.deepEqual(await edits(page), []);

    await input.fill('172.16.0.0/12');
    await input.press('Enter');
    assert.deepEqual(await edits(page), [{ AdvertiseRoutes: ['10.0.0.0/8', '192.168.50.0/24', '172.16.0.0/12'], AdvertiseRoutesSet: true }]);
    await page.waitForFunction(() => document.querySelectorAll('[data-test=route-row]').length === 3);
    await rows.nth(1).locator('[data-test=route-remove]').click();
    assert.deepEqual((await edits(page))[1], { AdvertiseRoutes: ['10.0.0.0/8', '172.16.0.0/12'], AdvertiseRoutesSet: true });
    await done(page);
  });

  it('logs out only after confirmation and opens the network information', async () => {
    const { page } = await settingsPage();
    await page.click('[data-test=logout]');
    await page.waitForSelector('[data-test=msgbox]');
    assert.match(await page.textContent('[data-test=msgbox]'), /您确认要退出账号吗？[\s\S]*退出后您将无法与织岚网络设备进行通讯！/);
    await page.click('[data-test=msgbox-cancel]');
    assert.equal((await calls(page, 'appLogout')).length, 0);
    await page.waitForSelector('[data-test=msgbox]', { state: 'detached' });
    await page.click('[data-test=logout]');
    await page.click('[data-test=msgbox-ok]');
    assert.deepEqual((await calls(page, 'appLogout')).map((c) => c.args), [[false]]);

    await page.click('[data-test=open-netinfo]');
    await page.waitForSelector('[data-test=netinfo]');
    const text = await page.textContent('[data-test=netinfo]');
    for (const s of ['本地网络环境', '认证过期', '对称型NAT', 'NAT-PM', '日志ID', 'a'.repeat(40), 'my-laptop.corp.wyr.net', 'MY-LAPTOP', '1.40.1-t9f3a2c1', '198.51.100.20:41641']) {
      assert.ok(text.includes(s), s);
    }
    assert.ok(!text.includes('a'.repeat(40) + 'b'), 'log ID is cut at 40 characters');
    const relays = await page.$$eval('[data-test=netinfo-relays] > div', (els) => els.map((e) => e.textContent.trim() + (e.querySelector('.wy-preferred') ? ' ✓' : '')));
    assert.deepEqual(relays, ['Shanghai: 45.68 ms', 'Beijing: 12.35 ms ✓']);
    await screenshot(page, 'network-info');
    await done(page);
  });
});

describe('exit node', () => {
  async function exitPage(opts) {
    const r = await mainPage(opts);
    await r.page.click('[data-test=menu-exit]');
    await r.page.waitForSelector('[data-test=sw-offer-exit]');
    await clearCalls(r.page);
    return r;
  }

  it('offers this device as exit node after confirmation and withdraws exactly the two routes', async () => {
    const { page } = await exitPage();
    await screenshot(page, 'exit-node');
    await page.click('[data-test=sw-offer-exit]');
    await page.waitForSelector('[data-test=msgbox]');
    assert.match(await page.textContent('[data-test=msgbox]'), /您确定要将本机作为出口节点运行吗\?/);
    await page.click('[data-test=msgbox-cancel]');
    assert.deepEqual(await edits(page), []);
    await page.waitForSelector('[data-test=msgbox]', { state: 'detached' });

    await page.click('[data-test=sw-offer-exit]');
    await page.click('[data-test=msgbox-ok]');
    await page.waitForSelector('[data-test=sw-offer-exit].on');
    assert.ok(await page.$('[data-test=exit-pending]'), 'not approved yet');
    await page.click('[data-test=sw-offer-exit]');
    assert.deepEqual(await edits(page), [
      { AdvertiseRoutes: ['10.0.0.0/8', '192.168.50.0/24', '0.0.0.0/0', '::/0'], AdvertiseRoutesSet: true },
      { AdvertiseRoutes: ['10.0.0.0/8', '192.168.50.0/24'], AdvertiseRoutesSet: true },
    ]);
    await done(page);
  });

  it('chooses an exit node by its check box and allows local network access', async () => {
    const { page } = await exitPage();
    const options = page.locator('[data-test=exit-option]');
    assert.deepEqual(await options.allTextContents().then((t) => t.map((s) => s.trim().split(/\s+/)[0])), ['web-01', 'win-desk']);
    await options.nth(0).click();
    await page.waitForSelector('[data-test=exit-option][aria-checked=true]');
    await options.nth(0).click();
    await page.click('[data-test=sw-lan]');
    assert.deepEqual(await edits(page), [
      { ExitNodeID: 'n1CNTRL', ExitNodeIP: '100.64.0.7', ExitNodeIDSet: true, ExitNodeIPSet: true },
      { ExitNodeID: '', ExitNodeIP: '', ExitNodeIDSet: true, ExitNodeIPSet: true },
      { ExitNodeAllowLANAccess: true, ExitNodeAllowLANAccessSet: true },
    ]);
    await done(page);
  });
});
