// Builds app.js and app.css into the folder given as the first argument and
// copies the hand-written loader page beside them.
const fs = require('fs');
const path = require('path');
const webpack = require('webpack');
const config = require('../webpack.config.cjs');

const outDir = path.resolve(process.argv[2] || path.join(__dirname, '..', 'dist'));
fs.mkdirSync(outDir, { recursive: true });

webpack(config(outDir), (err, stats) => {
  if (err) {
    console.error(err.stack || err);
    process.exit(1);
  }
  if (stats.hasErrors() || stats.hasWarnings()) {
    console.error(stats.toString({ all: false, errors: true, warnings: true }));
    if (stats.hasErrors()) process.exit(1);
  }
  fs.copyFileSync(path.join(__dirname, '..', 'src', 'loader.html'), path.join(outDir, 'loader.html'));
  for (const name of ['loader.html', 'app.css', 'app.js']) {
    const size = fs.statSync(path.join(outDir, name)).size;
    console.log(`web: ${name} ${size} bytes (${(size / 1024).toFixed(1)} KiB)`);
  }
});
