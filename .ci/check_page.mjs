// Checks varnolt.html as a user meets it: opened from disk (file://) in
// headless chromium, an MSA image picked with the page's file input, and the
// ST image it offers downloaded and compared byte for byte with one that the
// program made. The page must show the image's header line with its size,
// make no request but for itself, and report no script error.
//
//   node .ci/check_page.mjs NODE_MODULES PAGE IMAGE.msa EXPECTED.st
//
// NODE_MODULES is a folder holding playwright-core (the web build's
// build/web/web/npm/node_modules); the browser is VARNOLT_CHROMIUM, else
// chromium on PATH.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [nodeModules, pagePath, imagePath, expectedPath] = process.argv.slice(2);
if (!expectedPath) {
  console.error('usage: node .ci/check_page.mjs NODE_MODULES PAGE IMAGE.msa EXPECTED.st');
  process.exit(2);
}
const { chromium } = createRequire(path.join(path.resolve(nodeModules), 'x.js'))('playwright-core');
const executablePath = process.env.VARNOLT_CHROMIUM
  || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();

const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
const browser = await chromium.launch({ executablePath, args: ['--headless=new', '--disable-gpu'] });
try {
  const context = await browser.newContext({ acceptDownloads: true });
  const requests = [];
  await context.route('**/*', (route) => {
    requests.push(route.request().url());
    return route.request().url() === pageUrl ? route.continue() : route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  await page.goto(pageUrl);
  await page.setInputFiles('#files', path.resolve(imagePath));
  const link = page.locator('#results a.download');
  await link.waitFor({ timeout: 30000 });
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const bytes = readFileSync(await download.path());
  const expected = readFileSync(expectedPath);
  assert.equal(bytes.length, expected.length, `the page's download is ${bytes.length} bytes, not ${expected.length}`);
  assert.ok(bytes.equals(expected), "the page's download differs from the program's image");
  const shown = await page.textContent('#results pre');
  const header = shown.split('\n')[0].match(/^\d+ tracks, \d+ sides, \d+ sectors per track: (\d+) bytes\.$/);
  assert.ok(header, `the page shows "${shown}", not the image's header line`);
  assert.equal(Number(header[1]), expected.length, 'the header line names the size of the image');
  assert.deepEqual(errors, [], 'no script errors');
  assert.deepEqual(requests, [pageUrl], 'no request but for the page itself');
  console.log(`check_page: ${path.basename(pagePath)} in chromium made ${download.suggestedFilename()}, `
    + `${bytes.length} bytes, the program's image`);
} finally {
  await browser.close();
}
