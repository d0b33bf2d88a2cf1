// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says),
// opened from disk, converting: images picked with the file input and
// dropped on the page, zip archives in (nested, with folders and other
// files) and out, zip bombs, refusals and warnings in the command line's
// words, and not one request leaving it. What the page shows and how it
// holds up is in page_look.test.mjs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { test } from 'node:test';

import { corpus, fixturePath, fixtures, native, settings, sha1 } from './common.mjs';
import {
  downloadBytes,
  drop,
  fflate,
  idle,
  offPage,
  onDisk,
  openPage,
  pick,
  rows,
  stName,
  watchLive,
} from './page_harness.mjs';
import { storedZip } from './zips.mjs';

test('the page is within its budget and loads nothing', async (t) => {
  const html = readFileSync(settings.page);
  assert.ok(gzipSync(html, { level: 9 }).length <= settings.budget, 'gzipped size');
  const page = await openPage(t);
  if (!page) return;
  await idle(page);
  assert.deepEqual(offPage(page.requests), []);
  assert.match(
    await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content),
    /^default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src blob:;/,
  );
});

test('the corpus through the file input: each ST image byte for byte, and the zip of all when asked', async (t) => {
  const { images, missing: none } = corpus();
  if (none) {
    t.skip(none);
    return;
  }
  const page = await openPage(t);
  if (!page) return;
  const said = await watchLive(page);
  await pick(
    page,
    images.map((image) => image.file),
  );
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => row.name),
    images.map((image) => image.name),
  );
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
  assert.deepEqual(await said(), ['Converting 9 files.', '9 images: 9 converted.']);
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
  await drop(
    page,
    picked.map((image) => [image.name, readFileSync(image.file)]),
  );
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => row.download),
    picked.map((image) => stName(image.name)),
  );
  for (const [i, image] of picked.entries()) {
    assert.equal(
      sha1(await downloadBytes(page, `.item:nth-child(${i + 1}) .download`, stName(image.name))),
      image.sha1,
    );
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
  assert.deepEqual(
    shown.map((row) => [row.name, row.state]),
    [
      ['games.zip/games/disk1/GAME.MSA', 'converted'],
      ['games.zip/games/more.zip/disk2/GAME.MSA', 'converted'],
      ['games.zip/games/no-suffix', 'converted'],
      ['games.zip/README.TXT', 'left'],
      ['games.zip/cover.jpg', 'left'],
      ['games.zip/broken.msa', 'failed'],
      ['wrapped.zip/inside.zip/GAME.MSA', 'converted'],
    ],
  );
  assert.deepEqual(shown[3].reasons, ['Left out: this file is not an MSA image or a zip archive.']);
  assert.deepEqual(shown[5].reasons, ['Refused: not an MSA file.']);
  assert.deepEqual(shown[5].lines, ['games.zip/broken.msa: not an MSA file.']);
  // Two images of one name: a file name each that carries its folders.
  assert.equal(shown[0].download, 'games_games_disk1_GAME.ST');
  assert.equal(shown[1].download, 'games_games_more_disk2_GAME.ST');
  assert.equal(shown[0].label, 'Download games_games_disk1_GAME.ST');
  assert.equal(shown[1].label, 'Download games_games_more_disk2_GAME.ST');
  assert.equal(
    await page.$eval('.batch .count', (count) => count.textContent),
    '5 images, 2 other files: 4 converted, 1 refused, 2 left out.',
  );
  const out = fflate.unzipSync(await downloadBytes(page, '.batch .head .button', 'st-images.zip'));
  assert.deepEqual(Object.keys(out).sort(), [
    'games/games/disk1/GAME.ST',
    'games/games/more/disk2/GAME.ST',
    'games/games/no-suffix.ST',
    'wrapped/inside/GAME.ST',
  ]);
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
  await pick(page, [
    onDisk('nested.zip', nested),
    onDisk('wide.zip', storedZip.bomb()),
    onDisk('lying.zip', storedZip.liar()),
    onDisk('hello.msa', hello),
  ]);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => [row.name, row.state, row.reasons]),
    [
      [
        'nested.zip/level1.zip/level2.zip/level3.zip/level4.zip',
        'failed',
        ['Refused: this is a zip archive inside 4 others, more than this page opens.'],
      ],
      [
        'wide.zip',
        'failed',
        ['Refused: this is a zip archive that unpacks to more than 2 GiB or 10000 files, more than this page takes.'],
      ],
      ['lying.zip/small.msa', 'failed', ['Refused: this file cannot be read.']],
      ['hello.msa', 'converted', []],
    ],
  );
  assert.equal(
    await page.$eval('.batch .count', (count) => count.textContent),
    '2 images, 2 archives: 1 converted, 3 refused.',
  );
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
    // The row's reasons: the same messages as sentences, without the name
    // the row shows; an empty file called empty.
    const messages = fixture.lines.filter((line) => !/^\d+ tracks,/.test(line) && !/^[uc]+$/.test(line));
    const sentence = (line) => {
      const reason = line.replace(`varnolt: ${fixture.file}: `, '').replace(`${fixture.file}: `, '');
      return reason.startsWith('warning: ')
        ? `Warning: ${reason.slice('warning: '.length)}.`
        : `Refused: ${reason.replace(/\.$/, '')}.`;
    };
    assert.deepEqual(
      shown[i].reasons,
      fixture.file === 'empty.msa' ? ['Refused: this file is empty.'] : messages.map(sentence),
      fixture.file,
    );
    assert.equal(shown[i].download, fixture.converts ? stName(fixture.file) : null, fixture.file);
    assert.equal(
      shown[i].state,
      fixture.converts ? (messages.length ? 'warned' : 'converted') : 'failed',
      fixture.file,
    );
    const program = native(fixture);
    if (program) {
      assert.deepEqual([...shown[i].lines].sort(), program.lines, `${fixture.file}: as the program says`);
      if (fixture.converts) {
        assert.deepEqual(
          await downloadBytes(page, `.item:nth-child(${i + 1}) .download`, stName(fixture.file)),
          program.image,
          fixture.file,
        );
      }
    }
  }
  assert.equal(
    await page.$eval('.batch .count', (count) => count.textContent),
    '15 images: 4 converted (2 with warnings), 11 refused.',
  );
});

test('a file too large, an empty zip, a broken zip: a message each, and the page goes on', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const huge = 64 * 1024 * 1024 + 1;
  const emptyZip = fflate.zipSync({ 'notes.txt': new TextEncoder().encode('hello') });
  const brokenZip = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3]);
  await pick(page, [
    onDisk('huge.msa', new Uint8Array(huge)),
    onDisk('empty.zip', emptyZip),
    onDisk('broken.zip', brokenZip),
    path.join(settings.fixtures, 'hello.msa'),
  ]);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => [row.name, row.reasons]),
    [
      ['huge.msa', ['Refused: this file is larger than the 64 MiB this page takes.']],
      ['empty.zip/notes.txt', ['Left out: this file is not an MSA image or a zip archive.']],
      ['empty.zip', ['Refused: this is a zip archive with no MSA image in it.']],
      ['broken.zip', ['Refused: this is a zip archive that cannot be unpacked.']],
      ['hello.msa', []],
    ],
  );
  assert.equal(shown[4].download, 'hello.ST');
  assert.equal(shown[4].lines.at(-1), 'c'.repeat(160));
});
