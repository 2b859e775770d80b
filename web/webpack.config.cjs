// One classic script and one style sheet: the window evaluates the script in a
// "data:" document, so there are no chunks, no runtime public path and no
// files besides the two outputs.
const path = require('path');
const { VueLoaderPlugin } = require('vue-loader');
const MiniCssExtractPlugin = require('mini-css-extract-plugin');
const CssMinimizerPlugin = require('css-minimizer-webpack-plugin');
const TerserPlugin = require('terser-webpack-plugin');
const { DefinePlugin } = require('webpack');
const settings = require('./tools/settings.cjs');

module.exports = (outDir) => ({
  mode: 'production',
  context: __dirname,
  entry: './src/main.js',
  target: ['web', 'es5'],
  devtool: false,
  output: {
    path: outDir,
    filename: 'app.js',
    publicPath: '',
    iife: true,
    chunkFormat: 'array-push',
  },
  resolve: {
    // The runtime build only: templates are compiled at build time, and a
    // second copy of Vue would break the plugins' instance checks.
    alias: { vue$: 'vue/dist/vue.runtime.esm.js' },
    extensions: ['.js', '.vue'],
  },
  module: {
    rules: [
      { test: /\.vue$/, loader: 'vue-loader' },
      {
        test: /\.m?js$/,
        // Libraries are transpiled too (the legacy engine is ES5 only), but
        // never core-js itself or webpack's own helpers.
        exclude: /node_modules[\\/](core-js|webpack)[\\/]/,
        loader: 'babel-loader',
        options: { cacheDirectory: false },
      },
      { test: /\.css$/, use: [MiniCssExtractPlugin.loader, 'css-loader'] },
      { test: /\.svg$/, type: 'asset/source' },
    ],
  },
  optimization: {
    splitChunks: false,
    runtimeChunk: false,
    minimizer: [
      new TerserPlugin({
        extractComments: false,
        terserOptions: { ecma: 5, ie8: false, safari10: true, format: { comments: false, ascii_only: true } },
      }),
      new CssMinimizerPlugin(),
    ],
  },
  performance: { hints: false },
  plugins: [
    new VueLoaderPlugin(),
    new DefinePlugin({ WY_ADMIN_CONSOLE_MACHINES: JSON.stringify(settings.adminConsoleMachines()) }),
    new MiniCssExtractPlugin({ filename: 'app.css' }),
  ],
});
