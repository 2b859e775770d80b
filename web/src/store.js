import Vue from 'vue';
import Vuex from 'vuex';
import { applyNotification, applyStatus, initialState, selfNodeOrEmpty, approvedAddresses, dnsSuffix } from './lib/state.js';
import { firstIPv4 } from './lib/format.js';

Vue.use(Vuex);

var POLL_MS = 2000;

export function createStore(host) {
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
      timer: function (s, t) {
        s.statusIntervalTimer = t;
      },
    },
    actions: {
      pollStatus: function (ctx) {
        return host.backendStatus().then(
          function (status) {
            ctx.commit('status', { status: status, error: null });
          },
          function (err) {
            ctx.commit('status', { status: null, error: String((err && err.message) || err) });
          }
        );
      },
      // Polls at once and every 2 seconds while the tray process is connected.
      watchStatus: function (ctx, on) {
        if (ctx.state.statusIntervalTimer) {
          clearInterval(ctx.state.statusIntervalTimer);
          ctx.commit('timer', null);
        }
        if (!on) return;
        ctx.dispatch('pollStatus');
        ctx.commit(
          'timer',
          setInterval(function () {
            ctx.dispatch('pollStatus');
          }, POLL_MS)
        );
      },
      editPrefs: function (ctx, mp) {
        return host.editPrefs(mp);
      },
    },
  });
  return store;
}
