// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says)
// where people reach for it: a folder dropped, a new batch brought into
// view however far the page is scrolled, targets big enough to touch, the
// drop zone a bar once results are shown, batches counted again after
// Clear, and a filter for the rows with problems.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { fixturePath, fixtures, settings, sha1 } from './common.mjs';
import { downloadBytes, idle, openAll, openPage, pick, rows } from './page_harness.mjs';

const fixture = (name) => path.join(settings.fixtures, name);

test('a dropped folder is walked, its files named by their paths', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const hello = readFileSync(fixture('hello.msa')).toString('base64');
  // A drop as a browser gives one of a folder: entries to walk, the folder
  // itself among the files as a file that cannot be read.
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const file = (name) => ({ isFile: true, isDirectory: false, name, file: (ok) => ok(new File([bytes], name)) });
    const folder = (name, children) => ({
      isFile: false,
      isDirectory: true,
      name,
      createReader: () => {
        let parts = [children.slice(0, 1), children.slice(1)];
        return { readEntries: (ok) => ok(parts.shift() ?? []) };
      },
    });
    const games = folder('games', [file('b.msa'), folder('disk1', [file('GAME.MSA')]), file('a.msa')]);
    const transfer = {
      types: ['Files'],
      files: [new File([], 'games')],
      items: [{ kind: 'file', webkitGetAsEntry: () => games }],
    };
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: transfer });
    document.querySelector('h1').dispatchEvent(drop);
  }, hello);
  await idle(page);
  const shown = await rows(page);
  assert.deepEqual(
    shown.map((row) => [row.name, row.state, row.download]),
    [
      ['games/a.msa', 'converted', 'games_a.ST'],
      ['games/b.msa', 'converted', 'games_b.ST'],
      ['games/disk1/GAME.MSA', 'converted', 'games_disk1_GAME.ST'],
    ],
  );
  assert.equal(
    sha1(await downloadBytes(page, '.item:nth-child(3) .download', 'games_disk1_GAME.ST')),
    sha1(await downloadBytes(page, '.item:nth-child(1) .download', 'games_a.ST')),
  );
});

test('a new batch comes into view with the focus at the status, however far the page is scrolled', async (t) => {
  const page = await openPage(t, { width: 800, height: 600 });
  if (!page) return;
  await pick(page, fixtures.map(fixturePath));
  await openAll(page);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  assert.ok(await page.evaluate(() => window.scrollY > 600), 'scrolled far down');
  await pick(page, [fixture('hello.msa')]);
  const seen = await page.evaluate(() => {
    const box = document.querySelector('.batch').getBoundingClientRect();
    return { top: box.top, height: window.innerHeight, focused: document.activeElement.id };
  });
  assert.ok(seen.top >= 0 && seen.top < seen.height, `the new batch at ${seen.top} in a window of ${seen.height}`);
  assert.equal(seen.focused, 'status');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Clear results');
});

// What can be clicked or tapped, with its box.
const targets = (page) =>
  page.$$eval('button, summary, label, a[href], input[type="checkbox"]', (all) =>
    all
      .filter((target) => target.getClientRects().length > 0)
      .map((target) => {
        const box = target.getBoundingClientRect();
        return {
          what: `${target.localName} ${target.textContent.trim().slice(0, 40)}`,
          width: box.width,
          height: box.height,
          main: target.matches('.button, #clear'),
        };
      }),
  );

test("every target at least 24 px square; at a phone's width the main actions 44 px tall", async (t) => {
  for (const width of [1280, 390]) {
    const page = await openPage(t, { width, height: 844 });
    if (!page) return;
    await pick(page, ['hello.msa', 'packed-short.msa', 'empty.msa'].map(fixture));
    await pick(page, [fixture('hello.msa')]);
    await openAll(page);
    const small = (await targets(page)).filter(
      (target) => target.width < 24 || target.height < 24 || (width === 390 && target.main && target.height < 44),
    );
    assert.deepEqual(small, [], `at ${width} px`);
  }
});

test('once results are shown the drop zone is a bar, and Clear starts the batches at 1 again', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  const before = await page.$eval('#drop', (drop) => drop.getBoundingClientRect().height);
  await pick(page, [fixture('hello.msa')]);
  await pick(page, [fixture('hello.msa')]);
  const after = await page.$eval('#drop', (drop) => drop.getBoundingClientRect().height);
  assert.ok(after <= 64 && after < before / 2, `the drop zone ${before} px, then ${after} px`);
  await page.click('#clear');
  await pick(page, [fixture('hello.msa')]);
  assert.deepEqual(await page.$$eval('.batch h2', (all) => all.map((heading) => heading.textContent)), [
    'Batch 1: 1 file',
  ]);
});

test('a filter shows only the rows with problems', async (t) => {
  const page = await openPage(t);
  if (!page) return;
  await pick(page, fixtures.map(fixturePath));
  const all = await rows(page);
  await page.click('.batch .filter input');
  const problems = await rows(page);
  assert.deepEqual(
    problems.map((row) => row.name),
    all.filter((row) => row.state !== 'converted').map((row) => row.name),
  );
  assert.ok(problems.length > 0 && problems.length < all.length);
  await page.click('.batch .filter input');
  assert.equal((await rows(page)).length, all.length);
});
