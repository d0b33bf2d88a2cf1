// What the page draws of one image, for web/page.js: elements, sizes in
// words, the map of tracks and the program's lines behind a disclosure (the
// disk's files are web/page_files.js's).
'use strict';
const pageView = (() => {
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
    let size = bytes,
      unit = 0;
    while (size >= 1024 && unit < units.length - 1) {
      size /= 1024;
      unit += 1;
    }
    return unit === 0 ? `${bytes} bytes` : `${Number(size.toFixed(size < 10 ? 2 : 1))} ${units[unit]}`;
  }
  const exactSize = (bytes) => `${bytes.toLocaleString('en-US')} bytes`;

  const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

  // The map of tracks: one cell per record, a column of sides per track.
  const cellKinds = { u: 'raw', c: 'packed', s: 'short', f: 'failed' };
  function mapLabel(view) {
    const counts = { raw: 0, packed: 0, short: 0, failed: 0 };
    for (const cell of view.cells) {
      counts[cellKinds[cell]] += 1;
    }
    const parts = Object.entries(counts)
      .filter(([, count]) => count > 0)
      .map(([kind, count]) => `${count} ${kind}`);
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

  // The map of tracks with its legend, and the program's lines behind a
  // disclosure of their own, drawn when first opened: a page of rows stays
  // light to lay out.
  function addTracks(view, summary, lines, name) {
    const details = element('details', 'tracks');
    const heading = element('summary', '', 'Tracks and program output');
    heading.append(unseen(` of ${name}`));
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
      // The program's exact lines, one click further; with no map, at once.
      const output = element('pre');
      if (summary) {
        output.append(`${summary}\n`);
      }
      const letters = element('span', 'letters', view.letters);
      letters.setAttribute('aria-hidden', 'true');
      output.append(letters, view.letters ? '\n' : '', lines.join('\n'));
      if (!view.cells) {
        details.append(output);
        return;
      }
      const program = element('details', 'program');
      const said = element('summary', '', "The program's lines");
      said.append(unseen(` for ${name}`));
      program.append(said, output);
      details.append(program);
    };
    details.addEventListener('toggle', fill);
    view.row.append(details);
  }

  return { element, unseen, humanSize, exactSize, plural, addTracks };
})();
