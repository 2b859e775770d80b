// The page's state and the rules that change it, kept free of Vue so they can
// be tested on their own.
import { shortName, ZERO_TIME } from './format.js';

export function initialPrefs() {
  return {
    ControlURL: '',
    RouteAll: undefined,
    AllowSingleHosts: undefined,
    ExitNodeID: '',
    ExitNodeIP: '',
    ExitNodeAllowLANAccess: undefined,
    CorpDNS: true,
    RunSSH: undefined,
    WantRunning: undefined,
    LoggedOut: undefined,
    ShieldsUp: undefined,
    AdvertiseTags: null,
    Hostname: '',
    NotepadURLs: undefined,
    ForceDaemon: undefined,
    AdvertiseRoutes: [],
    NoSNAT: undefined,
    NetfilterMode: undefined,
    OperatorUser: undefined,
    Config: undefined,
  };
}

export function initialState() {
  return {
    version: '1.0.0',
    loginName: '',
    socketConnected: false,
    autoStartup: undefined,
    prefs: initialPrefs(),
    glintDNSEnabled: false,
    netmap: {},
    netmapPeers: {},
    peers: [],
    backendStatus: { BackendState: '-' },
    backendStatusError: null,
    selfNode: {},
  };
}

function present(v) {
  return v !== null && v !== undefined;
}

// Applies one notification from the host. A missing or null "SocketConnected"
// counts as connected: any daemon notification means the tray process is.
export function applyNotification(state, n) {
  if (!n) return;
  var connected = present(n.SocketConnected) ? n.SocketConnected : true;
  if (n.Version) state.version = n.Version;
  state.socketConnected = connected;
  if (present(n.AutoStartup)) state.autoStartup = n.AutoStartup;
  if (present(n.Prefs)) {
    var prefs = n.Prefs;
    // Full preferences carry "Config" (null once logged out); an edit shown
    // ahead of its answer does not, and leaves the name alone.
    if ('Config' in prefs) state.loginName = (prefs.Config && prefs.Config.LoginName) || '';
    var merged = {};
    var k;
    for (k in state.prefs) merged[k] = state.prefs[k];
    for (k in prefs) merged[k] = prefs[k];
    state.prefs = merged;
  }
  if (present(n.NetMap)) {
    // Maps are large and only ever replaced whole: frozen, Vue leaves them
    // unobserved, and only the rows derived from them are reactive.
    state.netmap = Object.freeze(n.NetMap);
    state.netmapPeers = peersByKey(n.NetMap.Peers);
  }
}

export function peersByKey(list) {
  var out = {};
  (list || []).forEach(function (p) {
    if (p && p.Key) out[p.Key] = p;
  });
  return Object.freeze(out);
}

export function dnsSuffix(status) {
  return (status && status.CurrentWyrenet && status.CurrentWyrenet.GlintDNSSuffix) || '';
}

// Applies one status poll: its failure, or its status (which also clears the
// failure). A poll that resolved with null changes nothing.
export function applyStatus(state, status, error) {
  if (error) {
    state.backendStatusError = error;
    return;
  }
  if (!status) return;
  state.backendStatusError = null;
  state.backendStatus = Object.freeze(status);
  state.glintDNSEnabled = !!(status.CurrentWyrenet && status.CurrentWyrenet.GlintDNSEnabled);
  var suffix = dnsSuffix(status);
  var byKey = state.netmapPeers;
  var peerMap = status.Peer || {};
  var peers = [];
  Object.keys(peerMap)
    .sort()
    .forEach(function (key) {
      var p = peerMap[key];
      var entry = byKey[p.PublicKey] || null;
      peers.push(withName(p, entry, suffix));
    });
  state.peers = Object.freeze(peers);
  state.selfNode = status.Self ? Object.freeze(withName(status.Self, state.netmap.SelfNode || null, suffix)) : {};
}

function withName(p, entry, suffix) {
  var out = {};
  for (var k in p) out[k] = p[k];
  out.netmapNode = entry;
  out.shortName = shortName(p, entry, suffix);
  return out;
}

// The self node as the screens show it, with a placeholder before the first poll.
export function selfNodeOrEmpty(selfNode) {
  for (var k in selfNode) {
    if (Object.prototype.hasOwnProperty.call(selfNode, k)) return selfNode;
  }
  return { ComputedNameWithHost: '', WyrelinkIPs: [], KeyExpiry: ZERO_TIME, netmapNode: null, shortName: '' };
}

// Addresses the network has approved for this device.
export function approvedAddresses(netmap) {
  var self = netmap && netmap.SelfNode;
  var out = {};
  ((self && self.AllowedIPs) || []).forEach(function (ip) {
    out[ip] = true;
  });
  return out;
}

export var EXIT_ROUTES = ['0.0.0.0/0', '::/0'];

export function isExitRoute(r) {
  return r === EXIT_ROUTES[0] || r === EXIT_ROUTES[1];
}

export function advertisesExitNode(routes) {
  return (routes || []).some(isExitRoute);
}

// The advertised routes with this device offered as exit node or not: the
// other routes keep their order, the two exit routes go last.
export function withExitRoutes(routes, on) {
  var others = (routes || []).filter(function (r) {
    return !isExitRoute(r);
  });
  return on ? others.concat(EXIT_ROUTES) : others;
}

// Routes after saving `text` in row `index` (-1: a new row). Returns null for a
// route that is already advertised elsewhere.
export function saveRoute(routes, index, text) {
  var list = (routes || []).slice();
  for (var i = 0; i < list.length; i++) {
    if (list[i] === text && i !== index) return null;
  }
  if (index >= 0 && index < list.length) list[index] = text;
  else list.push(text);
  return list;
}
