// The page inside the window process: every operation is one of the host's
// global functions, each returning a promise.
function call(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  return Promise.resolve().then(function () {
    return window[name].apply(window, args);
  });
}

export function createDesktopHost() {
  return {
    kind: 'desktop',
    canLogout: true,
    canAutostart: true,
    canForceDaemon: true,
    startNotifications: function () {
      return call('appStartWatchNotifications');
    },
    updateAutostartup: function (on) {
      return call('appUpdateAutostartup', on);
    },
    editPrefs: function (mp) {
      return call('appEditPrefs', mp);
    },
    connect: function () {
      return call('appEditPrefs', { WantRunning: true, WantRunningSet: true });
    },
    login: function () {
      return call('appStartLogin');
    },
    logout: function () {
      return call('appLogout', false);
    },
    backendStatus: function () {
      return call('appBackendStatus');
    },
    openURL: function (url) {
      return call('appOpenURL', url);
    },
    windowDrag: function () {
      return call('appWindowDrag');
    },
    windowMaximize: function () {
      return call('appWindowMaximize');
    },
    windowMinimize: function () {
      return call('appWindowMinimize');
    },
    windowRestore: function () {
      return call('appWindowRestore');
    },
    windowClose: function () {
      return call('appWindowClose');
    },
  };
}
