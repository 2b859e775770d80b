// Fails when a script uses syntax newer than ES5, which the legacy engine
// cannot parse.
const fs = require('fs');
const acorn = require('acorn');

let failed = false;
for (const file of process.argv.slice(2)) {
  try {
    acorn.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 5, sourceType: 'script' });
    console.log(`es5: ${file} ok`);
  } catch (e) {
    failed = true;
    console.error(`es5: ${file}: ${e.message}`);
  }
}
process.exit(failed ? 1 : 0);
