// Writes a C++ source with the page's three texts as constants, byte for byte,
// plus each text's size and FNV-1a 64 hash as read from the files.
//
//   node embed.cjs WEB_DIR OUT.cpp
const fs = require('fs');
const path = require('path');

const [dir, outFile] = process.argv.slice(2);
const texts = [
  ['kLoaderHTML', 'loader.html'],
  ['kAppCSS', 'app.css'],
  ['kAppJS', 'app.js'],
];

function fnv1a64(buf) {
  let h = 0xcbf29ce484222325n;
  for (const b of buf) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h;
}

// Ordinary string literals: printable ASCII stays, the rest becomes a
// three-digit octal escape (which never swallows a following digit).
// Literals are cut every few kilobytes to stay far from compiler limits.
function literal(buf) {
  const lines = [];
  let line = '';
  let count = 0;
  for (const b of buf) {
    if (b === 0x5c) line += '\\\\';
    else if (b === 0x22) line += '\\"';
    else if (b === 0x3f) line += '\\?';
    else if (b === 0x0a) line += '\\n';
    else if (b >= 0x20 && b < 0x7f) line += String.fromCharCode(b);
    else line += '\\' + b.toString(8).padStart(3, '0');
    count++;
    if (b === 0x0a || count >= 4000) {
      lines.push('    "' + line + '"');
      line = '';
      count = 0;
    }
  }
  if (line || !lines.length) lines.push('    "' + line + '"');
  return lines.join('\n');
}

let out =
  '// Generated from the built page by web/tools/embed.cjs. Do not edit.\n' +
  '#include "cmd/wyrelink-gui/assets/web_assets.h"\n\nnamespace wy::gui::assets {\nnamespace {\n\n';
let tail = '}  // namespace\n\n';
for (const [name, file] of texts) {
  const buf = fs.readFileSync(path.join(dir, file));
  out += `constexpr char ${name}Data[] =\n${literal(buf)};\n\n`;
  tail += `const std::string_view ${name}{${name}Data, ${buf.length}};\n`;
  tail += `const Fingerprint ${name}Print{${buf.length}, 0x${fnv1a64(buf).toString(16).padStart(16, '0')}ULL};\n`;
}
out += tail + '\n}  // namespace wy::gui::assets\n';

fs.mkdirSync(path.dirname(outFile), { recursive: true });
const tmp = outFile + '.tmp';
fs.writeFileSync(tmp, out);
fs.renameSync(tmp, outFile);
