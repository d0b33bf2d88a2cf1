// The page's worker, one for the page's life: the module compiled once, all
// the work on the files away from the page's own thread. For each batch it
// keeps where each image's bytes are (the File picked, or an entry of a zip
// read by slices from its File), never the ST images: an image is made
// again when it is asked for (a download, the zip of the batch).
// Messages to the worker, each with the page's number of its batch:
//   {job: 'files', batch, files: [[File, name]]}: more of the batch's files,
//     each with its name (a path, for a file of a folder dropped); a File
//     null for one that cannot be read.
//   {job: 'convert', batch}: lists every file of the batch (the images in
//     zip archives, zips inside them too, each entry by its path), then
//     converts the images one by one. It posts {t: 'news', batch, news},
//     lists of, in order:
//       {t: 'item', id, name, kind: 'image' | 'archive' | 'other',
//        refused, left, line}: every image, refusal and file left out; a
//        zip archive's items only once all of it is listed
//       {t: 'listed', images}
//       {t: 'start', id, tracks, sides, sectors, total}, {t: 'progress', id, letters,
//        cells}: an image converted in more than one step, as it goes
//       {t: 'done', id, ok, stepped, summary, tracks, sides, sectors,
//        letters, cells, lines, size, disk, empty}: `empty` for a file
//        of no bytes
//       {t: 'end'}, or {t: 'failed', text}
//   {job: 'give', batch, id, ask}: answers {blob}, the ST image (null when
//     its bytes cannot be read again).
//   {job: 'diskfiles', batch, id, ask, ...}: answers the files of the ST
//     image (web/worker_files.js).
//   {job: 'zip', batch, entries: [[path, id]]}: posts {t: 'zipping', batch,
//     done, total} after each image and {t: 'zipped', batch, blob}, or
//     {t: 'zipfailed', batch, text}.
//   {job: 'forget', batch}
// Every text about a file is the module's, in the command line's words.
'use strict';
(() => {
  // The page hears of the news at most this often.
  const NewsMilliseconds = 25;

  const { ready, pageMessage, run, limits } = workerModule;
  let message;
  ready.then((codes) => ({ message } = codes));
  const { read, isZip, isMsa, zipEntries, unpack, TooLarge } = zipRead;
  const bytesOf = (source) => (source.entry ? unpack(source) : read(source.blob, 0, source.blob.size));

  // The news for the page, posted together now and then.
  let news = [],
    posted = 0,
    newsBatch = 0;
  function tell(item, now = false) {
    news.push(item);
    if (now || performance.now() - posted >= NewsMilliseconds) {
      postMessage({ t: 'news', batch: newsBatch, news });
      news = [];
      posted = performance.now();
    }
  }

  // The listing of one batch's files: each image's source by its item's
  // id. A picked file's items wait in `found` until all of it is listed.
  const batches = new Map();
  let sources, found, nextId;
  function add(kind, name, line, source, left = false) {
    const id = nextId++;
    found.push({ t: 'item', id, name, kind, refused: Boolean(line) && !left, left, line: line || '' });
    sources.set(id, source ? { name, ...source } : null);
  }

  // A zip archive's entries in its order, zips in it opened in place. Its
  // directory is counted against the file's budget before anything in it
  // is listed: TooLarge when the budget is spent.
  function listZip(name, blob, depth, budget) {
    let entries;
    try {
      entries = zipEntries(blob);
    } catch (error) {
      if (error === TooLarge) {
        throw error;
      }
      add('archive', name, pageMessage(message.BadArchive, name));
      return;
    }
    const files = entries.filter((entry) => !entry.name.endsWith('/'));
    budget.entries -= files.length;
    budget.bytes -= files.reduce((sum, entry) => sum + entry.size, 0);
    if (budget.entries < 0 || budget.bytes < 0) {
      throw TooLarge;
    }
    const max = limits.maxFileBytes;
    const before = found.length;
    for (const entry of files) {
      const path = `${name}/${entry.name}`;
      const isImage = /\.msa$/i.test(entry.name);
      if (entry.flags & 1) {
        add(isImage ? 'image' : 'other', path, pageMessage(message.Encrypted, path));
        continue;
      }
      if (entry.size > max) {
        add(isImage ? 'image' : 'other', path, pageMessage(message.FileTooLarge, path, entry.size));
        continue;
      }
      if (isImage) {
        add('image', path, '', { blob, entry });
        continue;
      }
      let data;
      try {
        data = unpack({ blob, entry });
      } catch {
        add('other', path, pageMessage(message.Unreadable, path));
        continue;
      }
      if (isZip(data) && depth >= limits.maxZipDepth) {
        add('archive', path, pageMessage(message.NestedTooDeep, path));
      } else if (isZip(data)) {
        listZip(path, new Blob([data]), depth + 1, budget);
      } else if (isMsa(data)) {
        add('image', path, '', { blob, entry });
      } else {
        add('other', path, pageMessage(message.NotAnImage, path), null, true);
      }
    }
    // Nothing but files left out: the zip is refused as well.
    if (found.slice(before).every((item) => item.left)) {
      add('archive', name, pageMessage(message.EmptyArchive, name));
    }
  }

  function listFile([file, name], head) {
    const fileId = nextId;
    found = [];
    try {
      if (!head) {
        add('other', name, pageMessage(message.Unreadable, name));
        return;
      }
      if (!isZip(head)) {
        if (file.size > limits.maxFileBytes) {
          add('image', name, pageMessage(message.FileTooLarge, name, file.size));
        } else {
          add('image', name, '', { blob: file, entry: null });
        }
        return;
      }
      const limit = limits.maxUnpackedBytes;
      if (file.size > limit) {
        add('archive', name, pageMessage(message.ZipTooLarge, name, file.size));
        return;
      }
      try {
        listZip(name, file, 1, { bytes: limit, entries: limits.maxZipEntries });
      } catch (error) {
        if (error !== TooLarge) {
          add('archive', name, pageMessage(message.Unreadable, name));
          return;
        }
        // A zip bomb is refused as a whole, none of its items shown.
        for (let id = fileId; id < nextId; ++id) {
          sources.delete(id);
        }
        found = [];
        add('archive', name, pageMessage(message.ArchiveTooLarge, name));
      }
    } finally {
      for (const item of found) {
        tell(item);
      }
    }
  }

  // Converts an item's image from `bytes` (read from its source when
  // undefined; null when its source cannot be read).
  function convert(id, source, bytes) {
    try {
      bytes ??= bytesOf(source);
      if (bytes === null) {
        throw new Error('unreadable');
      }
    } catch {
      tell({
        t: 'done',
        id,
        ok: false,
        summary: '',
        letters: '',
        cells: '',
        lines: [pageMessage(message.Unreadable, source.name)],
      });
      return;
    }
    let started = false;
    const done = run(source.name, bytes, { disk: true }, (result, letters, cells) => {
      if (!started) {
        started = true;
        tell({
          t: 'start',
          id,
          tracks: result.tracks,
          sides: result.sides,
          sectors: result.sectors,
          total: result.tracks * result.sides,
        });
        [letters, cells] = [result.letters, result.cells];
      }
      tell({ t: 'progress', id, letters, cells });
    });
    tell({ t: 'done', id, ...done, empty: bytes.length === 0 });
  }

  // The ST image of an item, made again from its source; null when its
  // bytes cannot be read again.
  function image(batch, id) {
    const source = batches.get(batch)?.get(id);
    let bytes;
    try {
      bytes = bytesOf(source);
    } catch {
      return null;
    }
    return run(source.name, bytes, { image: true }).image;
  }

  // A picked file's first bytes, or null when it cannot be read.
  const headOf = (file) =>
    file
      ? file
          .slice(0, 4)
          .arrayBuffer()
          .then(
            (b) => new Uint8Array(b),
            () => null,
          )
      : null;
  // Now and then, a task's end: the page's other jobs (a download) run.
  let worked = 0;
  const breathe = () => new Promise((resolve) => setTimeout(resolve, 0));

  async function convertAll(batch) {
    sources = batches.get(batch);
    // The files' first bytes all asked for at once: each read is a trip.
    const heads = await Promise.all(sources.files.map(([file]) => headOf(file)));
    newsBatch = batch;
    posted = performance.now();
    nextId = 0;
    sources.files.forEach((file, i) => listFile(file, heads[i]));
    sources.files = null;
    const images = [...sources].filter(([, source]) => source);
    tell({ t: 'listed', images: images.length }, true);
    // Picked files read a few ahead, while the one before converts.
    const Ahead = 4;
    const reading = new Map();
    worked = performance.now();
    for (let i = 0; i < images.length; ++i) {
      for (let k = i; k < Math.min(images.length, i + Ahead); ++k) {
        const source = images[k][1];
        if (!source.entry && !reading.has(k)) {
          reading.set(
            k,
            source.blob.arrayBuffer().then(
              (b) => new Uint8Array(b),
              () => null,
            ),
          );
        }
      }
      const bytes = reading.has(i) ? await reading.get(i) : undefined;
      reading.delete(i);
      if (batches.get(batch) !== sources) {
        return;
      }
      convert(images[i][0], images[i][1], bytes);
      if (performance.now() - worked > 50) {
        await breathe();
        worked = performance.now();
      }
    }
    tell({ t: 'end' }, true);
  }

  // The zip of the batch's ST images, each made and compressed in turn, its
  // bytes gathered in Blobs as they come, never in one buffer.
  function zipAll(batch, entries) {
    const parts = [];
    let chunks = [],
      held = 0;
    const zip = new fflate.Zip((error, chunk) => {
      if (error) {
        throw error;
      }
      chunks.push(chunk);
      held += chunk.length;
      if (held >= 8 * 1024 * 1024) {
        parts.push(new Blob(chunks));
        chunks = [];
        held = 0;
      }
    });
    for (const [i, [path, id]] of entries.entries()) {
      const bytes = image(batch, id);
      if (!bytes) {
        throw new Error(`${path}: cannot be read again`);
      }
      const file = new fflate.ZipDeflate(path, { level: 6 });
      zip.add(file);
      file.push(bytes, true);
      postMessage({ t: 'zipping', batch, done: i + 1, total: entries.length });
    }
    zip.end();
    parts.push(new Blob(chunks));
    postMessage({ t: 'zipped', batch, blob: new Blob(parts, { type: 'application/zip' }) });
  }

  const jobs = {
    files({ batch, files }) {
      if (!batches.has(batch)) {
        batches.set(batch, Object.assign(new Map(), { files: [] }));
      }
      batches.get(batch).files.push(...files);
    },
    convert({ batch }) {
      return convertAll(batch).catch((error) => tell({ t: 'failed', text: String(error) }, true));
    },
    give({ batch, id }) {
      const bytes = image(batch, id);
      return { blob: bytes && new Blob([bytes], { type: 'application/octet-stream' }) };
    },
    zip({ batch, entries }) {
      try {
        zipAll(batch, entries);
      } catch (error) {
        postMessage({ t: 'zipfailed', batch, text: String(error.message || error) });
      }
    },
    diskfiles(data) {
      return workerFiles.give(data, image(data.batch, data.id));
    },
    forget({ batch }) {
      batches.delete(batch);
    },
  };
  // The jobs once the module is ready: the batches' conversions one after
  // the other, the others as they come, between two images of a batch. A
  // job asked with a number `ask` is answered with {t: 'answer', ask,
  // ...what it gives}.
  let conversions = ready;
  self.onmessage = ({ data }) => {
    if (data.job === 'convert') {
      conversions = conversions.then(() => jobs.convert(data));
      return;
    }
    ready.then(() => {
      let answer;
      try {
        answer = jobs[data.job](data);
      } catch (error) {
        answer = { error: String(error.message || error) };
      }
      if (data.ask) {
        postMessage({ t: 'answer', ask: data.ask, ...answer });
      }
    });
  };
})();
