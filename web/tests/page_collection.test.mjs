// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says)
// with an archivist's collection: batches of hundreds of rows drawn a page
// at a time, zips refused before anything is drawn, zips beyond 64 MiB read
// by slices, Zip64 and encrypted entries, download names that carry their
// folders and stay unique, names made safe in the zip of a batch, counts
// that add up, and one worker for the page's life.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { settings, sha1 } from './common.mjs';
import { downloadBytes, fflate, onDisk, openPage, pick, rows } from './page_harness.mjs';
import { blankImage, stored } from './zips.mjs';

const hello = () => readFileSync(path.join(settings.fixtures, 'hello.msa'));
const text = (page, selector) => page.$eval(selector, (found) => found.textContent);

test('a batch of 250 images: a page of 100 rows at a time, every image made when asked', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const blank = blankImage();
  const entries = Object.fromEntries(
    Array.from({ length: 250 }, (_, i) => [`disk${String(i + 1).padStart(3, '0')}.msa`, blank]),
  );
  entries['disk250.msa'] = hello();
  await pick(page, [onDisk('blanks.zip', fflate.zipSync(entries))]);
  assert.equal(await page.$$eval('.batch .item', (all) => all.length), 100);
  assert.equal(await text(page, '.pager .note'), 'Rows 1–100 of 250');
  assert.equal(await text(page, '.batch .count'), '250 images: 250 converted.');
  await page.click('.pager button:last-child');
  assert.equal(await text(page, '.pager .note'), 'Rows 101–200 of 250');
  assert.equal(await text(page, '.batch .item .name'), 'blanks.zip/disk101.msa');
  await page.click('.pager button:last-child');
  const last = await rows(page);
  assert.equal(last.length, 50);
  assert.equal(last.at(-1).name, 'blanks.zip/disk250.msa');
  // The image made from its zip entry when its row asks for it.
  const bytes = await downloadBytes(page, '.item:last-child .download', 'blanks_disk250.ST');
  assert.equal(bytes.length, 737280);
  assert.equal(
    sha1(bytes),
    sha1(
      await downloadBytes(page, '.batch .head .button', 'st-images.zip').then(
        (zip) => fflate.unzipSync(zip)['blanks/disk250.ST'],
      ),
    ),
  );
});

test('a zip of 20,000 entries is refused before any of its rows is drawn', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const many = stored(Array.from({ length: 20000 }, (_, i) => ({ name: `notes/${i}.txt`, data: Buffer.from('x') })));
  await page.evaluate(() => {
    window.rowsAdded = new Set();
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.classList?.contains('item')) {
            window.rowsAdded.add(node.querySelector('.name').textContent);
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await pick(page, [onDisk('many.zip', many), path.join(settings.fixtures, 'hello.msa')]);
  assert.deepEqual(
    (await rows(page)).map((row) => [row.name, row.state]),
    [
      ['many.zip', 'failed'],
      ['hello.msa', 'converted'],
    ],
  );
  assert.deepEqual(
    await page.evaluate(() => [...window.rowsAdded]),
    ['many.zip', 'hello.msa'],
    'no row drawn and taken away',
  );
});

test('zips beyond 64 MiB read by slices, Zip64, and an encrypted entry refused alone', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const image = hello();
  // 80 MiB in all; each entry within the 64 MiB an image may take.
  const filler = Buffer.alloc(40 * 1024 * 1024, 0x55);
  const big = stored([
    { name: 'filler.bin', data: filler },
    { name: 'more.bin', data: filler },
    { name: 'GAME.MSA', data: image },
  ]);
  const zip64 = stored(
    [
      { name: 'a/GAME.MSA', data: image },
      { name: 'b/GAME.MSA', data: image },
    ],
    { zip64: true },
  );
  const locked = stored([
    { name: 'SECRET.MSA', data: image, encrypted: true },
    { name: 'OPEN.MSA', data: image },
  ]);
  await pick(page, [onDisk('big.zip', big), onDisk('zip64.zip', zip64), onDisk('locked.zip', locked)]);
  assert.deepEqual(
    (await rows(page)).map((row) => [row.name, row.state, row.reasons]),
    [
      ['big.zip/filler.bin', 'left', ['Left out: this file is not an MSA image or a zip archive.']],
      ['big.zip/more.bin', 'left', ['Left out: this file is not an MSA image or a zip archive.']],
      ['big.zip/GAME.MSA', 'converted', []],
      ['zip64.zip/a/GAME.MSA', 'converted', []],
      ['zip64.zip/b/GAME.MSA', 'converted', []],
      ['locked.zip/SECRET.MSA', 'failed', ['Refused: this file is encrypted.']],
      ['locked.zip/OPEN.MSA', 'converted', []],
    ],
  );
  const expected = sha1(await downloadBytes(page, '.item:nth-child(3) .download', 'big_GAME.ST'));
  assert.equal(sha1(await downloadBytes(page, '.item:nth-child(4) .download', 'zip64_a_GAME.ST')), expected);
});

test('download names carry their folders, unique in the batch; the zip of a batch has safe paths', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const image = hello();
  const names = [
    'a/GAME.MSA',
    'b/GAME.MSA',
    'A/game.msa',
    '../../evil.msa',
    '/etc/abs.msa',
    'C:\\DOS\\GAME.MSA',
    'b/./GAME.MSA',
  ];
  await pick(page, [onDisk('set.zip', stored(names.map((name) => ({ name, data: image }))))]);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => row.download),
    [
      'set_a_GAME.ST',
      'set_b_GAME.ST',
      'set_A_game (2).ST',
      'set_evil.ST',
      'set_etc_abs.ST',
      'set_DOS_GAME.ST',
      'set_b_GAME (2).ST',
    ],
  );
  const archive = fflate.unzipSync(await downloadBytes(page, '.batch .head .button', 'st-images.zip'));
  assert.deepEqual(Object.keys(archive), [
    'set/a/GAME.ST',
    'set/b/GAME.ST',
    'set/A/game (2).ST',
    'set/evil.ST',
    'set/etc/abs.ST',
    'set/DOS/GAME.ST',
    'set/b/GAME (2).ST',
  ]);
  const first = sha1(archive['set/a/GAME.ST']);
  assert.ok(Object.values(archive).every((bytes) => sha1(bytes) === first));
});

test("every control's accessible name is unique on the page, whatever is converted twice", async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const one = path.join(settings.fixtures, 'hello.msa');
  await pick(page, [one]);
  await pick(page, [one]);
  await pick(page, [one, path.join(settings.fixtures, 'packed-short.msa'), path.join(settings.fixtures, 'empty.msa')]);
  await page.click('.batch .head .button');
  await page.waitForSelector('.batch .zip');
  const names = await page.$$eval('button, summary, a[href], input, nav', (all) =>
    all
      .filter((control) => control.getClientRects().length > 0 || control.id === 'files')
      .map((control) => control.getAttribute('aria-label') || (control.labels?.[0] ?? control).textContent.trim()),
  );
  const repeated = names.filter((name, i) => names.indexOf(name) !== i);
  assert.deepEqual(repeated, [], `names: ${names.join(' | ')}`);
  assert.ok(names.length >= 14, `the controls: ${names.length}`);
});

test('the counts add up: what was picked or found, and what became of it', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const image = hello();
  const zip = fflate.zipSync({
    'GOOD.MSA': image,
    'broken.msa': new TextEncoder().encode('no'),
    'README.TXT': new TextEncoder().encode('hi'),
  });
  await pick(page, [
    onDisk('set.zip', zip),
    onDisk('empty.zip', fflate.zipSync({ 'a.txt': new Uint8Array(3) })),
    onDisk('bad.zip', new Uint8Array([0x50, 0x4b, 0x03, 0x04, 9])),
    path.join(settings.fixtures, 'hello.msa'),
    path.join(settings.fixtures, 'packed-short.msa'),
  ]);
  const count = await text(page, '.batch .count');
  assert.equal(count, '4 images, 2 archives, 2 other files: 3 converted (1 with a warning), 3 refused, 2 left out.');
  const [found, outcome] = count.split(': ');
  const sum = (words) =>
    [...words.replace(/\(.*?\)/g, '').matchAll(/(\d+) /g)].reduce((total, [, n]) => total + Number(n), 0);
  assert.equal(sum(found), sum(outcome));
  assert.equal(sum(found), (await rows(page)).length);
});

test("one worker for the page's life: the module compiled once, however many batches", async (t) => {
  const page = await openPage(t, {
    first: () => {
      window.workersMade = 0;
      const Made = window.Worker;
      window.Worker = class extends Made {
        constructor(...what) {
          super(...what);
          window.workersMade += 1;
        }
      };
    },
  });
  if (!page) return;
  for (let i = 0; i < 3; ++i) {
    await pick(page, [path.join(settings.fixtures, 'hello.msa')]);
  }
  assert.equal((await rows(page)).length, 1);
  assert.equal(await page.evaluate(() => window.workersMade), 1);
});
