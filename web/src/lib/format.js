// Small text helpers of the device list and the information dialog.

var UNITS = [' K', ' M', ' G', ' T'];

var significantDigitsWork = (function () {
  try {
    return (1.23456).toLocaleString('en-US', { maximumSignificantDigits: 3 }) === '1.23';
  } catch (e) {
    return false;
  }
})();

// Byte count as shown in the activity hover: "0 " for nothing, the plain
// number up to 1024, else three significant digits and a unit letter.
export function formatBytes(value, locale) {
  var n = typeof value === 'string' && value !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !isFinite(n)) return '0 ';
  if (n <= 1024) return Math.round(n).toLocaleString(locale) + ' ';
  var unit = 0;
  for (var i = UNITS.length - 1; i >= 0; i--) {
    if (n > Math.pow(1024, i + 1)) {
      unit = i;
      break;
    }
  }
  var shown = n / Math.pow(1024, unit + 1);
  if (shown >= 1000) return Math.round(shown).toLocaleString(locale) + UNITS[unit];
  if (significantDigitsWork) {
    return shown.toLocaleString(locale, { maximumSignificantDigits: 3 }) + UNITS[unit];
  }
  return cutFraction(shown.toLocaleString(locale), 2) + UNITS[unit];
}

// Keeps at most `digits` digits after the text's last decimal point.
export function cutFraction(text, digits) {
  var dot = text.lastIndexOf('.');
  if (dot < 0) return text;
  return text.slice(0, dot + 1 + digits);
}

// "1.36.2-t1234-gabc" -> "1.36.2"; "1.37.0-dev20240101-t5" -> "1.37.0-dev20240101".
export function shortVersion(version) {
  if (!version) return '';
  var parts = String(version).split('-');
  if (parts.length > 1 && parts[1].indexOf('dev') === 0) return parts[0] + '-' + parts[1];
  return parts[0];
}

function trimDots(s) {
  return String(s || '').replace(/^\.+|\.+$/g, '');
}

// The name people know a device by: its DNS name without the network's own
// suffix, else the map's computed name, else whatever name there is.
export function shortName(node, mapNode, suffix) {
  if (!node) return '';
  var dnsName = trimDots(node.DNSName);
  var sfx = trimDots(suffix);
  if (sfx && dnsName.length > sfx.length + 1) {
    var tail = '.' + sfx;
    if (dnsName.slice(-tail.length).toLowerCase() === tail.toLowerCase()) {
      return dnsName.slice(0, dnsName.length - tail.length);
    }
  }
  if (mapNode && mapNode.ComputedName) return mapNode.ComputedName;
  return node.DNSName || node.HostName || '';
}

export function firstIPv4(node) {
  var ips = (node && node.WyrelinkIPs) || [];
  for (var i = 0; i < ips.length; i++) {
    if (String(ips[i]).indexOf(':') < 0) return ips[i];
  }
  return '';
}

// Search of the device list: the text, lower-cased, inside the host name or
// the first IPv4 address. An empty text keeps everything.
export function filterPeers(peers, text) {
  var q = String(text || '').toLowerCase();
  if (!q) return peers;
  return peers.filter(function (p) {
    return String(p.HostName || '').toLowerCase().indexOf(q) >= 0 || firstIPv4(p).indexOf(q) >= 0;
  });
}

var OS_ICONS = [
  ['debian', 'linux'],
  ['ubuntu', 'ubuntu'],
  ['fedora', 'fedora'],
  ['rhel', 'redhat'],
  ['alpine', 'linux'],
  ['nixos', 'linux'],
  ['openwrt', 'linux'],
  ['macos', 'apple'],
  ['linux', 'linux'],
  ['windows', 'windows'],
];

// Icon for a peer: the first listed word found in its OS name and version.
export function osIcon(os, osVersion) {
  var text = (String(os || '') + String(osVersion || '')).toLowerCase();
  for (var i = 0; i < OS_ICONS.length; i++) {
    if (text.indexOf(OS_ICONS[i][0]) >= 0) return OS_ICONS[i][1];
  }
  return 'desktop';
}

export var ZERO_TIME = '0001-01-01T00:00:00Z';

export function isZeroTime(t) {
  return !t || t === ZERO_TIME || String(t).indexOf('0001-01-01') === 0;
}

// Latency of a relay region in milliseconds with two decimals, or '' when unknown.
export function relayLatencyMs(latency, regionID) {
  var secs = latency && latency[regionID + '-v4'];
  if (typeof secs !== 'number') return '';
  return Math.round(secs * 1000 * 100) / 100 + " ms";
}
