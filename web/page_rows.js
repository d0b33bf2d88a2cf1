// A batch's rows, for web/page.js: each file's row drawn from what is known
// of it (waiting, converting, done), a page of rows at a time, and the
// names its results are saved under.
'use strict';
const pageRows = (() => {
  const { element, unseen, humanSize, exactSize, plural, addTracks } = pageView;

  // GAME.MSA gives GAME.ST; a name without .msa gets .ST.
  const stPath = (name) => name.replace(/\.msa$/i, '') + '.ST';
  // The folders and name of an image's result, safe to write anywhere:
  // each zip a folder of its name less .zip, backslashes taken as folders,
  // and no empty, "." or ".." folder or drive letter left.
  const safeParts = (name) =>
    stPath(name)
      .replace(/\\/g, '/')
      .split('/')
      .map((part, i, all) => (i < all.length - 1 ? part.replace(/\.zip$/i, '') : part).replace(/^[A-Za-z]:/, ''))
      .filter((part) => part !== '' && part !== '.' && part !== '..');
  // `path`, or `path` with " (2)", " (3)"... before its .ST, not in `taken`
  // in any case of letters; the name given is then taken.
  function unique(path, taken) {
    let name = path;
    for (let n = 2; taken.has(name.toLowerCase()); ++n) {
      name = path.replace(/(\.ST)?$/, ` (${n})$1`);
    }
    taken.add(name.toLowerCase());
    return name;
  }
  // The path in the zip of a batch, folders kept.
  const zipPath = (name) => safeParts(name).join('/');
  // The name a row's image downloads as: its folders in it (a/GAME.MSA
  // gives a_GAME.ST).
  const downloadName = (name) => safeParts(name).join('_') || 'image.ST';

  // A row's message as a sentence about its file ("Refused: this file is
  // encrypted.", "Warning: track record 1 of 2 expands to 100 bytes, not
  // 4608."): the reason without the name the row shows, after what became
  // of the file. The program's exact lines stay behind the row's disclosure.
  function sentence(view, line) {
    let said = line;
    for (const prefix of [`varnolt: ${view.name}: `, `${view.name}: `]) {
      if (said.startsWith(prefix)) {
        said = said.slice(prefix.length);
        break;
      }
    }
    const warning = said.startsWith('warning: ');
    said = said.replace(/^warning: /, '').replace(/(; left out)?\.?$/, '');
    if (view.empty) {
      said = 'this file is empty';
    } else if (said.startsWith('is a zip archive')) {
      said = `this ${said}`;
    } else if (/^(is|cannot|converts) /.test(said)) {
      said = `this file ${said}`;
    }
    return `${warning ? 'Warning' : states[view.state]}: ${said}.`;
  }

  const states = {
    waiting: 'Waiting',
    converting: 'Converting',
    converted: 'Converted',
    warned: 'Warning',
    failed: 'Refused',
    left: 'Left out',
  };
  // A row with something for its reader to look at.
  const isProblem = (view) => view.state === 'failed' || view.state === 'warned';

  // One row: a file's status, name, geometry, size, download, messages and
  // disclosures, as its view says now.
  function drawRow(batch, view) {
    const row = element('li', `item ${view.state}`);
    row.dataset.id = view.id;
    row.append(element('span', 'state', states[view.state]), element('span', 'name', view.name));
    const facts = element('span', 'facts');
    row.append(facts);
    if (view.summary || view.state === 'converting') {
      facts.append(
        element(
          'span',
          'geometry',
          `${plural(view.tracks, 'track')}, ${plural(view.sides, 'side')}, ${plural(view.sectors, 'sector')}`,
        ),
      );
    }
    if (view.state === 'converting') {
      view.progress = element('progress');
      view.progress.max = Math.max(view.total, 1);
      view.progress.value = view.cells.length;
      view.progress.setAttribute('aria-label', `Progress of ${view.key}${batch.suffix}`);
      row.append(view.progress);
    }
    if (view.download) {
      const size = element('span', 'size', humanSize(view.size));
      size.append(' ', element('small', '', `(${exactSize(view.size)})`));
      facts.append(size);
      const button = batch.saveButton('download', 'Download', view, view.download);
      button.append(unseen(` ${view.download}${batch.suffix}`));
      row.append(button);
    }
    const messages = element('ul', 'messages');
    for (const line of view.lines) {
      messages.append(element('li', '', sentence(view, line)));
    }
    row.append(messages);
    view.row = row;
    if (view.summary || view.letters || (view.done && view.lines.length)) {
      addTracks(view, view.summary, view.lines, `${view.key}${batch.suffix}`);
    }
    if (view.download) {
      pageFiles.addDisk(row, `${view.key}${batch.suffix}`, view.disk, { batch, view });
    }
    return row;
  }

  // A new row's view from the worker's item; `names` the names shown so far.
  function newView({ id, name, kind, refused, left, line }, names) {
    return {
      id,
      name,
      kind,
      key: unique(name, names),
      state: left ? 'left' : refused ? 'failed' : 'waiting',
      lines: line ? [line] : [],
      summary: '',
      letters: '',
      cells: '',
      tracks: 0,
      sides: 1,
      sectors: 0,
      total: 0,
      row: null,
      progress: null,
      download: null,
      done: false,
      refused,
    };
  }

  function startView(view, { tracks, sides, sectors, total }) {
    Object.assign(view, { state: 'converting', tracks, sides: sides || 1, sectors, total });
  }

  function progressView(view, { letters, cells }) {
    view.letters += letters;
    view.cells += cells;
    if (view.progress) {
      view.progress.value = view.cells.length;
    }
  }

  // The image's outcome; `taken` holds the batch's download names.
  function finishView(view, done, taken) {
    Object.assign(view, {
      done: true,
      summary: done.summary,
      letters: done.letters,
      cells: done.cells,
      size: done.size || 0,
      disk: done.disk,
      progress: null,
      tracks: done.tracks || view.tracks,
      sides: done.sides || view.sides,
      sectors: done.sectors || 0,
    });
    view.lines.push(...done.lines);
    // The record that failed, when one did.
    if (!done.ok && done.stepped && view.cells.length < view.tracks * view.sides) {
      view.cells += 'f';
    }
    // A damaged file system is a warning too (web/page_files.js says it).
    const warned = done.ok && (done.lines.length > 0 || pageFiles.damaged(done.disk));
    view.state = done.ok ? (warned ? 'warned' : 'converted') : 'failed';
    view.refused = !done.ok;
    view.empty = !done.ok && done.empty;
    if (done.ok) {
      view.download = unique(downloadName(view.name), taken);
    }
  }

  // The rows of a batch, `PageRows` at a time: those of the page shown, or
  // of its problems only.
  const PageRows = 100;
  function shownViews(batch) {
    return batch.onlyProblems ? batch.views.filter(isProblem) : batch.views;
  }
  function drawPage(batch) {
    const shown = shownViews(batch);
    batch.page = Math.min(batch.page, Math.max(0, Math.ceil(shown.length / PageRows) - 1));
    const from = batch.page * PageRows;
    for (const view of batch.views) {
      view.row = null;
      view.progress = null;
    }
    batch.list.replaceChildren(...shown.slice(from, from + PageRows).map((view) => drawRow(batch, view)));
    updatePager(batch);
  }
  function updatePager(batch) {
    const count = batch.onlyProblems ? shownViews(batch).length : batch.views.length;
    const pages = Math.max(1, Math.ceil(count / PageRows));
    const from = batch.page * PageRows;
    batch.pager.hidden = pages < 2;
    batch.pageText.textContent = `Rows ${from + 1}–${Math.min(count, from + PageRows)} of ${count.toLocaleString('en-US')}`;
    batch.previous.disabled = batch.page === 0;
    batch.next.disabled = batch.page >= pages - 1;
  }
  // Draws again what a change of `view` changes: its row, or the page when
  // the view joins or leaves it. `batch.stale` asks for the page drawn
  // again, `batch.pagerStale` for its pager.
  function redraw(batch, view) {
    if (view.row) {
      view.row.replaceWith(drawRow(batch, view));
      batch.stale ||= batch.onlyProblems && !isProblem(view);
    } else if (batch.onlyProblems && isProblem(view)) {
      batch.stale = true;
    } else if (!batch.onlyProblems) {
      if (batch.list.children.length < PageRows && batch.views.at(-1) === view) {
        batch.list.append(drawRow(batch, view));
      }
      batch.pagerStale = true;
    }
  }

  // The pager and the filter under a batch's rows.
  function addPager(batch) {
    const pager = element('nav', 'pager');
    pager.setAttribute('aria-label', `Pages of rows${batch.suffix || ' in batch 1'}`);
    batch.pageText = element('span', 'note');
    const turn = (by) => {
      batch.page += by;
      drawPage(batch);
      batch.list.querySelector('.item')?.scrollIntoView({ block: 'nearest' });
    };
    batch.previous = element('button', 'quiet', 'Previous rows');
    batch.next = element('button', 'quiet', 'Next rows');
    for (const [button, by] of [
      [batch.previous, -1],
      [batch.next, 1],
    ]) {
      button.type = 'button';
      button.append(unseen(batch.suffix));
      button.addEventListener('click', () => turn(by));
    }
    pager.append(batch.previous, batch.pageText, batch.next);
    batch.pager = pager;
    batch.foot = element('div', 'foot');
    batch.foot.append(pager);
    batch.section.append(batch.foot);
  }
  function addFilter(batch) {
    const problems = batch.views.filter(isProblem).length;
    if (problems === 0 || problems === batch.views.length) {
      return;
    }
    const label = element('label', 'filter');
    const box = element('input');
    box.type = 'checkbox';
    box.addEventListener('change', () => {
      batch.onlyProblems = box.checked;
      batch.page = 0;
      drawPage(batch);
    });
    label.append(box, ` Show only the ${plural(problems, 'row')} with problems`, unseen(batch.suffix));
    batch.foot.prepend(label);
  }

  return {
    zipPath,
    unique,
    newView,
    startView,
    progressView,
    finishView,
    drawPage,
    updatePager,
    redraw,
    addPager,
    addFilter,
    PageRows,
  };
})();
