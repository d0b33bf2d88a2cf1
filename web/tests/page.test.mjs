// The page in a real browser (chromium, headless, driven by playwright-core),
// opened from disk: images picked with the file input and dropped on the
// page, zip archives in and out, refusals and warnings in the command line's
// words, the keyboard, a phone's width, and not one request leaving it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { corpus, findChromium, fixturePath, fixtures, native, requireBuilt, settings, sha1 } from './common.mjs';

const { chromium } = requireBuilt('playwright-core');
const fflate = requireBuilt('fflate');

const pageUrl = pathToFileURL(settings.page).href;
const executablePath = findChromium();
let browser;
let requests = [];

before(async () => {
  if (executablePath) {
    browser = await chromium.launch({ executablePath, args: ['--headless=new', '--disable-gpu'] });
  }
});
after(async () => {
  await browser?.close();
});

// A fresh page from disk; every request it makes is recorded, and every
// one but the page's own is aborted.
async function openPage(t, viewport = { width: 1280, height: 800 }) {
  if (!browser) {
    t.skip('no chromium on PATH (set VARNOLT_CHROMIUM)');
    return null;
  }
  const context = await browser.newContext({ acceptDownloads: true, viewport });
  await context.route('**/*', (route) => (route.request().url() === pageUrl ? route.continue() : route.abort()));
  const page = await context.newPage();
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  await page.goto(pageUrl);
  t.after(async () => {
    assert.deepEqual(errors, [], 'no script errors or refused loads');
    await context.close();
  });
  return page;
}

// The images' results on the page, in order: name, console lines, and
// download (the zips of several are apart).
async function results(page) {
  await page.evaluate(() => window.varnoltIdle());
  return page.$$eval('#results .result:not(.archive)', (cards) =>
    cards.map((card) => ({
      name: card.querySelector('h2').textContent,
      lines: [
        ...(card.querySelector('pre')?.textContent.split('\n') ?? []),
        ...[...card.querySelectorAll('li')].map((item) => item.textContent),
      ].filter((line) => line !== ''),
      download: card.querySelector('a.download')?.getAttribute('download') ?? null,
      failed: card.classList.contains('failed'),
    })));
}

async function downloadBytes(page, fileName) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator(`a.download[download="${fileName}"]`).click(),
  ]);
  return readFileSync(await download.path());
}

function stName(name) {
  return name.replace(/\.msa$/i, '') + '.ST';
}

// Drops files on the page as a browser does: a DataTransfer with File
// objects, in dragenter, dragover and drop events.
async function drop(page, files) {
  const payload = files.map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')]);
  await page.evaluate((items) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of items) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const target = document.querySelector('h1');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, payload);
}

test('the page is within its budget and loads nothing', async (t) => {
  const html = readFileSync(settings.page);
  assert.ok(gzipSync(html, { level: 9 }).length <= settings.budget, 'gzipped size');
  requests = [];
  const page = await openPage(t);
  if (!page) return;
  await page.evaluate(() => window.varnoltIdle());
  assert.deepEqual(requests, [pageUrl]);
});

test('the corpus through the file input: each ST image byte for byte, and the zip of all', async (t) => {
  const { images, missing } = corpus();
  if (missing) {
    t.skip(missing);
    return;
  }
  requests = [];
  const page = await openPage(t);
  if (!page) return;
  await page.setInputFiles('#files', images.map((image) => image.file));
  const shown = await results(page);
  assert.deepEqual(shown.map((result) => result.name), images.map((image) => image.name));
  for (const [i, image] of images.entries()) {
    assert.equal(shown[i].download, stName(image.name));
    assert.equal(shown[i].lines.length, 2, `${image.name}: summary and letters, no message`);
    const bytes = await downloadBytes(page, stName(image.name));
    assert.equal(bytes.length, image.size, image.name);
    assert.equal(sha1(bytes), image.sha1, image.name);
  }
  const archive = fflate.unzipSync(await downloadBytes(page, 'st-images.zip'));
  assert.deepEqual(Object.keys(archive).sort(), images.map((image) => stName(image.name)).sort());
  for (const image of images) {
    assert.equal(sha1(archive[stName(image.name)]), image.sha1, `${image.name} in the zip`);
  }
  assert.match(await page.textContent('#status'), /st-images\.zip holds all 9\./);
  assert.deepEqual(requests, [pageUrl], 'no request but the page itself');
});

test('the corpus dropped on the page', async (t) => {
  const { images, missing } = corpus();
  if (missing) {
    t.skip(missing);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  const picked = [images[0], images[4], images[6]];
  await drop(page, picked.map((image) => [image.name, readFileSync(image.file)]));
  const shown = await results(page);
  assert.deepEqual(shown.map((result) => result.download), picked.map((image) => stName(image.name)));
  for (const image of picked) {
    assert.equal(sha1(await downloadBytes(page, stName(image.name))), image.sha1, image.name);
  }
});

test('a zip of images in, a zip of ST images out; images found by their first bytes', async (t) => {
  const { images, missing } = corpus();
  if (missing) {
    t.skip(missing);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  const archive = fflate.zipSync({
    'disks/MAG_29A.MSA': readFileSync(images[0].file),
    'copies/MAG_29A.MSA': readFileSync(images[1].file),
    'disks/no-suffix': readFileSync(images[6].file),
    'README.TXT': new TextEncoder().encode('not a disk'),
    'broken.msa': new TextEncoder().encode('not a disk either'),
  });
  await page.setInputFiles('#files', { name: 'games.zip', mimeType: 'application/zip', buffer: Buffer.from(archive) });
  const shown = await results(page);
  assert.deepEqual(shown.map((result) => result.name),
    ['games.zip/disks/MAG_29A.MSA', 'games.zip/copies/MAG_29A.MSA', 'games.zip/disks/no-suffix',
      'games.zip/broken.msa']);
  const broken = shown.find((result) => result.name === 'games.zip/broken.msa');
  assert.deepEqual(broken.lines, ['games.zip/broken.msa: not an MSA file.']);
  assert.equal(broken.download, null);
  const out = fflate.unzipSync(await downloadBytes(page, 'st-images.zip'));
  // Two images of one name: the second gets a number.
  assert.deepEqual(Object.keys(out).sort(), ['MAG_29A (2).ST', 'MAG_29A.ST', 'no-suffix.ST']);
  assert.equal(sha1(out['MAG_29A.ST']), images[0].sha1);
  assert.equal(sha1(out['MAG_29A (2).ST']), images[1].sha1);
  assert.equal(sha1(out['no-suffix.ST']), images[6].sha1);
});

test('refusals, failures and warnings in the command line words; only good images download', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await page.setInputFiles('#files', fixtures.map(fixturePath));
  const shown = await results(page);
  assert.equal(shown.length, fixtures.length, 'one result each');
  assert.equal(await page.locator('.archive a.download').count(), 1, 'and a zip of those converted');
  for (const [i, fixture] of fixtures.entries()) {
    assert.equal(shown[i].name, fixture.file);
    assert.deepEqual(shown[i].lines, fixture.lines, fixture.file);
    assert.equal(shown[i].download, fixture.converts ? stName(fixture.file) : null, fixture.file);
    assert.equal(shown[i].failed, !fixture.converts, fixture.file);
    const program = native(fixture);
    if (program) {
      assert.deepEqual([...shown[i].lines].sort(), program.lines, `${fixture.file}: as the program says`);
      if (fixture.converts) {
        assert.deepEqual(await downloadBytes(page, stName(fixture.file)), program.image, fixture.file);
      }
    }
  }
});

test('a file too large, an empty zip, a broken zip: a message each, and the page goes on', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(64 * 1024 * 1024 + 1)], 'huge.msa'));
    document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  });
  const emptyZip = fflate.zipSync({ 'notes.txt': new TextEncoder().encode('hello') });
  const brokenZip = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3]);
  await drop(page, [['empty.zip', emptyZip], ['broken.zip', brokenZip],
    ['hello.msa', readFileSync(path.join(settings.fixtures, 'hello.msa'))]]);
  const shown = await results(page);
  assert.deepEqual(shown.map((result) => result.lines.at(-1)), [
    `varnolt: huge.msa: is ${64 * 1024 * 1024 + 1} bytes, more than the ${64 * 1024 * 1024} this page takes`,
    'varnolt: empty.zip: is a zip archive with no MSA image in it',
    'varnolt: broken.zip: is a zip archive that cannot be unpacked',
    'c'.repeat(160),
  ]);
  assert.equal(shown[3].download, 'hello.ST');
});

test('the keyboard reaches the file input and the downloads; results are announced', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
  assert.equal(await page.evaluate(() => document.activeElement.labels[0].textContent),
    'MSA images or zip archives of them');
  await page.setInputFiles('#files', [fixturePath(fixtures[0]), path.join(settings.fixtures, 'hello.msa')]);
  await results(page);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('download')), 'hello.ST');
  assert.equal(await page.getAttribute('#status', 'role'), 'status');
  assert.equal(await page.textContent('#status'), 'empty.msa: not an MSA file. hello.ST is ready.');
});

test('a phone\'s width: nothing wider than the screen, long names wrap', async (t) => {
  const page = await openPage(t, { width: 390, height: 844 });
  if (!page) return;
  const longName = `${'a-very-long-name-without-spaces-'.repeat(6)}.msa`;
  await drop(page, [[longName, readFileSync(path.join(settings.fixtures, 'hello.msa'))],
    ['sides.msa', readFileSync(path.join(settings.fixtures, 'sides-field-2.msa'))]]);
  await results(page);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'no sideways scrolling');
});

test('a large image converts in slices: the letters show as the tracks convert', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  // 2 sides x 3,000 tracks of 18 sectors, each a packed record of one run:
  // 6,000 records make 55 MB, converted over many slices.
  const shown = await page.evaluate(async () => {
    const records = 6000;
    const bytes = new Uint8Array(10 + records * 6);
    bytes.set([0x0e, 0x0f, 0, 18, 0, 1, 0, 0, 2999 >> 8, 2999 & 0xff]);
    for (let i = 0; i < records; ++i) {
      bytes.set([0, 4, 0xe5, 0xaa, 0x24, 0x00], 10 + i * 6);
    }
    const lengths = new Set();
    const watch = setInterval(() => {
      const letters = document.querySelector('#results pre');
      if (letters) {
        lengths.add(letters.textContent.length);
      }
    }, 0);
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'large.msa'));
    document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    await window.varnoltIdle();
    clearInterval(watch);
    return { lengths: [...lengths], size: document.querySelector('a.download').textContent };
  });
  assert.equal(shown.size, `Download large.ST (${6000 * 9216} bytes)`);
  assert.ok(shown.lengths.length >= 3, `the letters seen at ${shown.lengths.length} lengths`);
});
