// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says,
// headless, driven by puppeteer-core), opened from disk: images picked with
// the file input and dropped on the page, zip archives in (nested, with
// folders and other files) and out, zip bombs, refusals and warnings in the
// command line's words, the map of tracks and the disk's files, the
// keyboard and what a screen reader hears, a phone's width, both colour
// schemes under axe-core, Blob URLs given back, the page's own thread never
// held up, and not one request leaving it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';
import { after, before, test } from 'node:test';

import { corpus, fixturePath, fixtures, launchBrowser, native, requireBuilt, settings, sha1 } from './common.mjs';
import { largeImage, storedZip } from './zips.mjs';

const fflate = requireBuilt('fflate');
const axeSource = readFileSync(requireBuilt.resolve('axe-core/axe.min.js'), 'utf8');

const pageUrl = pathToFileURL(settings.page).href;
const inChromium = settings.browser !== 'firefox';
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
async function openPage(t, { width = 1280, height = 800, using = browser } = {}) {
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
function onDisk(name, bytes) {
  const folder = path.join(scratch, `files-${++files}`);
  mkdirSync(folder);
  const file = path.join(folder, name);
  writeFileSync(file, bytes);
  return file;
}

async function pick(page, paths) {
  const input = await page.$('#files');
  await input.uploadFile(...paths);
  await idle(page);
}

async function idle(page) {
  await page.evaluate(() => window.varnoltIdle());
}

// Drops files on the page as a browser does: a DataTransfer with File
// objects, in dragenter, dragover and drop events.
async function drop(page, items) {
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
async function openAll(page) {
  await page.evaluate(() => Promise.all([...document.querySelectorAll('details:not([open])')].map((details) =>
    new Promise((resolve) => {
      details.addEventListener('toggle', resolve, { once: true });
      details.open = true;
    }))));
}

// The rows of the newest batch: name, state, reasons, the program's lines,
// the download's file name and label.
async function rows(page, batch = '.batch') {
  await openAll(page);
  return page.$eval(batch, (section) => [...section.querySelectorAll('.item')].map((row) => ({
    name: row.querySelector('.name').textContent,
    state: row.className.replace('item ', ''),
    reasons: [...row.querySelectorAll('ul.messages li')].map((item) => item.textContent),
    lines: (row.querySelector('pre')?.textContent ?? '').split('\n').filter((line) => line !== ''),
    download: row.querySelector('.download')?.dataset.file ?? null,
    label: row.querySelector('.download')?.textContent ?? null,
  })));
}

// Clicks what `selector` finds and waits for the file it downloads.
async function downloadBytes(page, selector, fileName) {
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

const stName = (name) => name.replace(/\.msa$/i, '') + '.ST';
// Requests for other than the page, its Blob URLs, or data the browser
// itself loads: none is the aim.
const offPage = (requests) => requests.filter((url) => url !== pageUrl && !/^(blob|data):/.test(url));

test('the page is within its budget and loads nothing', async (t) => {
  const html = readFileSync(settings.page);
  assert.ok(gzipSync(html, { level: 9 }).length <= settings.budget, 'gzipped size');
  const page = await openPage(t);
  if (!page) return;
  await idle(page);
  assert.deepEqual(offPage(page.requests), []);
  assert.match(await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content),
    /^default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src blob:;/);
});

test('the corpus through the file input: each ST image byte for byte, and the zip of all when asked', async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  const said = await watchStatus(page);
  await pick(page, images.map((image) => image.file));
  const shown = await rows(page);
  assert.deepEqual(shown.map((row) => row.name), images.map((image) => image.name));
  for (const [i, image] of images.entries()) {
    assert.equal(shown[i].state, 'converted', image.name);
    assert.equal(shown[i].download, stName(image.name));
    assert.equal(shown[i].lines.length, 2, `${image.name}: summary and letters, no message`);
    const bytes = await downloadBytes(page, `.item:nth-child(${i + 1}) .download`, stName(image.name));
    assert.equal(bytes.length, image.size, image.name);
    assert.equal(sha1(bytes), image.sha1, image.name);
  }
  // The zip is made when asked, by the batch's main action at its top.
  assert.equal(await page.$('.batch .zip'), null, 'no zip before it is asked for');
  assert.equal(await page.$eval('.batch .head .button', (button) => button.textContent), 'Download all 9 as a zip');
  const archive = fflate.unzipSync(await downloadBytes(page, '.batch .head .button', 'st-images.zip'));
  assert.deepEqual(Object.keys(archive).sort(), images.map((image) => stName(image.name)).sort());
  for (const image of images) {
    assert.equal(sha1(archive[stName(image.name)]), image.sha1, `${image.name} in the zip`);
  }
  assert.deepEqual(await said(), ['Converting 9 files.', '9 converted.']);
  assert.deepEqual(offPage(page.requests), [], 'no request but the page itself');
});

test('the corpus dropped on the page', async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  const picked = [images[0], images[4], images[6]];
  await drop(page, picked.map((image) => [image.name, readFileSync(image.file)]));
  const shown = await rows(page);
  assert.deepEqual(shown.map((row) => row.download), picked.map((image) => stName(image.name)));
  for (const [i, image] of picked.entries()) {
    assert.equal(sha1(await downloadBytes(page, `.item:nth-child(${i + 1}) .download`, stName(image.name))), image.sha1);
  }
});

test('zips: nested ones opened, folders kept, every other file named, the zip of all with its folders', async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  const inner = fflate.zipSync({ 'disk2/GAME.MSA': readFileSync(images[1].file) });
  const archive = fflate.zipSync({
    'games/disk1/GAME.MSA': readFileSync(images[0].file),
    'games/more.zip': inner,
    'games/no-suffix': readFileSync(images[6].file),
    'README.TXT': new TextEncoder().encode('not a disk'),
    'cover.jpg': new Uint8Array([0xff, 0xd8, 0xff, 0xe0]),
    'broken.msa': new TextEncoder().encode('not a disk either'),
  });
  const onlyAZip = fflate.zipSync({ 'inside.zip': fflate.zipSync({ 'GAME.MSA': readFileSync(images[2].file) }) });
  await pick(page, [onDisk('games.zip', archive), onDisk('wrapped.zip', onlyAZip)]);
  const shown = await rows(page);
  assert.deepEqual(shown.map((row) => [row.name, row.state]), [
    ['games.zip/games/disk1/GAME.MSA', 'converted'],
    ['games.zip/games/more.zip/disk2/GAME.MSA', 'converted'],
    ['games.zip/games/no-suffix', 'converted'],
    ['games.zip/README.TXT', 'left'],
    ['games.zip/cover.jpg', 'left'],
    ['games.zip/broken.msa', 'failed'],
    ['wrapped.zip/inside.zip/GAME.MSA', 'converted'],
  ]);
  assert.deepEqual(shown[3].reasons, ['is not an MSA image or a zip archive; left out']);
  assert.deepEqual(shown[5].reasons, ['not an MSA file.']);
  assert.deepEqual(shown[5].lines, ['games.zip/broken.msa: not an MSA file.']);
  // Two images of one name: one file name each, but labels that tell them apart.
  assert.equal(shown[0].download, 'GAME.ST');
  assert.equal(shown[1].download, 'GAME.ST');
  assert.equal(shown[0].label, 'Download games.zip/games/disk1/GAME.ST');
  assert.equal(shown[1].label, 'Download games.zip/games/more.zip/disk2/GAME.ST');
  assert.equal(await page.$eval('#status', (status) => status.textContent), '4 converted, 1 refused, 2 left out.');
  const out = fflate.unzipSync(await downloadBytes(page, '.batch .head .button', 'st-images.zip'));
  assert.deepEqual(Object.keys(out).sort(),
    ['games/games/disk1/GAME.ST', 'games/games/more/disk2/GAME.ST', 'games/games/no-suffix.ST', 'wrapped/inside/GAME.ST']);
  assert.equal(sha1(out['games/games/disk1/GAME.ST']), images[0].sha1);
  assert.equal(sha1(out['games/games/more/disk2/GAME.ST']), images[1].sha1);
  assert.equal(sha1(out['games/games/no-suffix.ST']), images[6].sha1);
  assert.equal(sha1(out['wrapped/inside/GAME.ST']), images[2].sha1);
});

test('zip bombs are refused with a message, and the page goes on', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const hello = readFileSync(path.join(settings.fixtures, 'hello.msa'));
  // Zips five deep; the fifth is not opened.
  let nested = fflate.zipSync({ 'deep.msa': hello });
  for (let level = 4; level >= 1; --level) {
    nested = fflate.zipSync({ [`level${level}.zip`]: nested });
  }
  await pick(page, [onDisk('nested.zip', nested), onDisk('wide.zip', storedZip.bomb()),
    onDisk('lying.zip', storedZip.liar()), onDisk('hello.msa', hello)]);
  const shown = await rows(page);
  assert.deepEqual(shown.map((row) => [row.name, row.state, row.reasons]), [
    ['nested.zip/level1.zip/level2.zip/level3.zip/level4.zip', 'failed',
      ['is a zip archive inside 4 others, more than this page opens']],
    ['wide.zip', 'failed', [`is a zip archive that unpacks to more than ${2 ** 31} bytes or 10000 files, more than this page takes`]],
    ['lying.zip/small.msa', 'failed', ['cannot be read']],
    ['hello.msa', 'converted', []],
  ]);
  assert.equal(await page.$eval('#status', (status) => status.textContent), '1 converted, 3 refused.');
});

test('refusals, failures and warnings in the command line words; only good images download', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, fixtures.map(fixturePath));
  const shown = await rows(page);
  assert.equal(shown.length, fixtures.length, 'one row each');
  for (const [i, fixture] of fixtures.entries()) {
    assert.equal(shown[i].name, fixture.file);
    assert.deepEqual(shown[i].lines, fixture.lines, fixture.file);
    // The row's reasons: the same messages, without the name the row shows.
    const messages = fixture.lines.filter((line) => !/^\d+ tracks,/.test(line) && !/^[uc]+$/.test(line));
    assert.deepEqual(shown[i].reasons,
      messages.map((line) => line.replace(`varnolt: ${fixture.file}: `, '').replace(`${fixture.file}: `, '')), fixture.file);
    assert.equal(shown[i].download, fixture.converts ? stName(fixture.file) : null, fixture.file);
    assert.equal(shown[i].state, fixture.converts ? (messages.length ? 'warned' : 'converted') : 'failed', fixture.file);
    const program = native(fixture);
    if (program) {
      assert.deepEqual([...shown[i].lines].sort(), program.lines, `${fixture.file}: as the program says`);
      if (fixture.converts) {
        assert.deepEqual(await downloadBytes(page, `.item:nth-child(${i + 1}) .download`, stName(fixture.file)),
          program.image, fixture.file);
      }
    }
  }
  assert.equal(await page.$eval('#status', (status) => status.textContent), '4 converted, 2 warnings, 11 refused.');
});

test('a file too large, an empty zip, a broken zip: a message each, and the page goes on', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const huge = 64 * 1024 * 1024 + 1;
  const emptyZip = fflate.zipSync({ 'notes.txt': new TextEncoder().encode('hello') });
  const brokenZip = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3]);
  await pick(page, [onDisk('huge.msa', new Uint8Array(huge)), onDisk('empty.zip', emptyZip),
    onDisk('broken.zip', brokenZip), path.join(settings.fixtures, 'hello.msa')]);
  const shown = await rows(page);
  assert.deepEqual(shown.map((row) => [row.name, row.reasons]), [
    ['huge.msa', [`is ${huge} bytes, more than the ${64 * 1024 * 1024} this page takes`]],
    ['empty.zip/notes.txt', ['is not an MSA image or a zip archive; left out']],
    ['empty.zip', ['is a zip archive with no MSA image in it']],
    ['broken.zip', ['is a zip archive that cannot be unpacked']],
    ['hello.msa', []],
  ]);
  assert.equal(shown[4].download, 'hello.ST');
  assert.equal(shown[4].lines.at(-1), 'c'.repeat(160));
});

// The texts the live region takes, in order.
async function watchStatus(page) {
  await page.evaluate(() => {
    window.statusTexts = [];
    new MutationObserver(() => window.statusTexts.push(document.getElementById('status').textContent))
      .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.statusTexts);
}

test('the keyboard and a screen reader: the picker, the downloads, one word at the start and a summary at the end', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
  assert.equal(await page.evaluate(() => document.activeElement.labels[0].textContent), 'Choose MSA images or zips');
  assert.equal(await page.$eval('#files', (input) => input.accept), '.msa,.zip');
  const said = await watchStatus(page);
  await pick(page, [fixturePath(fixtures[0]), path.join(settings.fixtures, 'hello.msa'),
    path.join(settings.fixtures, 'packed-short.msa')]);
  assert.equal(await page.$eval('#status', (status) => status.getAttribute('role')), 'status');
  assert.deepEqual(await said(), ['Converting 3 files.', '2 converted, 1 warning, 1 refused.']);
  // Past the clear button, the batch's main action, then the rows' controls.
  const focused = [];
  for (let i = 0; i < 5; ++i) {
    await page.keyboard.press('Tab');
    focused.push(await page.evaluate(() => document.activeElement.textContent));
  }
  assert.deepEqual(focused, ['Clear results', 'Download all 2 as a zip', 'Tracks and program output of empty.msa',
    'Download hello.ST', 'Tracks and program output of hello.msa']);
  // The letters are not read out; the map says what they show.
  await openAll(page);
  assert.equal(await page.$eval('.item:nth-child(2) .letters', (letters) => letters.getAttribute('aria-hidden')), 'true');
  assert.equal(await page.$eval('.item:nth-child(2) .map', (map) => map.getAttribute('aria-label')),
    'Map of 80 tracks, 2 sides: 160 packed');
  // One region per batch, not one per image.
  assert.equal(await page.$$eval('section', (sections) => sections.length), 1);
});

test('the map of tracks: a cell per track and side, raw, packed, short or failed', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, ['mixed-raw-and-packed.msa', 'packed-short.msa', 'cut-inside-the-last-record.msa']
    .map((name) => path.join(settings.fixtures, name)));
  await openAll(page);
  const maps = await page.$$eval('.map', (all) => all.map((map) => ({
    label: map.getAttribute('aria-label'),
    tracks: [...map.children].map((track) => [...track.children].map((cell) => cell.className)),
  })));
  assert.deepEqual(maps, [
    { label: 'Map of 2 tracks, 2 sides: 2 raw, 2 packed', tracks: [['packed', 'raw'], ['packed', 'raw']] },
    { label: 'Map of 2 tracks, 1 side: 1 packed, 1 short', tracks: [['short'], ['packed']] },
    { label: 'Map of 2 tracks, 2 sides: 3 packed, 1 failed', tracks: [['packed', 'packed'], ['packed', 'failed']] },
  ]);
  assert.deepEqual(await page.$$eval('.item:first-child .legend li', (items) => items.map((item) => item.textContent)),
    ['packed', 'raw', 'short', 'failed']);
});

test('what is on each disk: the files of a FAT12 disk, or plainly none', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, [path.join(settings.fixtures, 'hello.msa'), path.join(settings.fixtures, 'mixed-raw-and-packed.msa')]);
  const disks = await page.$$eval('.item .disk', (all) => all.map((disk) => (disk.querySelector('summary') ?? disk).textContent));
  assert.equal(disks[0], 'Disk VARNOLT: 1 file (HELLO.TXT) on hello.msa');
  assert.match(disks[1], /^No FAT12 file system: ./);
  await openAll(page);
  const listed = await page.$$eval('.item:first-child details.disk tbody tr',
    (lines) => lines.map((line) => [...line.children].map((cell) => cell.textContent)));
  assert.equal(listed.length, 1);
  assert.equal(listed[0][0], 'HELLO.TXT');
  assert.match(listed[0][1], /^\d+ bytes$/);
  assert.match(listed[0][2], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
});

test('a phone\'s width with the corpus\'s real names: nothing wider than the screen', async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t, { width: 390, height: 844 });
  if (!page) return;
  const deep = fflate.zipSync({ [`${'Some_Collection_Of_Disks_'.repeat(3)}/${path.basename(images[2].file)}`]: readFileSync(images[2].file) });
  await pick(page, [...images.map((image) => image.file), onDisk('sides-field-2.msa', readFileSync(path.join(settings.fixtures, 'sides-field-2.msa'))),
    onDisk('A_Zip_Of_Disks_With_A_Long_Name_Made_Of_Underscores.zip', deep)]);
  await page.click('.batch .head .button');
  await page.waitForSelector('.batch .zip');
  await openAll(page);
  const width = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  assert.ok(width[0] <= width[1] && width[1] <= 390, `no sideways scrolling: ${width}`);
});

test('the newest batch first with its main action at its top; clearing gives every Blob URL back', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await page.evaluate(() => {
    window.liveUrls = new Set();
    const create = URL.createObjectURL, revoke = URL.revokeObjectURL;
    URL.createObjectURL = (blob) => {
      const url = create(blob);
      window.liveUrls.add(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      window.liveUrls.delete(url);
      revoke(url);
    };
  });
  await pick(page, [path.join(settings.fixtures, 'hello.msa')]);
  await pick(page, ['hello.msa', 'mixed-raw-and-packed.msa'].map((name) => path.join(settings.fixtures, name)));
  assert.deepEqual(await page.$$eval('.batch h2', (headings) => headings.map((heading) => heading.textContent)),
    ['Batch 2: 2 files', 'Batch 1: 1 file']);
  assert.deepEqual(await page.$$eval('.batch .head .button', (actions) => actions.map((action) => action.textContent)),
    ['Download all 2 as a zip', 'Download hello.ST']);
  // A URL for each image downloaded, and for the zip.
  assert.equal(await page.evaluate(() => window.liveUrls.size), 0, 'none before a download');
  await downloadBytes(page, '.item .download', 'hello.ST');
  await downloadBytes(page, '.batch .head .button', 'st-images.zip');
  assert.equal(await page.evaluate(() => window.liveUrls.size), 2);
  // The zip made again replaces the last.
  await page.click('.batch .head .button');
  await page.waitForFunction(() => !document.querySelector('.batch .head .button').disabled);
  assert.equal(await page.evaluate(() => window.liveUrls.size), 2);
  await page.click('#clear');
  assert.equal(await page.evaluate(() => window.liveUrls.size), 0, 'all given back');
  assert.equal(await page.$$eval('.batch', (all) => all.length), 0);
  assert.equal(await page.$eval('#status', (status) => status.textContent), 'Results cleared.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
});

test('a drag of files covers the whole window, however far the page is scrolled', async (t) => {
  const page = await openPage(t, { width: 800, height: 600 });
  if (!page) return;
  await pick(page, fixtures.map(fixturePath));
  const covered = await page.evaluate(() => {
    window.scrollTo(0, document.body.scrollHeight);
    const transfer = new DataTransfer();
    transfer.items.add(new File(['x'], 'x.msa'));
    document.querySelector('.item:last-child').dispatchEvent(
      new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    const box = document.getElementById('overlay').getBoundingClientRect();
    const root = document.documentElement;
    const shown = [box.top, box.left, box.width - root.clientWidth, box.height - root.clientHeight];
    document.body.dispatchEvent(new DragEvent('dragleave', { bubbles: true, dataTransfer: transfer }));
    return { shown, scrolled: window.scrollY > 0, after: getComputedStyle(document.getElementById('overlay')).display };
  });
  assert.ok(covered.scrolled);
  assert.deepEqual(covered.shown, [0, 0, 0, 0], 'the overlay is the window');
  assert.equal(covered.after, 'none');
});

test('a large image converts in steps: its progress bar moves as the tracks convert', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  // 2 sides x 3,000 tracks of 18 sectors, each a packed record of one run:
  // 6,000 records make 55 MB, told of in 23 steps.
  await page.evaluate(() => {
    window.progressSeen = new Set();
    new MutationObserver((changes) => {
      for (const change of changes) {
        // Each value it took, however many changes one record tells of.
        if (change.target.localName === 'progress') {
          window.progressSeen.add(change.oldValue);
          window.progressSeen.add(change.target.getAttribute('value'));
        }
      }
    }).observe(document.body, { attributes: true, attributeFilter: ['value'], attributeOldValue: true, subtree: true });
  });
  await pick(page, [onDisk('large.msa', largeImage(3000))]);
  const shown = await page.$eval('.item', (row) => row.querySelector('.size').textContent);
  assert.equal(shown, `52.7 MiB (${(6000 * 9216).toLocaleString('en-US')} bytes)`);
  const bytes = await downloadBytes(page, '.item .download', 'large.ST');
  assert.equal(bytes.length, 6000 * 9216);
  assert.ok(bytes.every((byte) => byte === 0xaa), 'every track the run of its record');
  const seen = await page.evaluate(() => [...window.progressSeen].filter((value) => value !== null).map(Number));
  assert.ok(seen.length >= 20, `the bar at ${seen.length} values`);
  assert.ok(seen.includes(256) && seen.includes(5888), `after the first step and before the last: ${seen}`);
});

test('the page\'s own thread is never held up over 100 ms, whatever is dropped', { skip: !inChromium && 'Firefox tells of no long tasks' }, async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((entry) => entry.duration)))
      .observe({ type: 'longtask' });
  });
  // Nine corpus images ten times over in a zip, six images of 55 MB in
  // another, two more alone, and the zip of all of it.
  const copies = {};
  for (let n = 1; n <= 10; ++n) {
    for (const image of images) {
      copies[`copy${n}/${image.name}`] = readFileSync(image.file);
    }
  }
  const large = largeImage(3000);
  const larges = Object.fromEntries([1, 2, 3, 4, 5, 6].map((n) => [`large${n}.msa`, large]));
  await pick(page, [onDisk('copies.zip', fflate.zipSync(copies)), onDisk('larges.zip', fflate.zipSync(larges)),
    onDisk('large-a.msa', large), onDisk('large-b.msa', large)]);
  assert.equal(await page.$eval('#status', (status) => status.textContent), '98 converted.');
  await page.click('.batch .head .button');
  await page.waitForSelector('.batch .zip');
  const tasks = await page.evaluate(() => window.longTasks);
  assert.ok(tasks.every((duration) => duration <= 100), `tasks of ${tasks.map(Math.round).join(', ')} ms`);
});

test('axe-core finds no violation, in the light scheme and the dark', async (t) => {
  for (const dark of [false, true]) {
    const { browser: schemed, missing: none } = await launchBrowser({ dark });
    if (none) {
      t.skip(none);
      return;
    }
    try {
      const page = await openPage(t, { using: schemed });
      await pick(page, ['hello.msa', 'packed-short.msa', '51-sectors.msa', 'mixed-raw-and-packed.msa']
        .map((name) => path.join(settings.fixtures, name)));
      await pick(page, [path.join(settings.fixtures, 'hello.msa')]);
      await openAll(page);
      const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      assert.equal(background, dark ? 'rgb(21, 22, 23)' : 'rgb(246, 246, 244)', 'the scheme asked for');
      await page.evaluate(axeSource);
      const found = await page.evaluate(async () => (await window.axe.run()).violations
        .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join('; ')}`));
      assert.deepEqual(found, [], dark ? 'dark' : 'light');
    } finally {
      await schemed.close();
    }
  }
});
