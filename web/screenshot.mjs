// node web/screenshot.mjs BUILD-DIR OUT.png [WIDTH HEIGHT]: the page from
// BUILD-DIR/web/varnolt.html with a converted image and a refusal, as shown
// at the given size (default 1280x800), for the README.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [build, out, width = '1280', height = '800'] = process.argv.slice(2);
const { chromium } = createRequire(path.resolve(build, 'web/npm/node_modules/x.js'))('playwright-core');
const source = path.dirname(path.dirname(new URL(import.meta.url).pathname));
const browser = await chromium.launch({ executablePath: process.env.VARNOLT_CHROMIUM || '/usr/bin/chromium' });
const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
await page.goto(pathToFileURL(path.resolve(build, 'web/varnolt.html')).href);
const files = ['hello.msa', 'packed-short.msa', '51-sectors.msa'].map((name) => ({
  name: name.toUpperCase(),
  mimeType: 'application/octet-stream',
  buffer: readFileSync(path.join(source, 'fuzz/corpus', name)),
}));
await page.setInputFiles('#files', files);
await page.evaluate(() => window.varnoltIdle());
await page.screenshot({ path: out, fullPage: false });
await browser.close();
