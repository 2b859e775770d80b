// Small shared pieces: tooltips, clipboard, the message box service and the
// window drag areas.
import Vue from 'vue';
import Popper from 'popper.js';

// v-tip="'text'" or v-tip="['line', 'line']": a tooltip above the element.
function showTip(el) {
  var text = el.__wyTipText;
  if (!text || (Array.isArray(text) && !text.length)) return;
  hideTip(el);
  var tip = document.createElement('div');
  tip.className = 'wy-tip';
  var lines = Array.isArray(text) ? text : [text];
  lines.forEach(function (line) {
    var div = document.createElement('div');
    div.appendChild(document.createTextNode(line));
    tip.appendChild(div);
  });
  var arrow = document.createElement('div');
  arrow.className = 'wy-tip-arrow';
  arrow.setAttribute('x-arrow', '');
  tip.appendChild(arrow);
  document.body.appendChild(tip);
  el.__wyTip = tip;
  el.__wyPopper = new Popper(el, tip, {
    placement: el.__wyTipPlacement || 'top',
    modifiers: { preventOverflow: { boundariesElement: 'window' }, arrow: { element: '.wy-tip-arrow' } },
  });
}

function hideTip(el) {
  if (el.__wyPopper) el.__wyPopper.destroy();
  if (el.__wyTip && el.__wyTip.parentNode) el.__wyTip.parentNode.removeChild(el.__wyTip);
  el.__wyPopper = null;
  el.__wyTip = null;
}

export var tipDirective = {
  bind: function (el, binding) {
    el.__wyTipText = binding.value;
    el.__wyTipPlacement = binding.arg;
    el.__wyEnter = function () {
      showTip(el);
    };
    el.__wyLeave = function () {
      hideTip(el);
    };
    el.addEventListener('mouseenter', el.__wyEnter);
    el.addEventListener('mouseleave', el.__wyLeave);
  },
  update: function (el, binding) {
    el.__wyTipText = binding.value;
    if (el.__wyTip && binding.value !== binding.oldValue) showTip(el);
  },
  unbind: function (el) {
    hideTip(el);
    el.removeEventListener('mouseenter', el.__wyEnter);
    el.removeEventListener('mouseleave', el.__wyLeave);
  },
};

// Copies a text; the legacy engine has window.clipboardData, the others a
// selection and the copy command, then the asynchronous clipboard.
export function copyText(text) {
  return new Promise(function (resolve, reject) {
    try {
      if (window.clipboardData && window.clipboardData.setData) {
        if (window.clipboardData.setData('Text', text)) return resolve();
      }
    } catch (e) {
      /* try the next way */
    }
    var ok = false;
    var ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.position = 'fixed';
    ta.style.left = '-1000px';
    ta.style.top = '0';
    document.body.appendChild(ta);
    try {
      ta.select();
      ok = document.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    document.body.removeChild(ta);
    if (ok) return resolve();
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(resolve, reject);
      return;
    }
    reject(new Error('copy failed'));
  });
}

// Copies and tells the user how it went.
export function copyWithToast(vm, text) {
  return copyText(String(text)).then(
    function () {
      vm.$notify({ group: 'toast', type: 'success', text: '复制“' + text + '”成功！' });
    },
    function () {
      vm.$notify({ group: 'toast', type: 'error', text: '复制“' + text + '”失败！' });
    }
  );
}

// The message box: one modal at a time, driven by this reactive record.
export var msgboxState = Vue.observable({ open: false, title: '', message: '', confirm: false, resolve: null });

function openBox(opts, confirm, vm) {
  return new Promise(function (resolve) {
    if (msgboxState.resolve) msgboxState.resolve(false);
    msgboxState.title = opts.title || '提示';
    msgboxState.message = opts.message || (confirm ? '确定操作？' : '');
    msgboxState.confirm = confirm;
    msgboxState.resolve = resolve;
    msgboxState.open = true;
    vm.$modal.show('msgbox');
  });
}

export var msgbox = {
  confirm: function (vm, opts) {
    return openBox(opts || {}, true, vm);
  },
  notice: function (vm, opts) {
    return openBox(opts || {}, false, vm);
  },
};

// Window drag: a press inside a "data-window-drag" element moves the window,
// unless an element marked "data-window-no-drag" comes first on the way up.
export function installWindowDrag(host) {
  document.addEventListener('mousedown', function (e) {
    if (!window.appWindowDrag || (e.button !== undefined && e.button !== 0)) return;
    for (var el = e.target; el && el.nodeType === 1; el = el.parentNode) {
      if (el.hasAttribute('data-window-no-drag')) return;
      if (el.hasAttribute('data-window-drag')) {
        if (e.preventDefault) e.preventDefault();
        host.windowDrag();
        return;
      }
    }
  });
}

export function isLegacyEngine() {
  return /msie|trident.*rv:/i.test(navigator.userAgent);
}

export function isWindows() {
  var p = String(navigator.platform || '').toLowerCase();
  return p === 'win32' || p === 'windows' || p === 'win64';
}
