// The lint of the page's JavaScript (web/), run as the test Web.lint with
// the npm packages of the build (VARNOLT_NODE_MODULES): eslint's
// recommended rules. The page's scripts are classic scripts sharing the
// names each defines at its top; the worker's see the zip library and the
// module; the tests and tools are node modules that run functions in the
// page as well.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.VARNOLT_NODE_MODULES || 'node_modules', 'x.js'));
const js = require('@eslint/js');
const globals = require('globals');

const page = {
  pageView: 'readonly',
  pageRows: 'readonly',
  pageSave: 'readonly',
  pageFiles: 'readonly',
  pageDrop: 'readonly',
  pageWork: 'readonly',
};
const worker = {
  fflate: 'readonly',
  createVarnolt: 'readonly',
  zipRead: 'readonly',
  workerModule: 'readonly',
  workerFiles: 'readonly',
};

export default [
  js.configs.recommended,
  {
    rules: {
      'no-unused-vars': ['error', { vars: 'local', caughtErrors: 'none' }],
      // Each script defines its own shared name, which the others see.
      'no-redeclare': ['error', { builtinGlobals: false }],
    },
  },
  {
    files: ['page.js', 'page_view.js', 'page_rows.js', 'page_save.js', 'page_files.js', 'page_drop.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, ...page } },
  },
  {
    files: ['worker.js', 'worker_module.js', 'worker_files.js', 'zip_read.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.worker, ...worker } },
  },
  // The tests run functions in the page too.
  {
    files: ['**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
];
