// The page served by a web server that offers the two endpoints "status" and
// "config" (for use in an ordinary browser).

var RETRY_MS = 5000;

// Address of an endpoint next to the page: the page's path plus the name, and
// a query of "up=true" (keeping "SynoToken" when the page has one).
export function endpointURL(pageHref, name) {
  var m = /^([^?#]*)(\?[^#]*)?/.exec(pageHref);
  var path = m[1];
  var query = 'up=true';
  var token = /[?&]SynoToken=([^&]*)/.exec(m[2] || '');
  if (token) query += '&SynoToken=' + token[1];
  if (path.charAt(path.length - 1) !== '/') path += '/';
  return path + name + '?' + query;
}

function request(method, url, body) {
  return new Promise(function (resolve, reject) {
    var xhr = new XMLHttpRequest();
    xhr.open(method, url, true);
    xhr.setRequestHeader('Accept', 'application/json');
    if (body !== undefined) xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.onreadystatechange = function () {
      if (xhr.readyState !== 4) return;
      if (xhr.status < 200 || xhr.status >= 300) {
        reject(new Error('HTTP ' + xhr.status));
        return;
      }
      try {
        resolve(xhr.responseText ? JSON.parse(xhr.responseText) : {});
      } catch (e) {
        reject(e);
      }
    };
    xhr.send(body === undefined ? null : JSON.stringify(body));
  });
}

function notify(n) {
  if (window.notificationCallback) window.notificationCallback(n);
}

export function createHttpHost(loc) {
  var href = function () {
    return (loc || window.location).href;
  };
  var url = function (name) {
    return endpointURL(href(), name);
  };

  function editPrefs(mp) {
    // Show the edit at once; the next status answer confirms it.
    notify({ Prefs: mp, AutoStartup: null, SocketConnected: null, Version: '', NetMap: null });
    return request('POST', url('config'), { EditPrefs: mp });
  }

  return {
    kind: 'http',
    canLogout: false,
    canAutostart: false,
    canForceDaemon: false,
    startNotifications: function () {
      function poll() {
        request('GET', url('status'))
          .then(
            function (res) {
              var data = (res && res.data) || {};
              var status = data.Status || {};
              notify({
                Version: status.Version || '',
                NetMap: data.NetMap || null,
                Prefs: data.Prefs || {},
                State: status.BackendState,
                SocketConnected: res.error === undefined || res.error === null,
              });
            },
            function () {
              notify({ SocketConnected: false });
            }
          )
          .then(function () {
            setTimeout(poll, RETRY_MS);
          });
      }
      poll();
      return Promise.resolve(null);
    },
    updateAutostartup: function () {
      if (window.console) console.log('api:setAutostartup do not supported');
      return Promise.resolve(null);
    },
    editPrefs: editPrefs,
    connect: function () {
      return editPrefs({ WantRunning: true, WantRunningSet: true });
    },
    login: function () {
      return request('POST', url('config'), { Reauthenticate: true }).then(function (res) {
        if (res && res.error) {
          if (window.console) console.log('Failed to log in: ' + res.error);
          throw new Error(res.error);
        }
        if (res && res.url) window.location.href = res.url;
        else window.location.reload();
      });
    },
    backendStatus: function () {
      return request('GET', url('status')).then(function (res) {
        var data = (res && res.data) || {};
        if (!data.Status && res && res.error) notify({ SocketConnected: false });
        return data.Status || null;
      });
    },
  };
}
