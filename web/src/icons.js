// Inline pictures (no fonts or image files: the page lives in a "data:" document).
function svg(body, viewBox) {
  return '<svg viewBox="' + (viewBox || '0 0 24 24') + '" width="1em" height="1em" focusable="false" aria-hidden="true">' + body + '</svg>';
}

var S = 'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"';

export var ICONS = {
  logo: svg(
    '<defs><linearGradient id="wyg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#7c4dff"/><stop offset="1" stop-color="#00bcd4"/></linearGradient></defs>' +
      '<rect x="2" y="2" width="44" height="44" rx="12" fill="url(#wyg)"/>' +
      '<g fill="none" stroke="#fff" stroke-width="2.6" stroke-linecap="round"><path d="M14 16l10 16 10-16"/><path d="M14 32h20" opacity=".55"/></g>' +
      '<g fill="#fff"><circle cx="14" cy="16" r="3.4"/><circle cx="34" cy="16" r="3.4"/><circle cx="24" cy="32" r="3.4"/><circle cx="14" cy="32" r="2.4"/><circle cx="34" cy="32" r="2.4"/></g>',
    '0 0 48 48'
  ),
  wifi: svg('<g ' + S + '><path d="M2 8.8a15 15 0 0 1 20 0"/><path d="M5 12.5a10.5 10.5 0 0 1 14 0"/><path d="M8.5 16a5.5 5.5 0 0 1 7 0"/></g><circle cx="12" cy="19.5" r="1.6" fill="currentColor"/>'),
  devices: svg('<g ' + S + '><rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></g>'),
  settings: svg(
    '<g ' + S + '><circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/></g>'
  ),
  exit: svg('<g ' + S + '><circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/></g>'),
  exitFilled: svg('<circle cx="12" cy="12" r="10" fill="currentColor"/><g fill="none" stroke="#fff" stroke-width="1.8"><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/></g>'),
  admin: svg('<g ' + S + '><rect x="3" y="3" width="7" height="9" rx="1.5"/><rect x="14" y="3" width="7" height="5" rx="1.5"/><rect x="14" y="12" width="7" height="9" rx="1.5"/><rect x="3" y="16" width="7" height="5" rx="1.5"/></g>'),
  search: svg('<g ' + S + '><circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/></g>'),
  minimize: svg('<path d="M5 12h14" ' + S + '/>'),
  maximize: svg('<rect x="5" y="5" width="14" height="14" rx="1" ' + S + '/>'),
  restore: svg('<g ' + S + '><rect x="4" y="8" width="12" height="12" rx="1"/><path d="M8 8V5a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-3"/></g>'),
  close: svg('<path d="M6 6l12 12M18 6L6 18" ' + S + '/>'),
  wave: svg('<path d="M2 12h3l3-7 4 14 4-10 2 3h4" ' + S + '/>'),
  dot: svg('<circle cx="12" cy="12" r="5" fill="currentColor"/>'),
  copy: svg('<g ' + S + '><rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1"/></g>'),
  plus: svg('<path d="M12 5v14M5 12h14" ' + S + '/>'),
  check: svg('<path d="M5 12.5l4.5 4.5L19 7.5" ' + S + '/>'),
  trash: svg('<g ' + S + '><path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/></g>'),
  warn: svg('<circle cx="12" cy="12" r="10" fill="currentColor"/><path d="M12 7v6" stroke="#fff" stroke-width="2.4" stroke-linecap="round"/><circle cx="12" cy="17" r="1.4" fill="#fff"/>'),
  clock: svg('<g ' + S + '><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></g>'),
  info: svg('<g ' + S + '><circle cx="12" cy="12" r="9"/><path d="M12 11v6"/></g><circle cx="12" cy="7.5" r="1.3" fill="currentColor"/>'),
  logout: svg('<g ' + S + '><path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4M16 17l5-5-5-5M21 12H9"/></g>'),
  chevron: svg('<path d="M9 6l6 6-6 6" ' + S + '/>'),
  pulse: svg('<g ' + S + '><path d="M3 12h4l3-8 4 16 3-8h4"/></g>'),
  windows: svg('<path fill="currentColor" d="M3 5.5l7.5-1v7H3zM11.5 4.3L21 3v8.5h-9.5zM3 12.5h7.5v7L3 18.5zM11.5 12.5H21V21l-9.5-1.3z"/>'),
  apple: svg(
    '<path fill="currentColor" d="M16.4 12.6c0-2.5 2-3.6 2.1-3.7-1.2-1.7-3-1.9-3.6-2-1.5-.2-3 .9-3.8.9-.8 0-2-.9-3.3-.8-1.7 0-3.2 1-4.1 2.5-1.8 3-.5 7.5 1.2 10 .8 1.2 1.8 2.6 3.1 2.5 1.2 0 1.7-.8 3.2-.8s1.9.8 3.2.8c1.3 0 2.2-1.2 3-2.4.9-1.4 1.3-2.7 1.3-2.8 0 0-2.5-1-2.6-4.2zM14 5.2c.7-.8 1.1-1.9 1-3.1-1 0-2.2.7-2.9 1.5-.6.7-1.2 1.9-1 3 1.1.1 2.2-.6 2.9-1.4z"/>'
  ),
  linux: svg(
    '<path fill="currentColor" d="M12 2c-2.3 0-3.6 1.9-3.6 4.4 0 1.6-.3 2.5-1.4 4-1.3 1.8-2.5 4.2-2.1 6.5-.7.4-1.4 1-1.2 1.8.3.9 1.5.9 2.6 1.5 1.2.6 2.3 1.4 3.4.8.5-.3.8-.8.8-1.3h3c0 .5.3 1 .8 1.3 1.1.6 2.2-.2 3.4-.8 1.1-.6 2.3-.6 2.6-1.5.2-.8-.5-1.4-1.2-1.8.4-2.3-.8-4.7-2.1-6.5-1.1-1.5-1.4-2.4-1.4-4C15.6 3.9 14.3 2 12 2z"/>' +
      '<ellipse cx="12" cy="14.5" rx="3" ry="4" fill="#fff" opacity=".9"/><circle cx="10.7" cy="6.4" r=".9" fill="#fff"/><circle cx="13.3" cy="6.4" r=".9" fill="#fff"/><path d="M10.8 8.2h2.4L12 9.6z" fill="#f5b400"/>'
  ),
  ubuntu: svg(
    '<circle cx="12" cy="12" r="6.5" fill="none" stroke="currentColor" stroke-width="2.6"/><circle cx="4.6" cy="12" r="2.6" fill="currentColor"/><circle cx="15.7" cy="5.6" r="2.6" fill="currentColor"/><circle cx="15.7" cy="18.4" r="2.6" fill="currentColor"/>'
  ),
  fedora: svg('<circle cx="12" cy="12" r="10" fill="currentColor"/><path d="M10 19v-8.5a3 3 0 0 1 5.4-1.8M7.5 13H14" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round"/>'),
  redhat: svg('<path fill="currentColor" d="M7 13.2l1.6-5.5c.4-1.4 1.3-2 2.6-1.7l3.4.8c1.2.3 1.8 1.2 1.9 2.5l.4 4.2c2.5.6 4.1 1.6 4.1 2.6 0 1.5-3.9 2.7-8.8 2.7S3.5 17.6 3.5 16c0-1.1 1.3-2 3.5-2.8z"/>'),
  desktop: svg('<g ' + S + '><rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></g>'),
};
