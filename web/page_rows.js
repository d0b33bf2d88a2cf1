// A file's row in a batch, for web/page.js: its state from waiting to
// done, its messages, and the saving of its result from the batch's worker.
'use strict';
const pageRows = (() => {
  const { element, unseen, humanSize, exactSize, plural, addTracks } = pageView;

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
      view.facts.append(element('span', 'geometry', `${plural(Number(geometry[1]), 'track')}, ${plural(Number(geometry[2]), 'side')}, ${plural(Number(geometry[3]), 'sector')}`));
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
    const warned = done.ok && (done.lines.length > 0 || pageFiles.damaged(done.disk));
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
      pageFiles.addDisk(view.row, view.name, done.disk, { batch, view });
    }
  }

  // Revokes every Blob URL of the results shown.
  function revokeAll() {
    for (const url of [...urls]) {
      revoke(url);
    }
  }

  return { baseName, zipPath, save, saveButton, revoke, revokeAll, addRow, startRow, progressRow, finishRow };
})();
