// The page's worker: all the work on the files, away from the page's own
// thread so that the page never freezes. One worker per batch, holding its
// ST images until the page ends it, so that their memory goes with it.
// Messages to the worker:
//   {job: 'convert', files: [File]}: lists every file (the images in zip
//     archives, zips inside them too, each entry by its path), then converts
//     the images one by one. It posts, in order:
//       {t: 'item', id, name, kind: 'image' | 'refused' | 'left', line}
//       {t: 'withdrawn', from}: the items from id `from` on are gone (a zip
//         bomb's, refused as a whole in the next item)
//       {t: 'listed', images}
//       {t: 'start', id, summary, total}, {t: 'progress', id, letters, cells}
//       {t: 'done', id, ok, stepped, summary, letters, cells, lines, size, disk}
//       {t: 'end'}
//   {job: 'give', id}: posts {t: 'given', id, blob}, the ST image.
//   {job: 'diskfiles', ask, id, ...}: posts {t: 'diskfiles', ask, ...the
//     answer}, the files of the ST image (web/worker_files.js).
//   {job: 'zip', entries: [[path, id]]}: posts {t: 'zipping', done, total}
//     after each image and {t: 'zipped', blob}, or {t: 'zipfailed', text}.
// Every text about a file is the module's, in the command line's words.
'use strict';
(() => {
  // The module's step results and page messages (web/varnolt_web.cpp).
  const GoingOn = 0, Done = 1;
  const FileTooLarge = 0, EmptyArchive = 1, BadArchive = 2, Unreadable = 3,
    NestedTooDeep = 4, ArchiveTooLarge = 5, NotAnImage = 6;
  // Records per call; the page hears of each call's records.
  const StepRecords = 256;

  let m = null;
  // The converted images by their item's id, until the worker ends.
  const results = new Map();

  function pageMessage(which, name, number) {
    const size = m.lengthBytesUTF8(name) + 1;
    const pointer = m._malloc(size);
    m.stringToUTF8(name, pointer, size);
    const line = m.UTF8ToString(m._varnolt_page_message(which, pointer, number || 0));
    m._free(pointer);
    return line;
  }

  const isZip = (b) => b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && b[2] === 0x03 && b[3] === 0x04;
  const isMsa = (b) => b.length >= 2 && b[0] === 0x0e && b[1] === 0x0f;

  // The entries of a zip archive from its central directory: name, method,
  // sizes and where the data starts. Throws on any entry that does not fit
  // in the archive's bytes.
  function zipEntries(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const u16 = (at) => view.getUint16(at, true);
    const u32 = (at) => view.getUint32(at, true);
    let end = bytes.length - 22;
    while (end >= 0 && u32(end) !== 0x06054b50) {
      end -= 1;
    }
    if (end < 0) {
      throw new Error('no end of central directory');
    }
    const count = u16(end + 10);
    let at = u32(end + 16);
    const entries = [];
    for (let i = 0; i < count; ++i) {
      if (u32(at) !== 0x02014b50) {
        throw new Error('bad central directory');
      }
      const flags = u16(at + 8), method = u16(at + 10);
      const packed = u32(at + 20), size = u32(at + 24);
      const nameLength = u16(at + 28), extraLength = u16(at + 30), commentLength = u16(at + 32);
      const local = u32(at + 42);
      const nameBytes = bytes.subarray(at + 46, at + 46 + nameLength);
      const name = new TextDecoder(flags & 0x800 ? 'utf-8' : 'latin1').decode(nameBytes);
      if (u32(local) !== 0x04034b50) {
        throw new Error('bad local header');
      }
      const start = local + 30 + u16(local + 26) + u16(local + 28);
      if (flags & 1 || (method !== 0 && method !== 8) || start + packed > bytes.length
        || (method === 0 && packed !== size)) {
        throw new Error('entry cannot be unpacked');
      }
      entries.push({ name, method, packed, size, start });
      at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
  }

  // An entry's bytes, never more than its stated size: a deflated stream
  // that says less than it holds is cut off, and refused, as it inflates.
  function unpack(bytes, entry) {
    const data = bytes.subarray(entry.start, entry.start + entry.packed);
    if (entry.method === 0) {
      return data;
    }
    const out = new Uint8Array(entry.size);
    let filled = 0;
    const inflate = new fflate.Inflate((chunk) => {
      if (filled + chunk.length > out.length) {
        throw new Error('entry larger than it says');
      }
      out.set(chunk, filled);
      filled += chunk.length;
    });
    const Slice = 65536;
    for (let at = 0; at < data.length; at += Slice) {
      inflate.push(data.subarray(at, at + Slice), at + Slice >= data.length);
    }
    if (data.length === 0) {
      inflate.push(data, true);
    }
    if (filled !== out.length) {
      throw new Error('entry smaller than it says');
    }
    return out;
  }

  // The listing of one job's files.
  // Images wait in `items`, each with a function that gives its bytes;
  // `said` counts the images and refusals.
  let items, nextId, said;
  function add(kind, name, line, bytes) {
    const id = nextId++;
    postMessage({ t: 'item', id, name, kind, line: line || '' });
    if (kind !== 'left') {
      said += 1;
    }
    if (kind === 'image') {
      items.push({ id, name, bytes });
    }
  }

  // A zip archive's entries in its order, zips in it opened in place, each
  // image unpacked only when its turn comes. Throws TooLarge when the
  // file's budget is spent.
  const TooLarge = new Error('too large');
  function listZip(name, bytes, depth, budget) {
    let entries;
    try {
      entries = zipEntries(bytes);
    } catch {
      add('refused', name, pageMessage(BadArchive, name));
      return;
    }
    const max = m._varnolt_max_file_bytes();
    const before = said;
    for (const entry of entries) {
      if (entry.name.endsWith('/')) {
        continue;
      }
      const path = `${name}/${entry.name}`;
      budget.entries -= 1;
      budget.bytes -= entry.size;
      if (budget.entries < 0 || budget.bytes < 0) {
        throw TooLarge;
      }
      if (entry.size > max) {
        add('refused', path, pageMessage(FileTooLarge, path, entry.size));
        continue;
      }
      if (/\.msa$/i.test(entry.name)) {
        add('image', path, '', () => unpack(bytes, entry));
        continue;
      }
      let data;
      try {
        data = unpack(bytes, entry);
      } catch {
        add('refused', path, pageMessage(Unreadable, path));
        continue;
      }
      if (isZip(data) && depth >= m._varnolt_max_zip_depth()) {
        add('refused', path, pageMessage(NestedTooDeep, path));
      } else if (isZip(data)) {
        listZip(path, data, depth + 1, budget);
      } else if (isMsa(data)) {
        add('image', path, '', () => data);
      } else {
        add('left', path, pageMessage(NotAnImage, path));
      }
    }
    // Nothing but files left out: the zip is refused as well.
    if (said === before) {
      add('refused', name, pageMessage(EmptyArchive, name));
    }
  }

  async function listFile(file) {
    if (file.size > m._varnolt_max_file_bytes()) {
      add('refused', file.name, pageMessage(FileTooLarge, file.name, file.size));
      return;
    }
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      add('refused', file.name, pageMessage(Unreadable, file.name));
      return;
    }
    if (!isZip(bytes)) {
      add('image', file.name, '', () => bytes);
      return;
    }
    const budget = { bytes: m._varnolt_max_unpacked_bytes(), entries: m._varnolt_max_zip_entries() };
    const before = items.length, from = nextId;
    try {
      listZip(file.name, bytes, 1, budget);
    } catch (error) {
      if (error !== TooLarge) {
        throw error;
      }
      // None of a zip bomb's images are converted.
      items.length = before;
      postMessage({ t: 'withdrawn', from });
      add('refused', file.name, pageMessage(ArchiveTooLarge, file.name));
    }
  }

  // What the converted image's FAT12 file system holds, as the module tells
  // (null when this build has no FAT12 reader).
  function diskContents(pointer, size) {
    if (typeof m._varnolt_web_disk_contents !== 'function') {
      return null;
    }
    try {
      return JSON.parse(m.UTF8ToString(m._varnolt_web_disk_contents(pointer, size)));
    } catch {
      return null;
    }
  }

  function convert({ id, name, bytes: unpacked }) {
    let bytes;
    try {
      bytes = unpacked();
    } catch {
      postMessage({ t: 'start', id, summary: '', total: 0 });
      postMessage({ t: 'done', id, ok: false, summary: '', letters: '', cells: '', lines: [pageMessage(Unreadable, name)] });
      return;
    }
    const size = m.lengthBytesUTF8(name) + 1;
    const namePointer = m._malloc(size);
    m.stringToUTF8(name, namePointer, size);
    const input = m._varnolt_input(namePointer, bytes.length);
    m._free(namePointer);
    m.HEAPU8.set(bytes, input);
    const lines = [];
    let letters = '', cells = '';
    const take = () => {
      const more = m.UTF8ToString(m._varnolt_letters());
      const moreCells = m.UTF8ToString(m._varnolt_cells());
      letters += more;
      cells += moreCells;
      lines.push(...m.UTF8ToString(m._varnolt_messages()).split('\n').filter((line) => line !== ''));
      return [more, moreCells];
    };
    let state = m._varnolt_start();
    const summary = m.UTF8ToString(m._varnolt_summary());
    take();
    const geometry = summary.match(/^(\d+) tracks, (\d+) sides/);
    postMessage({ t: 'start', id, summary, total: geometry ? Number(geometry[1]) * Number(geometry[2]) : 0 });
    const stepped = state === GoingOn;
    while (state === GoingOn) {
      state = m._varnolt_step(StepRecords);
      const [more, moreCells] = take();
      if (state === GoingOn) {
        postMessage({ t: 'progress', id, letters: more, cells: moreCells });
      }
    }
    const done = { t: 'done', id, ok: state === Done, stepped, summary, letters, cells, lines, size: 0, disk: null };
    if (state === Done) {
      const output = m._varnolt_output();
      done.size = m._varnolt_output_size();
      results.set(id, m.HEAPU8.slice(output, output + done.size));
      done.disk = diskContents(output, done.size);
    }
    m._varnolt_end();
    postMessage(done);
  }

  async function convertAll(files) {
    m = await createVarnolt();
    items = [];
    nextId = 0;
    said = 0;
    for (const file of files) {
      await listFile(file);
    }
    postMessage({ t: 'listed', images: items.length });
    for (const item of items) {
      convert(item);
      item.bytes = null;
    }
    // The module's memory goes; the images stay.
    m = null;
    postMessage({ t: 'end' });
  }

  // The zip of the batch's ST images, each compressed in turn.
  function zipAll(entries) {
    const chunks = [];
    const zip = new fflate.Zip((error, chunk) => {
      if (error) {
        throw error;
      }
      chunks.push(chunk);
    });
    for (const [i, [path, id]] of entries.entries()) {
      const file = new fflate.ZipDeflate(path, { level: 6 });
      zip.add(file);
      file.push(results.get(id), true);
      postMessage({ t: 'zipping', done: i + 1, total: entries.length });
    }
    zip.end();
    postMessage({ t: 'zipped', blob: new Blob(chunks, { type: 'application/zip' }) });
  }

  self.onmessage = ({ data }) => {
    if (data.job === 'give') {
      postMessage({ t: 'given', id: data.id, blob: new Blob([results.get(data.id)], { type: 'application/octet-stream' }) });
    } else if (data.job === 'diskfiles') {
      postMessage({ t: 'diskfiles', ask: data.ask, ...workerFiles.give(data, results.get(data.id)) });
    } else if (data.job === 'zip') {
      try {
        zipAll(data.entries);
      } catch (error) {
        postMessage({ t: 'zipfailed', text: String(error) });
      }
    } else {
      convertAll(data.files).catch((error) => postMessage({ t: 'failed', text: String(error) }));
    }
  };
})();
