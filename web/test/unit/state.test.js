import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { initialState, applyNotification, applyStatus, withExitRoutes, saveRoute, selfNodeOrEmpty, approvedAddresses } from '../../src/lib/state.js';
import { endpointURL } from '../../src/host/http.js';

describe('notification merge', () => {
  it('counts a missing or null SocketConnected as connected', () => {
    for (const n of [{}, { SocketConnected: null }]) {
      const s = initialState();
      applyNotification(s, n);
      assert.equal(s.socketConnected, true);
    }
    const s = initialState();
    applyNotification(s, { SocketConnected: false });
    assert.equal(s.socketConnected, false);
  });

  it('keeps the version, start-at-logon flag and map when a notification leaves them out', () => {
    const s = initialState();
    applyNotification(s, { Version: '1.2.3', AutoStartup: true, NetMap: { Peers: [{ Key: 'k1' }] } });
    applyNotification(s, { Version: '', AutoStartup: null, NetMap: null, Prefs: null });
    assert.equal(s.version, '1.2.3');
    assert.equal(s.autoStartup, true);
    assert.deepEqual(Object.keys(s.netmapPeers), ['k1']);
    applyNotification(s, { AutoStartup: false });
    assert.equal(s.autoStartup, false);
  });

  it('merges preferences key by key and takes the login name', () => {
    const s = initialState();
    assert.equal(s.prefs.CorpDNS, true);
    assert.deepEqual(s.prefs.AdvertiseRoutes, []);
    applyNotification(s, { Prefs: { ShieldsUp: true, Config: { LoginName: 'alice' } } });
    applyNotification(s, { Prefs: { WantRunning: true, AdvertiseRoutes: ['10.0.0.0/8'] } });
    assert.equal(s.prefs.ShieldsUp, true);
    assert.equal(s.prefs.WantRunning, true);
    assert.equal(s.prefs.CorpDNS, true);
    assert.deepEqual(s.prefs.AdvertiseRoutes, ['10.0.0.0/8']);
    assert.equal(s.loginName, 'alice');
  });

  it('follows the login name of full preferences, and keeps it for an edit shown ahead of its answer', () => {
    const cases = [
      // [Prefs of the second notification, login name after it]
      [{ WantRunning: true, WantRunningSet: true }, 'alice'],
      [{ WantRunning: false, Config: null }, ''],
      [{ Config: {} }, ''],
      [{ Config: { LoginName: 'bob' } }, 'bob'],
    ];
    for (const [prefs, name] of cases) {
      const s = initialState();
      applyNotification(s, { Prefs: { Config: { LoginName: 'alice' } } });
      applyNotification(s, { Prefs: prefs });
      assert.equal(s.loginName, name, JSON.stringify(prefs));
    }
  });

  it('keeps received maps and statuses frozen, replaced whole', () => {
    const s = initialState();
    const netmap = { SelfNode: { Key: 'self' }, Peers: [{ Key: 'k1' }, { Key: 'k2' }] };
    applyNotification(s, { NetMap: netmap });
    assert.equal(s.netmap, netmap);
    assert.ok(Object.isFrozen(s.netmap) && Object.isFrozen(s.netmapPeers));
    applyStatus(s, { BackendState: 'Running', Self: { PublicKey: 'self' }, Peer: { b: { PublicKey: 'k2' }, a: { PublicKey: 'k1' } } }, null);
    assert.ok(Object.isFrozen(s.backendStatus) && Object.isFrozen(s.peers) && Object.isFrozen(s.selfNode));
    assert.deepEqual(s.peers.map((p) => p.netmapNode.Key), ['k1', 'k2']);
    assert.equal(s.selfNode.netmapNode.Key, 'self');
  });
});

describe('status polls', () => {
  const status = {
    BackendState: 'Running',
    CurrentWyrenet: { GlintDNSSuffix: 'corp.net', GlintDNSEnabled: true },
    Self: { PublicKey: 'self', DNSName: 'me.corp.net.', WyrelinkIPs: ['100.64.0.1'] },
    Peer: { b: { PublicKey: 'b', DNSName: 'web.corp.net.' }, a: { PublicKey: 'a', HostName: 'x' } },
  };

  it('joins peers with the map by key and names them', () => {
    const s = initialState();
    applyNotification(s, { NetMap: { SelfNode: { AllowedIPs: ['10.0.0.0/8'] }, Peers: [{ Key: 'a', ComputedName: 'alpha' }] } });
    applyStatus(s, status, null);
    assert.deepEqual(s.peers.map((p) => p.shortName), ['alpha', 'web']);
    assert.equal(s.peers[0].netmapNode.ComputedName, 'alpha');
    assert.equal(s.selfNode.shortName, 'me');
    assert.equal(s.glintDNSEnabled, true);
    assert.deepEqual(approvedAddresses(s.netmap), { '10.0.0.0/8': true });
  });

  it('keeps the last status on a failed poll, records the failure, and changes nothing on an empty one', () => {
    const s = initialState();
    applyStatus(s, status, null);
    applyStatus(s, null, 'connection refused');
    assert.equal(s.backendStatus.BackendState, 'Running');
    assert.equal(s.backendStatusError, 'connection refused');
    const before = { ...s };
    applyStatus(s, null, null);
    assert.deepEqual(s, before, 'a poll that resolved with null');
    applyStatus(s, status, null);
    assert.equal(s.backendStatusError, null, 'a good poll clears the failure');
  });

  it('has a placeholder self node before the first poll', () => {
    const self = selfNodeOrEmpty(initialState().selfNode);
    assert.equal(self.KeyExpiry, '0001-01-01T00:00:00Z');
    assert.deepEqual(self.WyrelinkIPs, []);
    assert.equal(self.ComputedNameWithHost, '');
  });
});

describe('advertised routes', () => {
  it('puts the exit routes last and removes exactly them', () => {
    assert.deepEqual(withExitRoutes(['::/0', '10.0.0.0/8', '0.0.0.0/0', '192.168.0.0/16'], true), ['10.0.0.0/8', '192.168.0.0/16', '0.0.0.0/0', '::/0']);
    assert.deepEqual(withExitRoutes(['10.0.0.0/8', '0.0.0.0/0', '::/0'], false), ['10.0.0.0/8']);
    assert.deepEqual(withExitRoutes(null, true), ['0.0.0.0/0', '::/0']);
  });
  it('saves a route in place or at the end and refuses duplicates', () => {
    const routes = ['10.0.0.0/8', '0.0.0.0/0', '::/0', '172.16.0.0/12'];
    assert.deepEqual(saveRoute(routes, 3, '172.16.0.0/16'), ['10.0.0.0/8', '0.0.0.0/0', '::/0', '172.16.0.0/16']);
    assert.deepEqual(saveRoute(routes, -1, '192.168.0.0/16'), [...routes, '192.168.0.0/16']);
    assert.equal(saveRoute(routes, -1, '10.0.0.0/8'), null);
    assert.equal(saveRoute(routes, 3, '10.0.0.0/8'), null);
    assert.deepEqual(routes, ['10.0.0.0/8', '0.0.0.0/0', '::/0', '172.16.0.0/12'], 'input untouched');
  });
});

describe('HTTP layer addresses', () => {
  for (const [page, name, want] of [
    ['http://nas:5000/webman/3rdparty/wy/index.cgi/?SynoToken=abc&x=1#top', 'status', 'http://nas:5000/webman/3rdparty/wy/index.cgi/status?up=true&SynoToken=abc'],
    ['http://127.0.0.1:8080/app', 'config', 'http://127.0.0.1:8080/app/config?up=true'],
    ['http://127.0.0.1:8080/?x=1', 'status', 'http://127.0.0.1:8080/status?up=true'],
  ]) {
    it(`${page} + ${name}`, () => assert.equal(endpointURL(page, name), want));
  }
});
