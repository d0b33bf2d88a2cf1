// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says),
// opened from disk, as people meet it: the keyboard and what a screen
// reader hears, the map of tracks and the disk's files, a phone's width,
// the newest batch first, a drag over the window, progress in steps, Blob
// URLs given back, the page's own thread never held up, and both colour
// schemes under axe-core.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { corpus, fixturePath, fixtures, launchBrowser, requireBuilt, settings } from './common.mjs';
import { downloadBytes, fflate, inChromium, onDisk, openAll, openPage, pick, watchLive } from './page_harness.mjs';
import { largeImage } from './zips.mjs';

const axeSource = readFileSync(requireBuilt.resolve('axe-core/axe.min.js'), 'utf8');

test('the keyboard and a screen reader: the picker, the downloads, one word at the start and a summary at the end', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
  assert.equal(await page.evaluate(() => document.activeElement.labels[0].textContent), 'Choose MSA images or zips');
  assert.equal(await page.$eval('#files', (input) => input.accept), '.msa,.zip');
  const said = await watchLive(page);
  await pick(page, [
    fixturePath(fixtures[0]),
    path.join(settings.fixtures, 'hello.msa'),
    path.join(settings.fixtures, 'packed-short.msa'),
  ]);
  assert.equal(await page.$eval('#status', (status) => status.getAttribute('role')), 'status');
  assert.deepEqual(await said(), ['Converting 3 files.', '3 images: 2 converted (1 with a warning), 1 refused.']);
  // Past the clear button, the batch's main action, then the rows' controls.
  const focused = [];
  for (let i = 0; i < 5; ++i) {
    await page.keyboard.press('Tab');
    focused.push(await page.evaluate(() => document.activeElement.textContent));
  }
  assert.deepEqual(focused, [
    'Clear results',
    'Download all 2 as a zip',
    'Tracks and program output of empty.msa',
    'Download hello.ST',
    'Tracks and program output of hello.msa',
  ]);
  // The letters are not read out; the map says what they show.
  await openAll(page);
  assert.equal(
    await page.$eval('.item:nth-child(2) .letters', (letters) => letters.getAttribute('aria-hidden')),
    'true',
  );
  assert.equal(
    await page.$eval('.item:nth-child(2) .map', (map) => map.getAttribute('aria-label')),
    'Map of 80 tracks, 2 sides: 160 packed',
  );
  // One region per batch, not one per image.
  assert.equal(await page.$$eval('section', (sections) => sections.length), 1);
});

test('the map of tracks: a cell per track and side, raw, packed, short or failed', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(
    page,
    ['mixed-raw-and-packed.msa', 'packed-short.msa', 'cut-inside-the-last-record.msa'].map((name) =>
      path.join(settings.fixtures, name),
    ),
  );
  await openAll(page);
  const maps = await page.$$eval('.map', (all) =>
    all.map((map) => ({
      label: map.getAttribute('aria-label'),
      tracks: [...map.children].map((track) => [...track.children].map((cell) => cell.className)),
    })),
  );
  assert.deepEqual(maps, [
    {
      label: 'Map of 2 tracks, 2 sides: 2 raw, 2 packed',
      tracks: [
        ['packed', 'raw'],
        ['packed', 'raw'],
      ],
    },
    { label: 'Map of 2 tracks, 1 side: 1 packed, 1 short', tracks: [['short'], ['packed']] },
    {
      label: 'Map of 2 tracks, 2 sides: 3 packed, 1 failed',
      tracks: [
        ['packed', 'packed'],
        ['packed', 'failed'],
      ],
    },
  ]);
  assert.deepEqual(
    await page.$$eval('.item:first-child .legend li', (items) => items.map((item) => item.textContent)),
    ['packed', 'raw', 'short', 'failed'],
  );
});

test('what is on each disk: the files of a FAT12 disk, or plainly none', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, [
    path.join(settings.fixtures, 'hello.msa'),
    path.join(settings.fixtures, 'mixed-raw-and-packed.msa'),
  ]);
  const disks = await page.$$eval('.item .disk', (all) =>
    all.map((disk) => (disk.querySelector('summary') ?? disk).textContent),
  );
  assert.equal(disks[0], 'Disk VARNOLT: 1 file (HELLO.TXT) on hello.msa');
  assert.match(disks[1], /^No FAT12 file system: ./);
  await openAll(page);
  const listed = await page.$$eval('.item:first-child details.disk tbody tr', (lines) =>
    lines.map((line) => [...line.children].map((cell) => cell.textContent)),
  );
  assert.equal(listed.length, 1);
  assert.equal(listed[0][0], 'HELLO.TXT');
  assert.match(listed[0][1], /^\d+ bytes$/);
  assert.match(listed[0][2], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
});

test("a phone's width with the corpus's real names: nothing wider than the screen", async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t, { width: 390, height: 844 });
  if (!page) return;
  const deep = fflate.zipSync({
    [`${'Some_Collection_Of_Disks_'.repeat(3)}/${path.basename(images[2].file)}`]: readFileSync(images[2].file),
  });
  await pick(page, [
    ...images.map((image) => image.file),
    onDisk('sides-field-2.msa', readFileSync(path.join(settings.fixtures, 'sides-field-2.msa'))),
    onDisk('A_Zip_Of_Disks_With_A_Long_Name_Made_Of_Underscores.zip', deep),
  ]);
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
    const create = URL.createObjectURL,
      revoke = URL.revokeObjectURL;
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
  await pick(
    page,
    ['hello.msa', 'mixed-raw-and-packed.msa'].map((name) => path.join(settings.fixtures, name)),
  );
  assert.deepEqual(await page.$$eval('.batch h2', (headings) => headings.map((heading) => heading.textContent)), [
    'Batch 2: 2 files',
    'Batch 1: 1 file',
  ]);
  assert.deepEqual(
    await page.$$eval('.batch .head .button', (actions) => actions.map((action) => action.textContent)),
    ['Download all 2 as a zip in batch 2', 'Download hello.ST, the one image of batch 1'],
  );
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
    document
      .querySelector('.item:last-child')
      .dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: transfer }));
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
  assert.ok(
    bytes.every((byte) => byte === 0xaa),
    'every track the run of its record',
  );
  const seen = await page.evaluate(() => [...window.progressSeen].filter((value) => value !== null).map(Number));
  assert.ok(seen.length >= 20, `the bar at ${seen.length} values`);
  assert.ok(seen.includes(256) && seen.includes(5888), `after the first step and before the last: ${seen}`);
});

test(
  "the page's own thread is never held up over 100 ms, whatever is dropped",
  { skip: !inChromium && 'Firefox tells of no long tasks' },
  async (t) => {
    const { images, missing: none } = corpus();
    if (none) {
      t.skip(none);
      return;
    }
    const page = await openPage(t);
    if (!page) return;
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) =>
        window.longTasks.push(...list.getEntries().map((entry) => entry.duration)),
      ).observe({ type: 'longtask' });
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
    await pick(page, [
      onDisk('copies.zip', fflate.zipSync(copies)),
      onDisk('larges.zip', fflate.zipSync(larges)),
      onDisk('large-a.msa', large),
      onDisk('large-b.msa', large),
    ]);
    assert.equal(await page.$eval('.batch .count', (count) => count.textContent), '98 images: 98 converted.');
    await page.click('.batch .head .button');
    await page.waitForSelector('.batch .zip');
    const tasks = await page.evaluate(() => window.longTasks);
    assert.ok(
      tasks.every((duration) => duration <= 100),
      `tasks of ${tasks.map(Math.round).join(', ')} ms`,
    );
  },
);

test('axe-core finds no violation, in the light scheme and the dark', async (t) => {
  for (const dark of [false, true]) {
    const { browser: schemed, missing: none } = await launchBrowser({ dark });
    if (none) {
      t.skip(none);
      return;
    }
    try {
      const page = await openPage(t, { using: schemed });
      await pick(
        page,
        ['hello.msa', 'packed-short.msa', '51-sectors.msa', 'mixed-raw-and-packed.msa'].map((name) =>
          path.join(settings.fixtures, name),
        ),
      );
      await pick(page, [path.join(settings.fixtures, 'hello.msa')]);
      await openAll(page);
      const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      assert.equal(background, dark ? 'rgb(21, 22, 23)' : 'rgb(246, 246, 244)', 'the scheme asked for');
      await page.evaluate(axeSource);
      const found = await page.evaluate(async () =>
        (await window.axe.run()).violations.map(
          (violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join('; ')}`,
        ),
      );
      assert.deepEqual(found, [], dark ? 'dark' : 'light');
    } finally {
      await schemed.close();
    }
  }
});
