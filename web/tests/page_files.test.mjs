// The page in a real browser (chromium or Firefox, as VARNOLT_BROWSER says)
// on the files of each disk: disks that mkfs.fat and mtools write as PCs do,
// then made into MSA images; a damaged one warned of on its row, each
// file's download byte for byte as mcopy copies it, a folder's and the
// whole disk's zip with their trees and safe paths, names and text in the
// Atari ST character set.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { launchBrowser, requireBuilt, settings } from './common.mjs';
import { downloadBytes, fflate, onDisk, openAll, openPage, pick } from './page_harness.mjs';

const axeSource = readFileSync(requireBuilt.resolve('axe-core/axe.min.js'), 'utf8');

const scratch = mkdtempSync(path.join(tmpdir(), 'varnolt-files-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const mtools =
  spawnSync('sh', ['-c', 'command -v mkfs.fat && command -v mcopy']).status === 0
    ? false
    : 'mkfs.fat or mtools is not installed';
const environment = { ...process.env, MTOOLS_SKIP_CHECK: '1', LC_ALL: 'C.UTF-8' };

// A 720 KiB disk that mkfs.fat formats and mtools fills: `files` maps each
// path ("FOLDER/NAME", folders made on the way) to its bytes.
let disks = 0;
function pcDisk(files) {
  const folder = path.join(scratch, `disk-${++disks}`);
  const image = `${folder}.st`;
  execFileSync('mkfs.fat', ['-C', '-n', 'PC DISK', image, '720'], { stdio: 'ignore' });
  const made = new Set();
  for (const [name, bytes] of Object.entries(files)) {
    const parts = name.split('/');
    for (let i = 1; i < parts.length; ++i) {
      const inside = parts.slice(0, i).join('/');
      if (!made.has(inside)) {
        made.add(inside);
        execFileSync('mmd', ['-i', image, `::${inside}`], { env: environment });
      }
    }
    const host = path.join(scratch, `file-${disks}-${made.size}-${parts.at(-1)}`);
    writeFileSync(host, bytes);
    execFileSync('mcopy', ['-m', '-i', image, host, `::${name}`], { env: environment });
  }
  return image;
}

// The bytes mcopy copies of the file `name` on the disk image.
function mcopy(image, name) {
  const out = path.join(scratch, 'mcopied');
  rmSync(out, { force: true });
  execFileSync('mcopy', ['-n', '-i', image, `::${name}`, out], { env: environment });
  return readFileSync(out);
}

// The FAT12 volume's offsets from the boot sector.
function volume(st) {
  const word = (at) => st[at] | (st[at + 1] << 8);
  const bytesPerSector = word(11),
    reserved = word(14),
    fats = st[16],
    rootEntries = word(17),
    perFat = word(22);
  const root = (reserved + fats * perFat) * bytesPerSector;
  return {
    bytesPerSector,
    fat: reserved * bytesPerSector,
    fats,
    fatBytes: perFat * bytesPerSector,
    root,
    rootEntries,
    word,
  };
}
// The root directory's entry of the short name `name` (11 bytes, padded).
function rootEntry(st, name) {
  const { root, rootEntries } = volume(st);
  for (let at = root; at < root + rootEntries * 32; at += 32) {
    if (String.fromCharCode(...st.subarray(at, at + 11)) === name) {
      return at;
    }
  }
  throw new Error(`no ${name}`);
}
function setFat(st, cluster, value) {
  const { fat, fats, fatBytes } = volume(st);
  for (let n = 0; n < fats; ++n) {
    const at = fat + n * fatBytes + Math.floor((cluster * 3) / 2);
    const pair = st[at] | (st[at + 1] << 8);
    const next = cluster & 1 ? (pair & 0x000f) | (value << 4) : (pair & 0xf000) | value;
    st[at] = next & 0xff;
    st[at + 1] = next >> 8;
  }
}

// The ST image as an MSA image of raw tracks: 9 sectors, 2 sides, 80 tracks.
function msa(st) {
  const track = 9 * 512,
    records = st.length / track;
  const bytes = new Uint8Array(10 + records * (2 + track));
  bytes.set([0x0e, 0x0f, 0, 9, 0, 1, 0, 0, 0, records / 2 - 1]);
  for (let i = 0; i < records; ++i) {
    const at = 10 + i * (2 + track);
    bytes.set([track >> 8, track & 0xff], at);
    bytes.set(st.subarray(i * track, (i + 1) * track), at + 2);
  }
  return bytes;
}

// Bytes 0..n-1 of a pattern that tells one file from another.
const pattern = (n, seed) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) & 0xff);
// The same after a NUL: no text.
const binary = (n, seed) => Uint8Array.of(0, ...pattern(n, seed));

// The listing of the first disk, opened: each row's cells as text.
async function listing(page) {
  await openAll(page);
  return page.$$eval('.item:first-child table.files tbody tr', (lines) =>
    lines.map((line) => [...line.children].slice(0, 3).map((cell) => cell.textContent)),
  );
}

test('a damaged disk is said to be so on its row, each damaged file with its warning', { skip: mtools }, async (t) => {
  const image = pcDisk({ 'LOOP.BIN': pattern(5000, 1), 'GOOD.TXT': pattern(100, 2) });
  const st = readFileSync(image);
  const first = volume(st).word(rootEntry(st, 'LOOP    BIN') + 26);
  setFat(st, first + 1, first);
  const page = await openPage(t);
  if (!page) return;
  await pick(page, [onDisk('damaged.msa', msa(st)), onDisk('sound.msa', msa(readFileSync(image)))]);
  const shown = await page.$$eval('.item', (items) =>
    items.map((row) => ({
      state: row.querySelector('.state').textContent,
      className: row.className,
      // What the row says outside its disclosures.
      said: [...row.querySelectorAll(':scope > ul.messages li')].map((item) => item.textContent),
    })),
  );
  assert.deepEqual(shown[0], {
    state: 'Warning',
    className: 'item warned',
    said: [
      "converted, the disk's file system is damaged",
      `file LOOP.BIN: its cluster chain loops back to cluster ${first}; the file is cut short there`,
    ],
  });
  assert.deepEqual(shown[1], { state: 'Converted', className: 'item converted', said: [] });
  assert.equal(
    await page.$eval('.batch .count', (count) => count.textContent),
    '2 images: 2 converted (1 with a warning).',
  );
  const lines = await listing(page);
  assert.deepEqual(lines[0], ['LOOP.BIN damaged', '5,000 bytes', lines[0][2]]);
  // What can be read of it: its first two clusters.
  const bytes = await downloadBytes(page, '.item:first-child tbody tr:first-child button', 'LOOP.BIN');
  assert.deepEqual(bytes, Buffer.from(pattern(2048, 1)));
});

test(
  'each file downloads as mcopy copies it, a folder and the whole disk as zips of their trees',
  { skip: mtools },
  async (t) => {
    const files = {
      'Read Me First.txt': pattern(1500, 3),
      'PROGRAM.PRG': pattern(20000, 4),
      'Some Folder/A long name of more than twenty-six characters.doc': pattern(4000, 5),
      'Some Folder/Inner/deep.dat': pattern(10, 6),
      'Some Folder/empty': new Uint8Array(0),
    };
    const image = pcDisk(files);
    const page = await openPage(t);
    if (!page) return;
    await pick(page, [onDisk('pc.msa', msa(readFileSync(image)))]);
    const lines = await listing(page);
    assert.deepEqual(
      lines.map(([name, size]) => [name, size]),
      [
        ['Read Me First.txt README~1.TXT', '1,500 bytes'],
        ['PROGRAM.PRG', '20,000 bytes'],
        ['Some Folder/ SOMEFO~1', 'folder'],
        ['A long name of more than twenty-six characters.doc ALONGN~1.DOC', '4,000 bytes'],
        ['Inner/ INNER', 'folder'],
        ['deep.dat', '10 bytes'],
        ['empty', '0 bytes'],
      ],
    );
    const rows = {
      'Read Me First.txt': 1,
      'PROGRAM.PRG': 2,
      'Some Folder/A long name of more than twenty-six characters.doc': 4,
      'Some Folder/Inner/deep.dat': 6,
      'Some Folder/empty': 7,
    };
    for (const [name, row] of Object.entries(rows)) {
      const bytes = await downloadBytes(page, `.item tbody tr:nth-child(${row}) button`, path.basename(name));
      assert.deepEqual(bytes, mcopy(image, name), name);
    }
    const folder = fflate.unzipSync(await downloadBytes(page, '.item tbody tr:nth-child(3) button', 'Some Folder.zip'));
    assert.deepEqual(Object.keys(folder), [
      'A long name of more than twenty-six characters.doc',
      'Inner/',
      'Inner/deep.dat',
      'empty',
    ]);
    assert.deepEqual(Buffer.from(folder['Inner/deep.dat']), mcopy(image, 'Some Folder/Inner/deep.dat'));
    const whole = fflate.unzipSync(await downloadBytes(page, '.item details.disk > button', 'pc-files.zip'));
    assert.deepEqual(Object.keys(whole).sort(), [
      'PROGRAM.PRG',
      'Read Me First.txt',
      'Some Folder/',
      'Some Folder/A long name of more than twenty-six characters.doc',
      'Some Folder/Inner/',
      'Some Folder/Inner/deep.dat',
      'Some Folder/empty',
    ]);
    for (const name of Object.keys(files)) {
      assert.deepEqual(Buffer.from(whole[name]), mcopy(image, name), `${name} in the zip`);
    }
    // Every control of the listing has a name of its own.
    const names = await page.$$eval('.item .disk button', (buttons) => buttons.map((button) => button.textContent));
    assert.equal(new Set(names).size, names.length, names.join('; '));
  },
);

test(
  'names and text in the Atari ST character set; names that are no safe path made safe',
  { skip: mtools },
  async (t) => {
    // Sixteen files whose names are made of the bytes 0x80 to 0xFF, a text
    // file of those bytes, and names a path must not take as they are.
    const high = Uint8Array.from({ length: 128 }, (_, i) => 0x80 + i);
    const text = new Uint8Array([...new TextEncoder().encode('Atari\r\n'), ...high, 13, 10, 0x1a, 0, 0]);
    const files = { README: text, 'SAME.TXT': binary(5, 1), 'OTHER.TXT': binary(6, 2), 'SLASHES.TXT': binary(7, 3) };
    for (let n = 0; n < 16; ++n) {
      files[`H${n}.TXT`] = binary(n, n);
    }
    const st = readFileSync(pcDisk(files));
    for (let n = 0; n < 16; ++n) {
      st.set(high.subarray(n * 8, n * 8 + 8), rootEntry(st, `H${n}`.padEnd(8) + 'TXT'));
    }
    st.set(new TextEncoder().encode('SAME    TXT'), rootEntry(st, 'OTHER   TXT'));
    st.set(new TextEncoder().encode('..\\A:B  TXT'), rootEntry(st, 'SLASHES TXT'));
    const page = await openPage(t);
    if (!page) return;
    await pick(page, [onDisk('atari.msa', msa(st))]);
    const names = (await listing(page)).map(([name]) => name);
    assert.equal(
      names
        .slice(4)
        .map((name) => name.replace('.TXT', ''))
        .join(''),
      'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥ßƒáíóúñÑªº¿⌐¬½¼¡«»ãõØøœŒÀÃÕ¨´†¶©®™' +
        'ĳĲאבגדהוזחטיכלמנסעפצקרשתןךםףץ§∧∞αβΓπΣσµτΦΘΩδ∮ϕ∈∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²³¯',
    );
    // Only the text file has a view; it shows the same characters.
    assert.deepEqual(
      await page.$$eval('.item tbody tr', (lines) => lines.map((line) => line.querySelectorAll('button').length)),
      [2, 1, 1, 1, ...Array(16).fill(1)],
    );
    await page.click('.item tbody tr:first-child button:last-child');
    await page.waitForSelector('.item .text pre');
    const view = await page.$eval('.item .text', (box) => ({
      text: box.querySelector('pre').textContent,
      label: box.getAttribute('aria-label'),
      focused: document.activeElement === box.querySelector('pre'),
    }));
    assert.deepEqual(view, {
      text: `Atari\n${names
        .slice(4)
        .map((name) => name.replace('.TXT', ''))
        .join('')}\n`,
      label: 'Text of README on atari.msa',
      focused: true,
    });
    await page.click('.item .text button');
    assert.equal(await page.$('.item .text'), null);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'View the text of README on atari.msa');
    // Two files of one name, and one of "..", a backslash and a drive's colon.
    const whole = fflate.unzipSync(await downloadBytes(page, '.item details.disk > button', 'atari-files.zip'));
    assert.deepEqual(Object.keys(whole).slice(0, 4), ['README', 'SAME.TXT', 'SAME (2).TXT', '.._A_B.TXT']);
    assert.deepEqual(Buffer.from(whole['SAME (2).TXT']), Buffer.from(binary(6, 2)));
    assert.deepEqual(Buffer.from(whole['.._A_B.TXT']), Buffer.from(binary(7, 3)));
  },
);

test("a disk's files and a text view: axe-clean in both schemes, targets of 24 px, nothing wider than a phone", async (t) => {
  for (const dark of [false, true]) {
    const { browser: schemed, missing: none } = await launchBrowser({ dark });
    if (none) {
      t.skip(none);
      return;
    }
    try {
      const page = await openPage(t, { using: schemed, width: 390, height: 844 });
      await pick(page, [path.join(settings.fixtures, 'hello.msa')]);
      await openAll(page);
      await page.click('.item tbody tr:first-child button:last-child');
      await page.waitForSelector('.item .text pre');
      assert.equal(
        await page.$eval('.item .text pre', (text) => text.textContent.split('\n')[0]),
        'Hello from an Atari ST floppy, converted by varnolt.',
      );
      const width = await page.evaluate(() => [
        document.documentElement.scrollWidth,
        document.documentElement.clientWidth,
      ]);
      assert.ok(width[0] <= width[1], `no sideways scrolling: ${width}`);
      const small = await page.$$eval('.item .disk button', (buttons) =>
        buttons
          .map((button) => button.getBoundingClientRect())
          .filter((box) => box.width < 24 || box.height < 24)
          .map((box) => `${box.width}x${box.height}`),
      );
      assert.deepEqual(small, [], 'touch targets');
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
