import { createDesktopHost } from './desktop.js';
import { createHttpHost } from './http.js';

// The window process defines the app… functions before the script runs; a
// page served by a web server has none of them.
export function pickHost() {
  return window.appStartWatchNotifications ? createDesktopHost() : createHttpHost();
}
