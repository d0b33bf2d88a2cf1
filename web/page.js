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

  const { element, humanSize, exactSize, plural } = pageView;
  const { baseName, zipPath, save, saveButton, revoke, revokeAll, addRow, startRow, progressRow, finishRow } = pageRows;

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
          case 'diskfiles':
            pageFiles.answer(data);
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
    revokeAll();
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
