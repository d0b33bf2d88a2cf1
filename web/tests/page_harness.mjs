// What the page's tests share: a browser (chromium or Firefox, as
// VARNOLT_BROWSER says, headless, driven by puppeteer-core) for each test
// file that imports this, fresh pages opened from disk, files picked and
// dropped, the rows read and the downloads waited for.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before } from 'node:test';

import { launchBrowser, requireBuilt, settings } from './common.mjs';

export const fflate = requireBuilt('fflate');

const pageUrl = pathToFileURL(settings.page).href;
export const inChromium = settings.browser !== 'firefox';
const scratch = mkdtempSync(path.join(tmpdir(), 'varnolt-page-'));
let browser, missing;

before(async () => {
  ({ browser, missing } = await launchBrowser());
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// A deadline only a hang reaches.
const Patience = 120000;

// A fresh page from disk in a context of its own, its downloads in a folder
// of their own. Every request it makes is recorded; script errors fail the
// test.
let pages = 0;
// test. `first` runs in the page before any of its scripts.
export async function openPage(t, { width = 1280, height = 800, using = browser, first = null } = {}) {
  if (!using) {
    t.skip(missing);
    return null;
  }
  const downloads = path.join(scratch, `downloads-${++pages}`);
  mkdirSync(downloads);
  const context = await using.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
  const page = await context.newPage();
  page.setDefaultTimeout(Patience);
  await page.setViewport({ width, height });
  page.requests = [];
  page.downloads = downloads;
  page.on('request', (request) => page.requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  if (first) {
    await page.evaluateOnNewDocument(first);
  }
  await page.goto(pageUrl);
  t.after(async () => {
    // (The browser may have gone already.)
    await context.close().catch(() => {});
    assert.deepEqual(errors, [], 'no script errors or refused loads');
  });
  return page;
}

// Files on disk for the file input.
let files = 0;
export function onDisk(name, bytes) {
  const folder = path.join(scratch, `files-${++files}`);
  mkdirSync(folder);
  const file = path.join(folder, name);
  writeFileSync(file, bytes);
  return file;
}

export async function pick(page, paths) {
  const input = await page.$('#files');
  await input.uploadFile(...paths);
  await idle(page);
}

export async function idle(page) {
  await page.evaluate(() => window.varnoltIdle());
}

// Drops files on the page as a browser does: a DataTransfer with File
// objects, in dragenter, dragover and drop events.
export async function drop(page, items) {
  const payload = items.map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')]);
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of list) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const target = document.querySelector('h1');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, payload);
  await idle(page);
}

// Opens every disclosure, and waits until each has told it is open.
export async function openAll(page) {
  await page.evaluate(() =>
    Promise.all(
      [...document.querySelectorAll('details:not([open])')].map(
        (details) =>
          new Promise((resolve) => {
            details.addEventListener('toggle', resolve, { once: true });
            details.open = true;
          }),
      ),
    ),
  );
}

// The rows of the newest batch: name, state, reasons, the program's lines,
// the download's file name and label.
export async function rows(page, batch = '.batch') {
  await openAll(page);
  return page.$eval(batch, (section) =>
    [...section.querySelectorAll('.item')].map((row) => ({
      name: row.querySelector('.name').textContent,
      state: row.className.replace('item ', ''),
      reasons: [...row.querySelectorAll('ul.messages li')].map((item) => item.textContent),
      lines: (row.querySelector('pre')?.textContent ?? '').split('\n').filter((line) => line !== ''),
      download: row.querySelector('.download')?.dataset.file ?? null,
      label: row.querySelector('.download')?.textContent ?? null,
    })),
  );
}

// Clicks what `selector` finds and waits for the file it downloads.
export async function downloadBytes(page, selector, fileName) {
  const file = path.join(page.downloads, fileName);
  rmSync(file, { force: true });
  await page.click(selector);
  const deadline = Date.now() + Patience;
  // Done when the file is there under its name and no partial file is left.
  for (;;) {
    const names = readdirSync(page.downloads);
    if (names.includes(fileName) && !names.some((name) => /\.(crdownload|part)$/.test(name))) {
      return readFileSync(file);
    }
    assert.ok(Date.now() < deadline, `the download of ${fileName}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export const stName = (name) => name.replace(/\.msa$/i, '') + '.ST';
// Requests for other than the page, its Blob URLs, or data the browser
// itself loads: none is the aim.
export const offPage = (requests) => requests.filter((url) => url !== pageUrl && !/^(blob|data):/.test(url));

// What the live regions say, in order: each new text a region takes, its
// parts hidden from assistive technology left out, an emptied one not.
export async function watchLive(page) {
  await page.evaluate(() => {
    window.liveTexts = [];
    const last = new Map();
    const spoken = (node) =>
      node.nodeType === Node.TEXT_NODE
        ? node.data
        : node.getAttribute?.('aria-hidden') === 'true'
          ? ''
          : [...node.childNodes].map(spoken).join('');
    new MutationObserver(() => {
      for (const region of document.querySelectorAll('[role="status"], [role="alert"], [aria-live]')) {
        const text = spoken(region).trim();
        if (text !== '' && text !== last.get(region)) {
          window.liveTexts.push(text);
        }
        last.set(region, text);
      }
    }).observe(document.body, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.liveTexts);
}
