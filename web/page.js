// The page: takes the files picked or dropped and hands each batch to a
// worker (the script in #worker-source, web/worker.js), which converts the
// images; shows each batch, newest first, as compact rows with a progress
// bar, a download, the program's lines, a map of the tracks and what the
// disk's FAT12 file system holds; makes the zip of a batch only when asked.
// Every text about a file comes from the module; nothing leaves the browser.
'use strict';
(() => {
  const picker = document.getElementById('files');
  const status = document.getElementById('status');
  const batches = document.getElementById('batches');
  const clear = document.getElementById('clear');
  const workerUrl = URL.createObjectURL(
    new Blob([document.getElementById('worker-source').textContent], { type: 'text/javascript' }));

  const { element, unseen, humanSize, exactSize, plural, addTracks, addDisk } = pageView;

  // GAME.MSA gives GAME.ST; a name without .msa gets .ST.
  const stPath = (name) => name.replace(/\.msa$/i, '') + '.ST';
  const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
  // The path in the zip of a batch: folders kept, each zip a folder of its
  // name less .zip.
  const zipPath = (name) => stPath(name).replace(/\.zip\//gi, '/');

  // A message without the name its row already shows: the reason, in the
  // program's words.
  function reason(line, name) {
    for (const prefix of [`varnolt: ${name}: `, `${name}: `]) {
      if (line.startsWith(prefix)) {
        return line.slice(prefix.length);
      }
    }
    return line;
  }

  // Blob URLs of the results shown, revoked when they are cleared.
  const urls = new Set();
  function blobUrl(blob) {
    const url = URL.createObjectURL(blob);
    urls.add(url);
    return url;
  }
  function revoke(url) {
    if (urls.delete(url)) {
      URL.revokeObjectURL(url);
    }
  }

  // Saves `holder.blob` as `fileName`. An ST image stays in its batch's
  // worker until it is asked for (a browser keeps only so many bytes of
  // Blobs readable, and bytes held here would make the page's thread
  // collect garbage): the worker then hands it over and it is saved.
  function save(holder, fileName) {
    if (!holder.blob) {
      holder.batch.worker.postMessage({ job: 'give', id: holder.id });
      return;
    }
    holder.url ||= blobUrl(holder.blob);
    const link = element('a');
    link.href = holder.url;
    link.download = fileName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  }

  function saveButton(className, text, holder, fileName) {
    const button = element('button', className, text);
    button.type = 'button';
    button.dataset.file = fileName;
    button.addEventListener('click', () => save(holder, fileName));
    return button;
  }

  // One row: a file's status, name, geometry, size, download and messages.
  function addRow(batch, { id, name, kind, line }) {
    const row = element('li', `item ${kind === 'image' ? 'waiting' : kind === 'left' ? 'left' : 'failed'}`);
    row.dataset.id = id;
    const state = element('span', 'state', kind === 'image' ? 'Waiting' : kind === 'left' ? 'Left out' : 'Refused');
    const title = element('span', 'name', name);
    const facts = element('span', 'facts');
    const messages = element('ul', 'messages');
    row.append(state, title, facts, messages);
    const view = { row, state, facts, messages, name, cells: '', letters: '', sides: 1, tracks: 0 };
    if (line) {
      messages.append(element('li', '', reason(line, name)));
      view.lines = [line];
    }
    batch.rows.set(id, view);
    batch.list.append(row);
    return view;
  }

  function startRow(view, { summary, total }) {
    view.row.className = 'item converting';
    view.state.textContent = 'Converting';
    const geometry = summary.match(/^(\d+) tracks, (\d+) sides, (\d+) sectors per track/);
    if (geometry) {
      view.tracks = Number(geometry[1]);
      view.sides = Number(geometry[2]) || 1;
      view.facts.append(element('span', 'geometry', `${geometry[1]} tracks, ${geometry[2]} sides, ${geometry[3]} sectors`));
    }
    view.progress = element('progress');
    view.progress.max = Math.max(total, 1);
    view.progress.value = 0;
    view.progress.setAttribute('aria-label', `Progress of ${view.name}`);
    view.row.insertBefore(view.progress, view.messages);
  }

  function progressRow(view, { letters, cells }) {
    view.letters += letters;
    view.cells += cells;
    view.progress.value = view.cells.length;
  }

  function finishRow(batch, view, done) {
    view.progress?.remove();
    view.letters = done.letters;
    view.cells = done.cells;
    view.lines = done.lines;
    // The record that failed, when one did.
    if (!done.ok && done.stepped && view.cells.length < view.tracks * view.sides) {
      view.cells += 'f';
    }
    const warned = done.ok && done.lines.length > 0;
    view.row.className = `item ${done.ok ? (warned ? 'warned' : 'converted') : 'failed'}`;
    view.state.textContent = done.ok ? (warned ? 'Warning' : 'Converted') : 'Refused';
    for (const line of done.lines) {
      view.messages.append(element('li', '', reason(line, view.name)));
    }
    if (done.ok) {
      view.stPath = stPath(view.name);
      view.batch = batch;
      view.id = done.id;
      const size = element('span', 'size', humanSize(done.size));
      size.append(' ', element('small', '', `(${exactSize(done.size)})`));
      view.facts.append(size);
      const button = saveButton('download', 'Download', view, baseName(view.stPath));
      button.append(unseen(` ${view.stPath}`));
      view.row.insertBefore(button, view.messages);
      batch.converted.push(view);
      if (warned) {
        batch.warned += 1;
      }
    } else {
      batch.refused += 1;
    }
    if (done.summary || done.letters || done.lines.length) {
      addTracks(view, done.summary, done.lines);
    }
    if (done.ok) {
      addDisk(view.row, view.name, done.disk);
    }
  }

  // The batch's main action at its top: the one image, or the zip of all,
  // made when asked.
  function addMainAction(batch) {
    const images = batch.converted;
    if (images.length === 1) {
      const name = baseName(images[0].stPath);
      batch.action.append(saveButton('button', `Download ${name}`, images[0], name));
    } else if (images.length > 1) {
      const button = element('button', 'button', `Download all ${images.length} as a zip`);
      button.type = 'button';
      button.addEventListener('click', () => makeZip(batch, button));
      batch.action.append(button);
    }
  }

  function zipEntries(images) {
    const entries = [];
    const taken = new Set();
    for (const view of images) {
      const path = zipPath(view.name);
      let entry = path;
      for (let n = 2; taken.has(entry); ++n) {
        entry = path.replace(/\.ST$/, ` (${n}).ST`);
      }
      taken.add(entry);
      entries.push([entry, view.id]);
    }
    return entries;
  }

  // The zip of a batch, made by its worker.
  function makeZip(batch, button) {
    button.disabled = true;
    const note = element('span', 'note', 'Making the zip…');
    batch.action.append(note);
    batch.onZip = (data) => {
      if (data.t === 'zipping') {
        note.textContent = `Making the zip: ${data.done} of ${data.total}`;
        return;
      }
      note.remove();
      button.disabled = false;
      if (data.t !== 'zipped') {
        batch.action.append(element('span', 'note', data.text));
        return;
      }
      // A zip made again replaces the last.
      if (batch.zip) {
        revoke(batch.zip.url);
      }
      batch.zip = { blob: data.blob };
      const again = saveButton('download zip', 'st-images.zip', batch.zip, 'st-images.zip');
      again.append(' ', element('small', '', `${humanSize(data.blob.size)} (${exactSize(data.blob.size)})`));
      batch.action.querySelector('.zip')?.remove();
      batch.action.append(again);
      save(batch.zip, 'st-images.zip');
    };
    batch.worker.postMessage({ job: 'zip', entries: zipEntries(batch.converted) });
  }

  let batchCount = 0;
  const shown = new Set();
  function addBatch(fileCount) {
    batchCount += 1;
    const section = element('section', 'batch');
    const heading = element('h2', '', `Batch ${batchCount}: ${plural(fileCount, 'file')}`);
    heading.id = `batch-${batchCount}`;
    section.setAttribute('aria-labelledby', heading.id);
    const head = element('div', 'head');
    const count = element('p', 'count', 'Waiting');
    const action = element('div', 'action');
    head.append(heading, count, action);
    const list = element('ul', 'items');
    section.append(head, list);
    batches.prepend(section);
    clear.hidden = false;
    document.body.classList.add('results');
    const batch = { section, count, action, list, rows: new Map(), images: 0, finished: 0, converted: [], warned: 0, refused: 0, left: 0 };
    shown.add(batch);
    return batch;
  }

  function summarise(batch) {
    const parts = [`${batch.converted.length} converted`];
    if (batch.warned) {
      parts.push(plural(batch.warned, 'warning'));
    }
    if (batch.refused) {
      parts.push(`${batch.refused} refused`);
    }
    if (batch.left) {
      parts.push(`${batch.left} left out`);
    }
    return `${parts.join(', ')}.`;
  }

  // Runs one batch in a worker of its own; resolves when it is done or
  // cleared.
  // At most this long and this many of the worker's messages a slice: each
  // may add a row, and a frame lays out what its slice added.
  const SliceMilliseconds = 4, SliceNews = 2;
  let current = null;
  // The next slice after the next frame is drawn, so that a frame never has
  // more than one slice to lay out; in a hidden page, frames wait, work not.
  const later = (work) => {
    if (document.visibilityState === 'visible') {
      requestAnimationFrame(() => setTimeout(work, 0));
    } else {
      setTimeout(work, 0);
    }
  };
  function run(batch, files) {
    return new Promise((resolve) => {
      // The worker stays, holding the batch's images, until it is cleared.
      const worker = new Worker(workerUrl);
      batch.worker = worker;
      const finish = () => {
        current = null;
        resolve();
      };
      current = { finish };
      status.textContent = `Converting ${plural(files.length, 'file')}.`;
      batch.section.setAttribute('aria-busy', 'true');
      const handle = (data) => {
        const view = batch.rows.get(data.id);
        switch (data.t) {
          case 'item':
            addRow(batch, data);
            if (data.kind === 'refused') {
              batch.refused += 1;
            } else if (data.kind === 'left') {
              batch.left += 1;
            } else {
              batch.images += 1;
            }
            break;
          case 'withdrawn':
            for (const [id, dropped] of batch.rows) {
              if (id >= data.from) {
                dropped.row.remove();
                batch.rows.delete(id);
                batch.images -= dropped.row.classList.contains('waiting') ? 1 : 0;
                batch.refused -= dropped.row.classList.contains('failed') ? 1 : 0;
                batch.left -= dropped.row.classList.contains('left') ? 1 : 0;
              }
            }
            break;
          case 'listed':
            batch.count.textContent = `0 of ${batch.images}`;
            break;
          case 'start':
            startRow(view, data);
            break;
          case 'progress':
            progressRow(view, data);
            break;
          case 'done':
            finishRow(batch, view, data);
            batch.finished += 1;
            batch.count.textContent = `${batch.finished} of ${batch.images}`;
            break;
          case 'given':
            view.blob = data.blob;
            save(view, baseName(view.stPath));
            break;
          case 'zipping':
          case 'zipped':
          case 'zipfailed':
            batch.onZip(data);
            break;
          default:
            if (data.t === 'failed') {
              batch.count.textContent = data.text;
            } else {
              batch.count.textContent = `${plural(batch.images, 'image')}: ${summarise(batch)}`;
            }
            batch.section.removeAttribute('aria-busy');
            addMainAction(batch);
            status.textContent = summarise(batch);
            finish();
        }
      };
      // The worker's news is drawn a slice at a time, so that a flood of
      // it never holds up the page.
      const news = [];
      let pumping = false;
      const pump = () => {
        const start = performance.now();
        for (let taken = 0; taken < SliceNews && news.length > 0 && !batch.gone
          && performance.now() - start < SliceMilliseconds; ++taken) {
          handle(news.shift());
        }
        pumping = news.length > 0 && !batch.gone;
        if (pumping) {
          later(pump);
        }
      };
      worker.onmessage = ({ data }) => {
        news.push(data);
        if (!pumping) {
          pumping = true;
          later(pump);
        }
      };
      worker.onerror = (event) => {
        event.preventDefault();
        batch.count.textContent = event.message || 'The converter stopped.';
        batch.section.removeAttribute('aria-busy');
        worker.terminate();
        finish();
      };
      worker.postMessage({ job: 'convert', files });
    });
  }

  // Batches run one after the other; clearing drops those waiting.
  let queue = Promise.resolve();
  let generation = 0;
  function take(files) {
    const batch = [...files];
    if (batch.length === 0) {
      return;
    }
    const shown = addBatch(batch.length);
    const mine = generation;
    queue = queue.then(() => (mine === generation ? run(shown, batch) : undefined));
  }

  clear.addEventListener('click', () => {
    generation += 1;
    current?.finish();
    // Each batch's worker goes, and its memory with it.
    for (const batch of shown) {
      batch.gone = true;
      batch.worker?.terminate();
    }
    shown.clear();
    for (const section of batches.querySelectorAll('.batch')) {
      section.remove();
    }
    for (const url of [...urls]) {
      revoke(url);
    }
    clear.hidden = true;
    document.body.classList.remove('results');
    status.textContent = 'Results cleared.';
    picker.focus();
  });

  picker.addEventListener('change', () => {
    take(picker.files);
    picker.value = '';
  });
  // Files dropped anywhere on the page; the overlay covers the window.
  let depth = 0;
  const dragsFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    depth += 1;
    if (dragsFiles(event)) {
      document.body.classList.add('dragging');
    }
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) {
      event.dataTransfer.dropEffect = 'copy';
    }
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) {
      document.body.classList.remove('dragging');
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove('dragging');
    if (event.dataTransfer) {
      take(event.dataTransfer.files);
    }
  });
  // For the tests: the page's work on the files taken so far.
  window.varnoltIdle = () => queue;
})();
