// The gateway route field: what may be typed, how a typed text is tidied, and
// when a route is complete enough to save.

var PARTIAL = /^(\d{1,3})(?:\.(\d{0,3}))?(?:\.(\d{0,3}))?(?:\.(\d{0,3}))?(?:\/(\d{0,2}))?$/;
var NAMED_KEYS = ['Backspace', 'Delete', 'Del', 'ArrowLeft', 'ArrowRight', 'Left', 'Right', 'Tab', 'NumLock', 'Enter', 'Decimal', 'Divide'];
var KEY_CODES = [8, 9, 13, 37, 39, 46, 110, 111, 144, 190, 191];

// Keys the field accepts: digits (main row and keypad), dots, slashes and the
// editing keys.
export function isRouteKey(key, keyCode) {
  if (typeof key === 'string' && key !== '' && key !== 'Unidentified') {
    if (key.length === 1) return /[0-9.\/]/.test(key);
    return NAMED_KEYS.indexOf(key) >= 0;
  }
  return (keyCode >= 48 && keyCode <= 57) || (keyCode >= 96 && keyCode <= 105) || KEY_CODES.indexOf(keyCode) >= 0;
}

function parse(text) {
  var m = PARTIAL.exec(text);
  if (!m) return null;
  var nums = [];
  for (var i = 1; i <= 4; i++) {
    if (m[i] !== undefined) nums.push(m[i]);
  }
  return { nums: nums, prefix: m[5], hasSlash: text.indexOf('/') >= 0 };
}

// Whether a text may stand in the field while it is being typed: up to four
// dot-separated numbers 0-255 (only the last may still be empty), then, only
// after the fourth, "/" and a prefix length 1-32.
export function isRoutePartial(text) {
  if (text === '') return true;
  var r = parse(text);
  if (!r) return false;
  for (var i = 0; i < r.nums.length; i++) {
    var n = r.nums[i];
    if (n === '') {
      if (i !== r.nums.length - 1 || r.hasSlash) return false;
    } else if (Number(n) > 255) {
      return false;
    }
  }
  if (r.hasSlash) {
    if (r.nums.length !== 4) return false;
    if (r.prefix !== '' && (Number(r.prefix) < 1 || Number(r.prefix) > 32)) return false;
  }
  return true;
}

// A route can be saved once it has four numbers and a prefix length.
export function isRouteValid(text) {
  if (!text || !isRoutePartial(text)) return false;
  var r = parse(text);
  return r.nums.length === 4 && r.nums[3] !== '' && !!r.prefix;
}

// The field's text after a change from `prev` to `next`: a change that breaks
// the rule is undone; otherwise, while no "/" is typed and the text grows, the
// numbers lose leading zeros and a full last number gets its separator.
export function nextRouteText(prev, next) {
  if (!isRoutePartial(next)) return prev;
  if (next.length < prev.length || next.indexOf('/') >= 0 || next === '') return next;
  var nums = parse(next).nums;
  for (var i = 0; i < nums.length; i++) {
    if (nums[i] !== '') nums[i] = String(Number(nums[i]));
  }
  var text = nums.join('.');
  var last = nums[nums.length - 1];
  if (last !== '' && (Number(last) === 0 || Number(last) > 25)) {
    text += nums.length < 4 ? '.' : '/';
  }
  return text;
}
