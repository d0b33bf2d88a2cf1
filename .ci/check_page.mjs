// Checks varnolt.html as a user meets it: opened from disk (file://) in
// headless chromium, an MSA image picked with the page's file input, and the
// ST image it offers downloaded and compared byte for byte with one that the
// program made. The page must show the image's header line with its size,
// make no request but for itself, and report no script error.
//
//   node .ci/check_page.mjs NODE_MODULES PAGE IMAGE.msa EXPECTED.st
//
// NODE_MODULES is a folder holding puppeteer-core (the web build's
// build/web/web/npm/node_modules); the browser is VARNOLT_CHROMIUM, else
// chromium on PATH.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [nodeModules, pagePath, imagePath, expectedPath] = process.argv.slice(2);
if (!expectedPath) {
  console.error('usage: node .ci/check_page.mjs NODE_MODULES PAGE IMAGE.msa EXPECTED.st');
  process.exit(2);
}
const puppeteer = createRequire(path.join(path.resolve(nodeModules), 'x.js'))('puppeteer-core');
const executablePath = process.env.VARNOLT_CHROMIUM
  || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();

const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
const downloads = mkdtempSync(path.join(tmpdir(), 'check-page-'));
const args = ['--disable-gpu', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])];
const browser = await puppeteer.launch({ browser: 'chrome', executablePath, headless: true, args });
try {
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  await page.goto(pageUrl);
  await (await page.$('#files')).uploadFile(path.resolve(imagePath));
  await page.evaluate(() => window.varnoltIdle());
  const button = await page.waitForSelector('.item .download');
  const fileName = await button.evaluate((element) => element.dataset.file);
  await button.click();
  // The download is done when it is there under its name, no partial file left.
  const deadline = Date.now() + 60000;
  for (;;) {
    const names = readdirSync(downloads);
    if (names.includes(fileName) && !names.some((name) => name.endsWith('.crdownload'))) {
      break;
    }
    assert.ok(Date.now() < deadline, `the page's download of ${fileName}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const bytes = readFileSync(path.join(downloads, fileName));
  const expected = readFileSync(expectedPath);
  assert.equal(bytes.length, expected.length, `the page's download is ${bytes.length} bytes, not ${expected.length}`);
  assert.ok(bytes.equals(expected), "the page's download differs from the program's image");
  // The program's lines, behind the row's disclosure, drawn when it opens.
  await page.$eval('.item details.tracks', (details) => new Promise((resolve) => {
    details.addEventListener('toggle', resolve, { once: true });
    details.open = true;
  }));
  const shown = await page.$eval('.item pre', (pre) => pre.textContent);
  const header = shown.split('\n')[0].match(/^\d+ tracks, \d+ sides, \d+ sectors per track: (\d+) bytes\.$/);
  assert.ok(header, `the page shows "${shown}", not the image's header line`);
  assert.equal(Number(header[1]), expected.length, 'the header line names the size of the image');
  assert.deepEqual(errors, [], 'no script errors');
  assert.deepEqual(requests.filter((url) => url !== pageUrl && !url.startsWith('blob:')), [],
    'no request but for the page itself');
  console.log(`check_page: ${path.basename(pagePath)} in chromium made ${fileName}, `
    + `${bytes.length} bytes, the program's image`);
} finally {
  await browser.close();
  rmSync(downloads, { recursive: true, force: true });
}
