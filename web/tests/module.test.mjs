// The converter's C interface under node: the module the page inlines,
// loaded as it is built, converts the corpus byte for byte and tells of the
// fixtures in the command line's words.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { before, test } from 'node:test';

import { consoleLines, corpus, fixturePath, fixtures, native, settings, sha1 } from './common.mjs';

let m;
before(async () => {
  const createVarnolt = createRequire(import.meta.url)(settings.module);
  m = await createVarnolt();
});

function withString(text, use) {
  const size = m.lengthBytesUTF8(text) + 1;
  const pointer = m._malloc(size);
  m.stringToUTF8(text, pointer, size);
  try {
    return use(pointer);
  } finally {
    m._free(pointer);
  }
}

// Converts `bytes` the way the page does, `records` at a time.
function convert(name, bytes, records = 16) {
  const input = withString(name, (pointer) => m._varnolt_web_input(pointer, bytes.length));
  assert.notEqual(input, 0);
  m.HEAPU8.set(bytes, input);
  const result = { summary: '', letters: '', cells: '', messages: [], image: null, calls: 0 };
  const take = () => {
    result.summary += m.UTF8ToString(m._varnolt_web_summary());
    result.letters += m.UTF8ToString(m._varnolt_web_letters());
    result.cells += m.UTF8ToString(m._varnolt_web_cells());
    result.messages.push(
      ...m
        .UTF8ToString(m._varnolt_web_messages())
        .split('\n')
        .filter((line) => line !== ''),
    );
  };
  let state = m._varnolt_web_start();
  take();
  while (state === 0) {
    state = m._varnolt_web_step(records);
    result.calls += 1;
    take();
  }
  assert.ok(state === 1 || state === 2, `state ${state}`);
  if (state === 1) {
    const output = m._varnolt_web_output();
    result.image = m.HEAPU8.slice(output, output + m._varnolt_web_output_size());
  }
  m._varnolt_web_end();
  return result;
}

test('the corpus converts byte for byte, one letter per record', (t) => {
  const { images, missing } = corpus();
  if (missing) {
    t.skip(missing);
    return;
  }
  for (const image of images) {
    const bytes = readFileSync(image.file);
    const result = convert(image.name, bytes);
    assert.equal(result.image.length, image.size, image.name);
    assert.equal(sha1(result.image), image.sha1, image.name);
    assert.deepEqual(result.messages, [], image.name);
    assert.match(result.summary, /^\d+ tracks, [12] sides, \d+ sectors per track: \d+ bytes\.$/);
    assert.match(result.letters, /^[uc]+$/);
    const [tracks, sides] = result.summary.match(/\d+/g).map(Number);
    assert.equal(result.letters.length, tracks * sides, image.name);
  }
});

test('the steps stop where asked and go on where they stopped', (t) => {
  const { images, missing } = corpus();
  if (missing) {
    t.skip(missing);
    return;
  }
  const image = images[0];
  const bytes = readFileSync(image.file);
  const one = convert(image.name, bytes, 1);
  assert.equal(one.calls, one.letters.length);
  assert.equal(sha1(one.image), image.sha1);
});

test('refusals, failures and warnings in the command line words', () => {
  for (const fixture of fixtures) {
    const result = convert(fixture.file, readFileSync(fixturePath(fixture)));
    assert.deepEqual(consoleLines(result), fixture.lines, fixture.file);
    assert.equal(result.image !== null, fixture.converts, fixture.file);
    if (fixture.converts) {
      assert.equal(result.image.length, fixture.size, fixture.file);
    }
    const program = native(fixture);
    if (program) {
      assert.deepEqual([...consoleLines(result)].sort(), program.lines, `${fixture.file}: as the program says`);
      if (fixture.converts) {
        assert.deepEqual(Buffer.from(result.image), program.image, `${fixture.file}: as the program writes`);
      }
    }
  }
});

test('the cells of the map of tracks: a letter per record, short tracks marked', () => {
  for (const [file, cells] of [
    ['mixed-raw-and-packed.msa', 'cucu'],
    ['packed-short.msa', 'sc'],
    ['packed-longer-than-the-track.msa', 'sc'],
    ['cut-inside-the-last-record.msa', 'ccc'],
    ['empty.msa', ''],
  ]) {
    const fixture = fixtures.find((f) => f.file === file);
    assert.equal(convert(file, readFileSync(fixturePath(fixture))).cells, cells, file);
  }
});

test("the page's messages about zips, in the command line's form", () => {
  const say = (which, name) =>
    withString(name, (pointer) => m.UTF8ToString(m._varnolt_web_page_message(which, pointer, 0)));
  assert.equal(m._varnolt_web_max_zip_depth(), 4);
  assert.equal(m._varnolt_web_max_unpacked_bytes(), 2 ** 31);
  assert.equal(m._varnolt_web_max_zip_entries(), 10000);
  assert.deepEqual(
    [4, 5, 6].map((which) => say(which, 'a.zip/b')),
    [
      'varnolt: a.zip/b: is a zip archive inside 4 others, more than this page opens',
      'varnolt: a.zip/b: is a zip archive that unpacks to more than 2 GiB or 10000 files, more than this page takes',
      'varnolt: a.zip/b: is not an MSA image or a zip archive; left out',
    ],
  );
});

test('a file above the limit gets no room, and the page says so', () => {
  const limit = m._varnolt_web_max_file_bytes();
  assert.equal(limit, 64 * 1024 * 1024);
  assert.equal(
    withString('big.msa', (pointer) => m._varnolt_web_input(pointer, limit + 1)),
    0,
  );
  const line = withString('big.msa', (pointer) => m.UTF8ToString(m._varnolt_web_page_message(0, pointer, limit + 1)));
  assert.equal(line, 'varnolt: big.msa: is larger than the 64 MiB this page takes');
});

test('packed records that would make an image above the limit are refused', () => {
  // 2 sides x 4,000 tracks of 18 sectors, each track a record of one
  // 4-byte run of 9,216 bytes: 48 KB of records would make 70 MiB of tracks.
  const records = 2 * 4000;
  const bytes = new Uint8Array(10 + records * 6);
  bytes.set([0x0e, 0x0f, 0, 18, 0, 1, 0, 0, (3999 >> 8) & 0xff, 3999 & 0xff]);
  for (let i = 0; i < records; ++i) {
    bytes.set([0, 4, 0xe5, 0, 0x24, 0x00], 10 + i * 6);
  }
  const result = convert('runs.msa', bytes, 256);
  assert.ok(result.image === null, 'no image');
  const limit = 64 * 1024 * 1024;
  // The record that goes past the limit is converted, and then refused.
  assert.equal(result.letters.length, Math.floor(limit / 9216) + 1);
  assert.deepEqual(result.messages, ['varnolt: runs.msa: converts to more than 64 MiB, more than this page holds']);
});

test("the header's numbers handed over as numbers, the shared codes by name", () => {
  const codes = JSON.parse(m.UTF8ToString(m._varnolt_web_codes()));
  assert.deepEqual(codes.step, { GoingOn: 0, Done: 1, Failed: 2 });
  assert.equal(codes.message.Encrypted, 7);
  assert.equal(new Set(Object.values(codes.message)).size, Object.keys(codes.message).length, 'one number each');
  for (const [file, numbers] of [
    ['mixed-raw-and-packed.msa', [2, 2, 2]],
    ['sides-field-2.msa', [1, 3, 9]],
    ['first-track-above-last.msa', [0, 2, 9]],
    ['51-sectors.msa', [1, 1, 51]],
  ]) {
    const bytes = readFileSync(fixturePath(fixtures.find((f) => f.file === file)));
    const input = withString(file, (pointer) => m._varnolt_web_input(pointer, bytes.length));
    m.HEAPU8.set(bytes, input);
    m._varnolt_web_start();
    assert.deepEqual([m._varnolt_web_tracks(), m._varnolt_web_sides(), m._varnolt_web_sectors()], numbers, file);
    m._varnolt_web_end();
  }
  const say = (which, name, number) =>
    withString(name, (pointer) => m.UTF8ToString(m._varnolt_web_page_message(which, pointer, number)));
  assert.equal(say(codes.message.Encrypted, 'a.zip/SECRET.MSA', 0), 'varnolt: a.zip/SECRET.MSA: is encrypted');
  assert.equal(
    say(codes.message.ZipTooLarge, 'big.zip', 2.5 * 2 ** 30),
    'varnolt: big.zip: is a zip archive of 2.5 GiB, more than the 2 GiB this page takes',
  );
});
