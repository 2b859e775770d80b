import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { formatBytes, cutFraction, shortVersion, shortName, firstIPv4, filterPeers, osIcon, relayLatencyMs } from '../../src/lib/format.js';

describe('formatBytes', () => {
  const cases = [
    [undefined, '0 '],
    [null, '0 '],
    ['abc', '0 '],
    [NaN, '0 '],
    [0, '0 '],
    [1023.6, '1,024 '],
    [1024, '1,024 '],
    [1025, '1 K'],
    [1536, '1.5 K'],
    [734003, '717 K'],
    [1024 * 1024, '1,024 K'],
    [1024 * 1024 + 1, '1 M'],
    [5.5 * 1024 * 1024, '5.5 M'],
    [123.456 * 1024 ** 3, '123 G'],
    [3 * 1024 ** 4, '3 T'],
    [1500 * 1024 ** 4, '1,500 T'],
    ['2048', '2 K'],
  ];
  for (const [input, want] of cases) {
    it(`${String(input)} -> ${JSON.stringify(want)}`, () => assert.equal(formatBytes(input, 'en-US'), want));
  }
  it('cuts to two fraction digits where significant digits are not available', () => {
    assert.equal(cutFraction('1.23456', 2), '1.23');
    assert.equal(cutFraction('1,234.5', 2), '1,234.5');
    assert.equal(cutFraction('12', 2), '12');
  });
});

describe('shortVersion', () => {
  for (const [input, want] of [
    ['1.40.1-t9f3a2c1-gdeadbeef', '1.40.1'],
    ['1.41.0-dev20240101-t5', '1.41.0-dev20240101'],
    ['1.36.0', '1.36.0'],
    ['', ''],
    [undefined, ''],
  ]) {
    it(`${input} -> ${want}`, () => assert.equal(shortVersion(input), want));
  }
});

describe('shortName', () => {
  const node = { DNSName: 'web-01.corp.wyr.net.', HostName: 'WEB-01' };
  it('drops the network suffix and its dot', () => assert.equal(shortName(node, null, 'corp.wyr.net'), 'web-01'));
  it('needs a whole-label suffix', () => assert.equal(shortName({ DNSName: 'web-01.xcorp.wyr.net.' }, { ComputedName: 'w' }, 'corp.wyr.net'), 'w'));
  it('falls back to the map entry, then the DNS name, then the host name', () => {
    assert.equal(shortName(node, { ComputedName: 'web' }, ''), 'web');
    assert.equal(shortName(node, null, ''), 'web-01.corp.wyr.net.');
    assert.equal(shortName({ HostName: 'box' }, null, 'corp.wyr.net'), 'box');
  });
});

describe('search and addresses', () => {
  const peers = [
    { HostName: 'web-01', WyrelinkIPs: ['fd7a::7', '100.64.0.7'] },
    { HostName: 'db', WyrelinkIPs: ['100.64.0.80'] },
    { HostName: 'Mail', WyrelinkIPs: [] },
  ];
  it('takes the first address without a colon', () => {
    assert.equal(firstIPv4(peers[0]), '100.64.0.7');
    assert.equal(firstIPv4(peers[2]), '');
    assert.equal(firstIPv4({}), '');
  });
  const names = (q) => filterPeers(peers, q).map((p) => p.HostName);
  it('finds by host name without regard to case and by first address', () => {
    assert.deepEqual(names('WEB'), ['web-01']);
    assert.deepEqual(names('0.7'), ['web-01']);
    assert.deepEqual(names('0.8'), ['db']);
    assert.deepEqual(names('mail'), ['Mail']);
    assert.deepEqual(names('fd7a'), [], 'only the first IPv4 address is searched');
    assert.deepEqual(names(''), ['web-01', 'db', 'Mail']);
  });
});

describe('osIcon', () => {
  for (const [os, ver, want] of [
    ['linux', 'Debian 12', 'linux'],
    ['linux', 'Ubuntu 22.04', 'ubuntu'],
    ['linux', 'Fedora 39', 'fedora'],
    ['linux', 'RHEL 9.2', 'redhat'],
    ['linux', 'OpenWrt 23.05', 'linux'],
    ['macOS', '14.2', 'apple'],
    ['windows', '10.0.19045', 'windows'],
    ['linux', 'debian on ubuntu', 'linux'],
    ['freebsd', '14', 'desktop'],
    ['', undefined, 'desktop'],
  ]) {
    it(`${os} ${ver} -> ${want}`, () => assert.equal(osIcon(os, ver), want));
  }
});

describe('relayLatencyMs', () => {
  it('reads the region IPv4 measurement in seconds', () => {
    assert.equal(relayLatencyMs({ '2-v4': 0.0123456 }, 2), '12.35 ms');
    assert.equal(relayLatencyMs({ '2-v6': 0.01 }, 2), '');
    assert.equal(relayLatencyMs(undefined, 2), '');
  });
});
