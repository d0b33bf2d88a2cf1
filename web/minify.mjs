// node minify.mjs NODE_MODULES OUT-FOLDER SCRIPT...
//
// Writes each of the page's scripts to OUT-FOLDER under its own name,
// minified by terser (from NODE_MODULES): comments gone, local names
// shortened, the names a script shares with the others at its top kept.
// The page carries these, so that it fits its budget.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [nodeModules, out, ...scripts] = process.argv.slice(2);
const { minify } = createRequire(path.join(path.resolve(nodeModules), 'x.js'))('terser');
for (const script of scripts) {
  const { code } = await minify(readFileSync(script, 'utf8'), {
    ecma: 2022,
    compress: { passes: 2 },
    mangle: true,
    format: { comments: false },
  });
  writeFileSync(path.join(out, path.basename(script)), code);
}
