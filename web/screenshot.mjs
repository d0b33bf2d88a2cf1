// node web/screenshot.mjs BUILD-DIR OUT.png [WIDTH HEIGHT [dark]]: the page
// from BUILD-DIR/web/varnolt.html with a batch of converted images, a
// warning and a refusal, one image's map of tracks open, as shown at the
// given size (default 1280x800), for the README.
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [build, out, width = '1280', height = '800', scheme = 'light'] = process.argv.slice(2);
const puppeteer = createRequire(path.resolve(build, 'web/npm/node_modules/x.js'))('puppeteer-core');
const source = path.dirname(path.dirname(new URL(import.meta.url).pathname));
const args = [
  '--disable-gpu',
  `--blink-settings=preferredColorScheme=${scheme === 'dark' ? 0 : 1}`,
  ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
];
const browser = await puppeteer.launch({
  browser: 'chrome',
  executablePath: process.env.VARNOLT_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});
const page = await browser.newPage();
await page.setViewport({ width: Number(width), height: Number(height) });
await page.goto(pathToFileURL(path.resolve(build, 'web/varnolt.html')).href);
const files = ['hello.msa', 'packed-short.msa', '51-sectors.msa'].map((name) => path.join(source, 'fuzz/corpus', name));
await (await page.$('#files')).uploadFile(...files);
await page.evaluate(() => window.varnoltIdle());
await page.$eval(
  '.item details.tracks',
  (details) =>
    new Promise((resolve) => {
      details.addEventListener('toggle', resolve, { once: true });
      details.open = true;
    }),
);
await page.screenshot({ path: out });
await browser.close();
