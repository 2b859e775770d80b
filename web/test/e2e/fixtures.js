// A small network: this device, a few peers of every kind, and a way to make
// many more.
const SELF_KEY = 'nodekey:' + '11'.repeat(32);

export function peerKey(i) {
  return 'nodekey:' + i.toString(16).padStart(64, '0');
}

export const SUFFIX = 'corp.wyr.net';

function peer(i, host, ip, extra = {}) {
  return {
    ID: 'n' + i + 'CNTRL',
    PublicKey: peerKey(i),
    HostName: host,
    DNSName: host + '.' + SUFFIX + '.',
    OS: extra.OS || 'linux',
    WyrelinkIPs: [ip, 'fd7a:115c:a1e0::' + i],
    CurAddr: '',
    Relay: '',
    RxBytes: 0,
    TxBytes: 0,
    Online: false,
    Active: false,
    ExitNodeOption: false,
    ...extra,
  };
}

function mapNode(p, hostinfo) {
  return { ID: 1000, StableID: p.ID, Key: p.PublicKey, ComputedName: p.HostName, Hostinfo: hostinfo };
}

export function network({ state = 'Running', peerCount = 0 } = {}) {
  const peers = [
    peer(1, 'web-01', '100.64.0.7', { Online: true, Active: true, CurAddr: '203.0.113.5:41641', RxBytes: 5.5 * 1024 * 1024, TxBytes: 734003, ExitNodeOption: true }),
    peer(2, 'nas-qnap', '100.64.0.9', { Online: true, Active: true, Relay: 'sha', RxBytes: 2048 }),
    peer(3, 'dev-mac', '100.64.0.12', { OS: 'macOS', Online: true }),
    peer(4, 'win-desk', '100.64.0.21', { OS: 'windows', Online: true, Active: true, ExitNodeOption: true }),
    peer(5, 'old-box', '100.64.0.33', { OS: 'linux' }),
  ];
  const hostinfos = {
    1: { OS: 'linux', OSVersion: 'Debian 12.5', GoArch: 'amd64', IPNVersion: '1.40.1-t9f3a2c1-gdeadbeef' },
    2: { OS: 'linux', OSVersion: 'QTS 5.1 qnap', GoArch: 'arm64', IPNVersion: '1.38.0-t1' },
    3: { OS: 'macOS', OSVersion: '14.2', GoArch: 'arm64', IPNVersion: '1.41.0-dev20240101-t5' },
    4: { OS: 'windows', OSVersion: '10.0.19045', GoArch: 'amd64', IPNVersion: '1.40.1-tabc' },
    5: { OS: 'linux', OSVersion: 'Ubuntu 22.04', GoArch: 'amd64', IPNVersion: '1.36.0' },
  };
  for (let i = 0; i < peerCount; i++) {
    const n = 100 + i;
    peers.push(peer(n, 'host-' + i, '100.65.' + Math.floor(i / 250) + '.' + (i % 250 + 1), { Online: i % 3 === 0 }));
  }
  const self = {
    ID: 'selfCNTRL',
    PublicKey: SELF_KEY,
    HostName: 'my-laptop',
    DNSName: 'my-laptop.' + SUFFIX + '.',
    OS: 'windows',
    WyrelinkIPs: ['100.64.0.1', 'fd7a:115c:a1e0::1'],
    Online: true,
  };
  const status = {
    Version: '1.40.1-t9f3a2c1',
    BackendState: state,
    AuthURL: '',
    WyrelinkIPs: state === 'Running' ? self.WyrelinkIPs : [],
    Self: self,
    CurrentWyrenet: { Name: 'corp', GlintDNSSuffix: SUFFIX, GlintDNSEnabled: true },
    Peer: Object.fromEntries(peers.map((p) => [p.PublicKey, p])),
  };
  const selfHostinfo = {
    OS: 'windows', OSVersion: '10.0.22631', GoArch: 'amd64', Hostname: 'MY-LAPTOP', IPNVersion: '1.40.1-t9f3a2c1',
    BackendLogID: 'a'.repeat(40) + 'bbbbbbbbbbbbbbbbbbbbbbbb',
    NetInfo: {
      MappingVariesByDestIP: false, HairPinning: false, WorkingIPv6: true, OSHasIPv6: true, WorkingUDP: true,
      WorkingICMPv4: true, UPnP: false, PMP: false, PCP: true, PreferredRLAY: 2,
      RLAYLatency: { '1-v4': 0.0456789, '2-v4': 0.0123456, '3-v6': 0.02 },
    },
  };
  const netmap = {
    SelfNode: {
      ID: 1, StableID: 'selfCNTRL', Key: SELF_KEY, ComputedName: 'my-laptop', ComputedNameWithHost: 'my-laptop (MY-LAPTOP)',
      KeyExpiry: '2027-06-01T08:00:00Z', AllowedIPs: ['100.64.0.1/32', '10.0.0.0/8'], Endpoints: ['198.51.100.20:41641', '192.168.1.20:41641'],
      Hostinfo: selfHostinfo,
    },
    Name: 'my-laptop.' + SUFFIX,
    Peers: peers.map((p) => mapNode(p, hostinfos[Number(p.ID.slice(1, -5))] || { OS: 'linux', GoArch: 'amd64', IPNVersion: '1.40.0' })),
    Hostinfo: selfHostinfo,
    RLAYMap: { Regions: { 1: { RegionID: 1, RegionName: 'Shanghai' }, 2: { RegionID: 2, RegionName: 'Beijing' }, 3: { RegionID: 3, RegionName: 'Hong Kong' } } },
  };
  const prefs = {
    ControlURL: '', RouteAll: true, AllowSingleHosts: true, ExitNodeID: '', ExitNodeIP: '', ExitNodeAllowLANAccess: false,
    CorpDNS: true, RunSSH: false, WantRunning: state === 'Running', LoggedOut: false, ShieldsUp: false,
    AdvertiseTags: ['tag:office'], Hostname: '', NotepadURLs: false, AdvertiseRoutes: ['10.0.0.0/8', '192.168.50.0/24'],
    NoSNAT: false, NetfilterMode: 2, Config: { PrivateMachineKey: 'privkey:' + '0'.repeat(64), LoginName: 'alice@example.com', Provider: 'github' },
  };
  return { status, netmap, prefs, self };
}

// The tray process's first notification to a new window: everything set.
export function snapshot({ netmap, prefs }, extra = {}) {
  return {
    Version: '1.40.1-t9f3a2c1', ErrMessage: null, LoginFinished: null, State: 6, Prefs: prefs, NetMap: netmap,
    Engine: null, BrowseToURL: null, BackendLogID: null, SocketConnected: true, AutoStartup: false, ...extra,
  };
}

// Opens the page with a synthetic network (see network) and waits for the
// main screen, or the login screen for a state other than Running.
export async function openMainPage(browser, opts = {}) {
  const { openDesktopPage, notify } = await import('./harness.js');
  const net = network(opts);
  const page = await openDesktopPage(browser, { status: net.status, prefs: net.prefs });
  await notify(page, snapshot(net, opts.snapshot));
  await page.waitForSelector(opts.state && opts.state !== 'Running' ? '[data-test=login]' : '[data-test=main]');
  return { page, net };
}
