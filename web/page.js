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

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) {
      made.className = className;
    }
    if (text !== undefined) {
      made.textContent = text;
    }
    return made;
  }

  // Text for assistive technology only.
  function unseen(text) {
    return element('span', 'unseen', text);
  }

  // 737280 gives "720 KiB" and "737,280 bytes".
  function humanSize(bytes) {
    const units = ['bytes', 'KiB', 'MiB', 'GiB'];
    let size = bytes, unit = 0;
    while (size >= 1024 && unit < units.length - 1) {
      size /= 1024;
      unit += 1;
    }
    return unit === 0 ? `${bytes} bytes` : `${Number(size.toFixed(size < 10 ? 2 : 1))} ${units[unit]}`;
  }
  const exactSize = (bytes) => `${bytes.toLocaleString('en-US')} bytes`;

  const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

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

  // Saves `holder.bytes` (an ArrayBuffer or a Blob) as `fileName`. The ST
  // images stay ArrayBuffers until asked for: a browser keeps only so many
  // bytes of Blobs readable.
  function save(holder, fileName) {
    if (!holder.url) {
      const blob = holder.bytes instanceof Blob ? holder.bytes : new Blob([holder.bytes], { type: 'application/octet-stream' });
      holder.url = blobUrl(blob);
    }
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

  // The map of tracks: one cell per record, a column of sides per track.
  const cellKinds = { u: 'raw', c: 'packed', s: 'short', f: 'failed' };
  function mapLabel(view) {
    const counts = { raw: 0, packed: 0, short: 0, failed: 0 };
    for (const cell of view.cells) {
      counts[cellKinds[cell]] += 1;
    }
    const parts = Object.entries(counts).filter(([, count]) => count > 0).map(([kind, count]) => `${count} ${kind}`);
    return `Map of ${plural(view.tracks, 'track')}, ${plural(view.sides, 'side')}: ${parts.join(', ') || 'no record'}`;
  }
  const TracksPerSlice = 400;
  function drawMap(view) {
    const { map, sides, cells } = view;
    map.setAttribute('aria-label', mapLabel(view));
    const tracks = Math.ceil(cells.length / sides);
    // Tracks drawn in slices, so that a disk of thousands of tracks never
    // holds the page up.
    const from = (first) => {
      const until = Math.min(tracks, first + TracksPerSlice);
      let html = '';
      for (let track = first; track < until; ++track) {
        html += '<span>';
        for (let side = 0; side < sides; ++side) {
          html += `<i class="${cellKinds[cells[track * sides + side]] || 'none'}"></i>`;
        }
        html += '</span>';
      }
      map.insertAdjacentHTML('beforeend', html);
      if (until < tracks) {
        setTimeout(() => from(until), 0);
      }
    };
    from(0);
  }

  function addLegend(parent) {
    const legend = element('ul', 'legend');
    legend.setAttribute('aria-hidden', 'true');
    for (const kind of ['packed', 'raw', 'short', 'failed']) {
      const item = element('li', '', kind);
      item.prepend(element('i', kind));
      legend.append(item);
    }
    parent.append(legend);
  }

  // The listing of a FAT12 disk, or its plain absence.
  function addDisk(row, name, disk) {
    if (!disk) {
      row.append(element('p', 'disk', 'Disk contents unavailable'));
      return;
    }
    if (!disk.fat) {
      row.append(element('p', 'disk', disk.reason.charAt(0).toUpperCase() + disk.reason.slice(1)));
      return;
    }
    const files = disk.files.filter((file) => !file.folder).length;
    const folders = disk.files.length - files;
    const details = element('details', 'disk');
    // The first names of its top folder tell one disk from another.
    const top = disk.files.filter((file) => !file.path.includes('/')).map((file) => file.path + (file.folder ? '/' : ''));
    const preview = top.length > 0 ? ` (${top.slice(0, 3).join(', ')}${top.length > 3 ? ', …' : ''})` : '';
    const summary = element('summary', '', `${disk.label ? `Disk ${disk.label}` : 'Disk with no label'}: `
      + `${plural(files, 'file')}${folders ? `, ${plural(folders, 'folder')}` : ''}${preview}`);
    summary.append(unseen(` on ${name}`));
    details.append(summary);
    // The listing drawn when first opened.
    const fill = () => {
      details.removeEventListener('toggle', fill);
      if (disk.files.length > 0) {
        const table = element('table');
        table.innerHTML = '<thead><tr><th scope="col">Name</th><th scope="col">Size</th><th scope="col">Date</th></tr></thead>';
        const body = element('tbody');
        for (const file of disk.files) {
          const line = element('tr', file.folder ? 'folder' : '');
          line.append(element('td', '', file.folder ? `${file.path}/` : file.path),
            element('td', '', file.folder ? 'folder' : humanSize(file.size)), element('td', '', file.date));
          if (!file.folder) {
            line.children[1].title = exactSize(file.size);
          }
          body.append(line);
        }
        table.append(body);
        details.append(table);
      }
      if (disk.warnings?.length) {
        const list = element('ul', 'messages');
        for (const warning of disk.warnings) {
          list.append(element('li', '', warning));
        }
        details.append(list);
      }
    };
    details.addEventListener('toggle', fill);
    row.append(details);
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

  // The program's lines and the map, behind a disclosure.
  // The program's lines and the map, behind a disclosure, drawn when it is
  // first opened: a batch of hundreds stays light to lay out.
  function addTracks(view, summary, lines) {
    const details = element('details', 'tracks');
    const heading = element('summary', '', 'Tracks and program output');
    heading.append(unseen(` of ${view.name}`));
    details.append(heading);
    const fill = () => {
      details.removeEventListener('toggle', fill);
      if (view.cells) {
        view.map = element('div', 'map');
        view.map.setAttribute('role', 'img');
        details.append(view.map);
        addLegend(details);
        drawMap(view);
      }
      const output = element('pre');
      if (summary) {
        output.append(`${summary}\n`);
      }
      const letters = element('span', 'letters', view.letters);
      letters.setAttribute('aria-hidden', 'true');
      output.append(letters, view.letters ? '\n' : '', lines.join('\n'));
      details.append(output);
    };
    details.addEventListener('toggle', fill);
    view.row.append(details);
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
      view.bytes = done.bytes;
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
      entries.push([entry, view.bytes]);
    }
    return entries;
  }

  const zipWorkers = new Set();
  const PartBytes = 4 * 1024 * 1024;
  function makeZip(batch, button) {
    button.disabled = true;
    const note = element('span', 'note', 'Making the zip…');
    batch.action.append(note);
    const worker = new Worker(workerUrl);
    const entries = zipEntries(batch.converted);
    const next = { entry: 0, at: 0 };
    zipWorkers.add(worker);
    worker.onmessage = ({ data }) => {
      if (data.t === 'next') {
        // A part of an image at a time, copied, so that the page's thread
        // never copies much at once.
        const [path, bytes] = entries[next.entry];
        const part = bytes.slice(next.at, next.at + PartBytes);
        const first = next.at === 0;
        next.at += part.byteLength;
        const last = next.at >= bytes.byteLength;
        worker.postMessage({ job: 'part', path: first ? path : null, bytes: part, last }, [part]);
        if (last) {
          next.entry += 1;
          next.at = 0;
        }
      } else if (data.t === 'zipping') {
        note.textContent = `Making the zip: ${data.done} of ${data.total}`;
      } else {
        worker.terminate();
        zipWorkers.delete(worker);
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
        batch.zip = { bytes: data.blob };
        const again = saveButton('download zip', 'st-images.zip', batch.zip, 'st-images.zip');
        again.append(' ', element('small', '', `${humanSize(data.blob.size)} (${exactSize(data.blob.size)})`));
        batch.action.querySelector('.zip')?.remove();
        batch.action.append(again);
        save(batch.zip, 'st-images.zip');
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.onmessage({ data: { t: 'failed', text: event.message || 'The zip could not be made.' } });
    };
    worker.postMessage({ job: 'zip', total: entries.length });
  }

  let batchCount = 0;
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
    return { section, count, action, list, rows: new Map(), images: 0, finished: 0, converted: [], warned: 0, refused: 0, left: 0 };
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
  const SliceMilliseconds = 8;
  let current = null;
  function run(batch, files) {
    return new Promise((resolve) => {
      const worker = new Worker(workerUrl);
      const finish = () => {
        worker.terminate();
        current = null;
        resolve();
      };
      current = { worker, finish };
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
        while (news.length > 0 && current?.worker === worker && performance.now() - start < SliceMilliseconds) {
          handle(news.shift());
        }
        pumping = news.length > 0 && current?.worker === worker;
        if (pumping) {
          setTimeout(pump, 0);
        }
      };
      worker.onmessage = ({ data }) => {
        news.push(data);
        if (!pumping) {
          pumping = true;
          setTimeout(pump, 0);
        }
      };
      worker.onerror = (event) => {
        event.preventDefault();
        batch.count.textContent = event.message || 'The converter stopped.';
        batch.section.removeAttribute('aria-busy');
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
    for (const worker of zipWorkers) {
      worker.terminate();
    }
    zipWorkers.clear();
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
