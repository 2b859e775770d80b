// Values of the program's own settings that the page shows too, read from the
// C++ header that defines them, so both always agree.
const fs = require('fs');
const path = require('path');

const HEADER = path.join(__dirname, '..', '..', 'src', 'ipn', 'settings.h');

function constant(text, name) {
  const m = new RegExp('\\b' + name + '\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"').exec(text);
  if (!m) throw new Error(`${HEADER}: no string constant ${name}`);
  return JSON.parse('"' + m[1] + '"');
}

// The admin console's machine list, as the tray opens it.
function adminConsoleMachines() {
  const text = fs.readFileSync(HEADER, 'utf8');
  return constant(text, 'kAdminPageURL') + constant(text, 'kAdminMachineListPath');
}

module.exports = { HEADER, adminConsoleMachines };
