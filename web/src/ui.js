// Small shared pieces: tooltips, clipboard, the message box service and the
// window drag areas.
import Vue from 'vue';
import Popper from 'popper.js';

var lastId = 0;

// An id no other element of the page has.
export function uniqueId(prefix) {
  lastId++;
  return prefix + '-' + lastId;
}

export function isEscape(e) {
  return e.key === 'Escape' || e.key === 'Esc' || e.keyCode === 27;
}

// Tooltips in sight; Escape hides them (they also show on keyboard focus).
var openTips = [];
document.addEventListener('keydown', function (e) {
  if (isEscape(e)) openTips.slice().forEach(hideTip);
});

// v-tip="'text'" or v-tip="['line', 'line']": a tooltip above the element,
// shown on hover and on focus.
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
  tip.id = uniqueId('wy-tip');
  tip.setAttribute('role', 'tooltip');
  document.body.appendChild(tip);
  el.setAttribute('aria-describedby', tip.id);
  el.__wyTip = tip;
  openTips.push(el);
  el.__wyPopper = new Popper(el, tip, {
    placement: el.__wyTipPlacement || 'top',
    modifiers: { preventOverflow: { boundariesElement: 'window' }, arrow: { element: '.wy-tip-arrow' } },
  });
}

function hideTip(el) {
  var i = openTips.indexOf(el);
  if (i >= 0) openTips.splice(i, 1);
  if (el.__wyTip) el.removeAttribute('aria-describedby');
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
    el.addEventListener('focus', el.__wyEnter);
    el.addEventListener('blur', el.__wyLeave);
    // A tip is information too: the keyboard must be able to reach it.
    if (!el.hasAttribute('tabindex') && !/^(A|BUTTON|INPUT|SELECT|TEXTAREA)$/.test(el.tagName)) el.setAttribute('tabindex', '0');
  },
  update: function (el, binding) {
    el.__wyTipText = binding.value;
    if (el.__wyTip && binding.value !== binding.oldValue) showTip(el);
  },
  unbind: function (el) {
    hideTip(el);
    el.removeEventListener('mouseenter', el.__wyEnter);
    el.removeEventListener('mouseleave', el.__wyLeave);
    el.removeEventListener('focus', el.__wyEnter);
    el.removeEventListener('blur', el.__wyLeave);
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

// What a screen reader is told next: a polite live region in the root shows it.
export var announcer = Vue.observable({ text: '' });

export function announce(text) {
  // A repeated text must change the region to be read again.
  announcer.text = announcer.text === text ? text + '\u00a0' : text;
}

function toast(vm, type, text) {
  vm.$notify({ group: 'toast', type: type, text: text });
  announce(text);
}

// Copies and tells the user how it went.
export function copyWithToast(vm, text) {
  return copyText(String(text)).then(
    function () {
      toast(vm, 'success', '复制“' + text + '”成功！');
    },
    function () {
      toast(vm, 'error', '复制“' + text + '”失败！');
    }
  );
}

var FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root) {
  var list = root ? root.querySelectorAll(FOCUSABLE) : [];
  var out = [];
  for (var i = 0; i < list.length; i++) if (list[i].offsetWidth || list[i].offsetHeight) out.push(list[i]);
  return out;
}

export function focusEl(el) {
  if (el && el.focus) {
    try {
      el.focus();
    } catch (e) {
      /* the legacy engine throws on elements that just went away */
    }
  }
}

// Names the dialog around `el` (the dialog library draws its frame).
export function labelDialog(el, labelId, descId) {
  var named = false;
  for (var d = el; d && d.nodeType === 1; d = d.parentNode) {
    // The library marks its overlay expanded, which no plain element may be.
    if (d.hasAttribute('aria-expanded') && !d.getAttribute('role')) d.removeAttribute('aria-expanded');
    if (!named && d.getAttribute('role') === 'dialog') {
      d.setAttribute('aria-labelledby', labelId);
      if (descId) d.setAttribute('aria-describedby', descId);
      named = true;
    }
  }
}

// Keyboard rules of a modal dialog: focus moves in when it opens, Tab stays
// inside, Escape closes it, and focus goes back where it was on close.
// `root` returns the dialog's element, `close` closes it.
export function dialogKeys(root, close) {
  var opener = null;
  return {
    opening: function () {
      opener = document.activeElement;
    },
    opened: function (first) {
      var el = root();
      focusEl(first || focusables(el)[0] || el);
    },
    closed: function () {
      var back = opener;
      opener = null;
      if (back && back !== document.body && document.documentElement.contains(back)) focusEl(back);
    },
    keydown: function (e) {
      if (isEscape(e)) {
        e.stopPropagation();
        close();
        return;
      }
      if (e.key !== 'Tab' && e.keyCode !== 9) return;
      var list = focusables(root());
      if (!list.length) return;
      var first = list[0];
      var last = list[list.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        focusEl(last);
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        focusEl(first);
      }
    },
  };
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
