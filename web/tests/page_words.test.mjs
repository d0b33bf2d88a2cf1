// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says)
// in its own words: a batch's summary said once, refusals as sentences,
// sizes in human units, an empty file called empty, and the program's
// exact lines kept one click away.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { settings } from './common.mjs';
import { onDisk, openPage, pick, rows, watchLive } from './page_harness.mjs';
import { stored } from './zips.mjs';

const fixture = (name) => path.join(settings.fixtures, name);
// How often `text` is on the page, as it is shown or read out.
const timesShown = (page, text) => page.evaluate((wanted) => document.body.innerText.split(wanted).length - 1, text);

test("a batch's summary is said once: one announcement at its end, its text once on the page", async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const said = await watchLive(page);
  await pick(page, ['empty.msa', 'hello.msa', 'packed-short.msa'].map(fixture));
  const first = '2 converted (1 with a warning), 1 refused.';
  assert.deepEqual(await said(), ['Converting 3 files.', `3 images: ${first}`]);
  assert.equal(await timesShown(page, first), 1);
  // A second batch: its own summary, once, and the first's not said again.
  await pick(page, [fixture('hello.msa')]);
  assert.deepEqual((await said()).slice(2), ['Converting 1 file.', '1 image: 1 converted.']);
  assert.equal(await timesShown(page, '1 converted.'), 1);
  assert.equal(await timesShown(page, first), 1);
});

test('refusals read as sentences; the program keeps its own words one click away', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const image = readFileSync(fixture('hello.msa'));
  const locked = stored([
    { name: 'SECRET.MSA', data: image, encrypted: true },
    { name: 'notes.txt', data: Buffer.from('hello') },
  ]);
  await pick(page, [onDisk('locked.zip', locked), fixture('header-cut-short.msa'), fixture('packed-short.msa')]);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => [row.name, row.reasons]),
    [
      ['locked.zip/SECRET.MSA', ['Refused: this file is encrypted.']],
      ['locked.zip/notes.txt', ['Left out: this file is not an MSA image or a zip archive.']],
      ['header-cut-short.msa', ['Refused: header is cut short (6 of 10 bytes).']],
      ['packed-short.msa', ['Warning: track record 1 of 2 expands to 100 bytes, not 4608.']],
    ],
  );
  assert.deepEqual(shown[2].lines, ['varnolt: header-cut-short.msa: header is cut short (6 of 10 bytes)']);
});

test('an empty file is called empty', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, [fixture('empty.msa'), onDisk('nothing.zip', new Uint8Array(0))]);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => [row.name, row.state, row.reasons]),
    [
      ['empty.msa', 'failed', ['Refused: this file is empty.']],
      ['nothing.zip', 'failed', ['Refused: this file is empty.']],
    ],
  );
  // The program's line for it, as the program prints it.
  assert.deepEqual(shown[0].lines, ['empty.msa: not an MSA file.']);
});

test("sizes in the page's messages in human units", async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, [onDisk('huge.msa', new Uint8Array(64 * 1024 * 1024 + 1))]);
  assert.deepEqual(
    (await rows(page)).map((row) => row.reasons),
    [['Refused: this file is larger than the 64 MiB this page takes.']],
  );
  assert.equal(await timesShown(page, '67108864'), 0);
});

test("the map of tracks with its legend, and the program's exact lines one click away", async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, ['hello.msa', 'empty.msa'].map(fixture));
  // What a row shows: drawn, and in no closed disclosure.
  const seen = (row) =>
    page.$eval(row, (item) => {
      const shown = (selector) =>
        [...item.querySelectorAll(selector)].some(
          (found) => found.getClientRects().length > 0 && !found.closest('details:not([open])'),
        );
      return { map: shown('.map'), legend: shown('.legend'), lines: shown('pre') };
    });
  const open = (summary) =>
    page.$eval(
      summary,
      (clicked) =>
        new Promise((resolve) => {
          clicked.parentElement.addEventListener('toggle', resolve, { once: true });
          clicked.click();
        }),
    );
  await open('.item:nth-child(1) summary');
  assert.deepEqual(await seen('.item:nth-child(1)'), { map: true, legend: true, lines: false });
  await open('.item:nth-child(1) details.program summary');
  assert.deepEqual(await seen('.item:nth-child(1)'), { map: true, legend: true, lines: true });
  // A refusal with no record has no map: its lines at the first click.
  await open('.item:nth-child(2) summary');
  assert.deepEqual(await seen('.item:nth-child(2)'), { map: false, legend: false, lines: true });
});
