import Vue from 'vue';
import Vuex from 'vuex';
import { applyNotification, applyStatus, initialState, selfNodeOrEmpty, approvedAddresses, dnsSuffix } from './lib/state.js';
import { firstIPv4 } from './lib/format.js';
import { createPoller } from './lib/poll.js';

Vue.use(Vuex);

var POLL_MS = 2000;

export function createStore(host) {
  var poller = createPoller(
    function () {
      return store.dispatch('pollStatus');
    },
    POLL_MS,
    null
  );
  var store = new Vuex.Store({
    state: initialState(),
    getters: {
      selfNode: function (s) {
        return selfNodeOrEmpty(s.selfNode);
      },
      selfIPv4: function (s, g) {
        return firstIPv4(g.selfNode);
      },
      approved: function (s) {
        return approvedAddresses(s.netmap);
      },
      backendState: function (s) {
        return s.backendStatus.BackendState;
      },
      dnsSuffix: function (s) {
        return dnsSuffix(s.backendStatus);
      },
      hostinfo: function (s) {
        return s.netmap.Hostinfo || null;
      },
    },
    mutations: {
      notify: function (s, n) {
        applyNotification(s, n);
      },
      status: function (s, payload) {
        applyStatus(s, payload.status, payload.error);
      },
    },
    actions: {
      pollStatus: function (ctx) {
        return host.backendStatus().then(
          function (status) {
            ctx.commit('status', { status: status, error: null });
          },
          function (err) {
            ctx.commit('status', { status: null, error: String((err && err.message) || err || 'failed') });
          }
        );
      },
      // Polls at once and 2 seconds after each answer while the tray process
      // is connected.
      watchStatus: function (ctx, on) {
        if (on) poller.start();
        else poller.stop();
      },
      editPrefs: function (ctx, mp) {
        return host.editPrefs(mp);
      },
    },
  });
  return store;
}
