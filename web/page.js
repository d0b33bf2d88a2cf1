// The page: takes the files picked or dropped and hands each batch to the
// page's one worker (the script in #worker-source, web/worker.js), which
// converts the images; shows each batch, newest first, as compact rows a
// page at a time, with a running count, a download, the program's lines, a
// map of the tracks and what the disk's FAT12 file system holds; makes an
// image, or the zip of a batch, only when asked.
// Every text about a file comes from the module; nothing leaves the browser.
'use strict';
// pageWork.ask(job, fields) asks the worker for a job and resolves with its
// answer; pageWork.post(message) posts it one (see web/worker.js).
const pageWork = (() => {
  const picker = document.getElementById('files');
  const status = document.getElementById('status');
  const bar = document.querySelector('.bar');
  const batches = document.getElementById('batches');
  const clear = document.getElementById('clear');
  const workerUrl = URL.createObjectURL(
    new Blob([document.getElementById('worker-source').textContent], { type: 'text/javascript' }),
  );

  const { element, plural } = pageView;
  const { newView, startView, progressView, finishView, drawPage, updatePager, redraw, addPager, addFilter } = pageRows;
  const { save, addMainAction, revokeAll } = pageSave;

  // The worker, started with the page so that its module is compiled
  // before the first file comes, and kept: a new one only after Clear.
  let worker, asked, asks;
  const shown = new Map();
  function startWorker() {
    worker = new Worker(workerUrl);
    asked = new Map();
    asks = 0;
    worker.onmessage = ({ data }) => {
      if (data.t === 'answer') {
        asked.get(data.ask)?.(data);
        asked.delete(data.ask);
      } else if (data.t === 'news') {
        heard(data.batch, data.news);
      } else {
        shown.get(data.batch)?.onZip?.(data);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      for (const batch of shown.values()) {
        if (batch.finish) {
          batch.count.textContent = event.message || 'The converter stopped.';
          batch.finish();
        }
      }
    };
  }
  startWorker();
  function ask(job, fields) {
    const number = ++asks;
    return new Promise((resolve) => {
      asked.set(number, resolve);
      worker.postMessage({ job, ask: number, ...fields });
    });
  }

  let batchCount = 0;
  function addBatch(fileCount) {
    const number = ++batchCount;
    const section = element('section', 'batch');
    const heading = element('h2', '', `Batch ${number}: ${plural(fileCount, 'file')}`);
    heading.id = `batch-${number}`;
    section.setAttribute('aria-labelledby', heading.id);
    const head = element('div', 'head');
    // The batch's outcome, said once when it is done: the count is a live
    // region, its running count hidden from it so as not to be read out.
    const count = element('p', 'count');
    count.setAttribute('role', 'status');
    const progress = element('span', '', 'Waiting');
    progress.setAttribute('aria-hidden', 'true');
    count.append(progress);
    const action = element('div', 'action');
    head.append(heading, count, action);
    const list = element('ul', 'items');
    section.append(head, list);
    batches.prepend(section);
    clear.hidden = false;
    document.body.classList.add('results');
    const batch = {
      number,
      suffix: number > 1 ? ` in batch ${number}` : '',
      section,
      count,
      progress,
      action,
      list,
      views: [],
      byId: new Map(),
      names: new Set(),
      taken: new Set(),
      page: 0,
      images: 0,
      finished: 0,
      kinds: { image: 0, archive: 0, other: 0 },
      converted: 0,
      warned: 0,
      refused: 0,
      left: 0,
    };
    batch.saveButton = (className, text, holder, fileName) => {
      const button = element('button', className, text);
      button.type = 'button';
      button.dataset.file = fileName;
      button.addEventListener('click', () => save(batch, holder, fileName));
      return button;
    };
    addPager(batch);
    drawPage(batch);
    shown.set(number, batch);
    // The new batch in view, and the focus at the page's status, before it.
    status.tabIndex = -1;
    status.focus({ preventScroll: true });
    const box = section.getBoundingClientRect();
    if (box.top < 0 || box.top > window.innerHeight) {
      bar.scrollIntoView({ block: 'start' });
    }
    return batch;
  }

  // "4 converted (1 with a warning), 2 refused, 1 left out.": every row in
  // one part.
  function summarise(batch) {
    const warned = batch.warned ? ` (${batch.warned} with ${batch.warned === 1 ? 'a warning' : 'warnings'})` : '';
    const parts = [`${batch.converted} converted${warned}`];
    if (batch.refused) {
      parts.push(`${batch.refused} refused`);
    }
    if (batch.left) {
      parts.push(`${batch.left} left out`);
    }
    return `${parts.join(', ')}.`;
  }
  // "5 images, 1 archive, 2 other files": what the rows are, adding up to
  // the same whole.
  function whole(batch) {
    const { image, archive, other } = batch.kinds;
    return (
      [
        [image, 'image'],
        [archive, 'archive'],
        [other, 'other file'],
      ]
        .filter(([n]) => n > 0)
        .map(([n, word]) => plural(n, word))
        .join(', ') || 'Nothing'
    );
  }

  function handle(batch, data) {
    const view = batch.byId.get(data.id);
    switch (data.t) {
      case 'item': {
        const made = newView(data, batch.names);
        batch.views.push(made);
        batch.byId.set(data.id, made);
        batch.kinds[data.kind] += 1;
        batch.refused += data.refused ? 1 : 0;
        batch.left += data.left ? 1 : 0;
        batch.images += !data.refused && !data.left ? 1 : 0;
        redraw(batch, made);
        batch.progress.textContent = `Listing: ${plural(batch.views.length, 'file')} found`;
        break;
      }
      case 'listed':
        batch.progress.textContent = `0 of ${batch.images}`;
        break;
      case 'start':
        startView(view, data);
        redraw(batch, view);
        break;
      case 'progress':
        progressView(view, data);
        break;
      case 'done':
        finishView(view, data, batch.taken);
        redraw(batch, view);
        batch.converted += data.ok ? 1 : 0;
        batch.warned += view.state === 'warned' ? 1 : 0;
        batch.refused += data.ok ? 0 : 1;
        batch.finished += 1;
        batch.progress.textContent = `${batch.finished} of ${batch.images}`;
        break;
      default:
        batch.count.textContent = data.t === 'failed' ? data.text : `${whole(batch)}: ${summarise(batch)}`;
        batch.section.removeAttribute('aria-busy');
        addMainAction(batch);
        addFilter(batch);
        // The page's status, done with, is emptied: the summary is the batch's.
        status.textContent = '';
        batch.finish();
    }
  }

  // The worker's news is drawn a slice at a time, so that a flood of it
  // never holds up the page.
  const SliceMilliseconds = 12;
  const news = [];
  let reading = 0,
    pumping = false;
  // The next slice after the next frame is drawn, so that a frame never has
  // more than one slice to lay out; in a hidden page, frames wait, work not.
  const later = (work) => {
    if (document.visibilityState === 'visible') {
      requestAnimationFrame(() => setTimeout(work, 0));
    } else {
      setTimeout(work, 0);
    }
  };
  function pump() {
    const start = performance.now();
    const touched = new Set();
    while (news.length > 0 && performance.now() - start < SliceMilliseconds) {
      const [batch, list] = news[0];
      if (!batch.gone) {
        handle(batch, list[reading]);
        touched.add(batch);
      }
      if (batch.gone || ++reading === list.length) {
        news.shift();
        reading = 0;
      }
    }
    for (const batch of touched) {
      if (batch.stale && !batch.gone) {
        drawPage(batch);
      } else if (batch.pagerStale && !batch.gone) {
        updatePager(batch);
      }
      batch.stale = batch.pagerStale = false;
    }
    pumping = news.length > 0;
    if (pumping) {
      later(pump);
    }
  }
  function heard(number, list) {
    const batch = shown.get(number);
    if (!batch) {
      return;
    }
    news.push([batch, list]);
    // The first slice at once; the next ones a frame apart.
    if (!pumping) {
      pumping = true;
      setTimeout(pump, 0);
    }
  }

  // Runs one batch; resolves when it is done or cleared. Its files go to
  // the worker a few at a time, a few milliseconds' worth a task: posting
  // a File from disk reads its details.
  const FilesAMessage = 4,
    PostMilliseconds = 8;
  function run(batch, files) {
    return new Promise((resolve) => {
      batch.finish = () => {
        batch.finish = null;
        resolve();
      };
      status.textContent = `Converting ${plural(files.length, 'file')}.`;
      batch.section.setAttribute('aria-busy', 'true');
      const post = (from) => {
        if (batch.gone) {
          return;
        }
        const start = performance.now();
        for (; from < files.length && performance.now() - start < PostMilliseconds; from += FilesAMessage) {
          worker.postMessage({ job: 'files', batch: batch.number, files: files.slice(from, from + FilesAMessage) });
        }
        if (from >= files.length) {
          worker.postMessage({ job: 'convert', batch: batch.number });
        } else {
          setTimeout(() => post(from), 0);
        }
      };
      post(0);
    });
  }

  // Batches run one after the other; clearing drops those waiting. Each
  // file comes with its name: its path in the folder dropped, if one was.
  let queue = Promise.resolve();
  let generation = 0;
  function take(list) {
    if (list.length === 0) {
      return;
    }
    const batch = addBatch(list.length);
    const mine = generation;
    queue = queue.then(() => (mine === generation ? run(batch, list) : undefined));
  }

  clear.addEventListener('click', () => {
    generation += 1;
    // The worker goes, and its memory with it; a new one waits.
    worker.terminate();
    for (const batch of shown.values()) {
      batch.gone = true;
      batch.finish?.();
    }
    shown.clear();
    news.length = 0;
    reading = 0;
    startWorker();
    for (const section of batches.querySelectorAll('.batch')) {
      section.remove();
    }
    revokeAll();
    batchCount = 0;
    clear.hidden = true;
    document.body.classList.remove('results');
    status.textContent = 'Results cleared.';
    picker.focus();
  });

  // The files picked, taken in a task of their own: the pick's own task
  // (the browser making its File objects) is long enough for many.
  let picking = Promise.resolve();
  picker.addEventListener('change', () => {
    const list = [...picker.files].map((file) => [file, file.name]);
    picker.value = '';
    picking = new Promise((resolve) => setTimeout(resolve, 0)).then(() => take(list));
  });
  pageDrop.listen(take);
  // For the tests: the page's work on the files taken so far.
  window.varnoltIdle = () => Promise.all([pageDrop.walked(), picking]).then(() => queue);
  const post = (data) => worker.postMessage(data);
  return { ask, post };
})();
