// The files on a converted disk, for web/page_rows.js: the listing of its
// FAT12 file system as mtools shows it, each file one click from a download
// (its bytes cut from the ST image by the page's worker, web/worker_files.js),
// a folder or the whole disk as a zip of its tree, a text file in a plain
// view, and a damaged file system said on the row itself.
'use strict';
const pageFiles = (() => {
  const { element, unseen, exactSize, plural } = pageView;

  // Whether the disk's file system is damaged: the reader warned of it.
  const damaged = (disk) => Boolean(disk?.fat && disk.warnings.length > 0);
  const DamagedText = "converted, the disk's file system is damaged";

  // The Atari ST's characters 0x80 to 0xFF: the table of src/fat12/names.cpp,
  // by which the disk's names come.
  const High =
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥ßƒáíóúñÑªº¿⌐¬½¼¡«»ãõØøœŒÀÃÕ¨´†¶©®™' +
    'ĳĲאבגדהוזחטיכלמנסעפצקרשתןךםףץ§∧∞αβΓπΣσµτΦΘΩδ∮ϕ∈∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²³¯';
  // A text file's bytes as the ST shows them: CR LF or CR a line break, the
  // NULs and Ctrl-Z that pad its end dropped, other control characters but
  // tabs and page breaks as U+FFFD.
  function stText(bytes) {
    let end = bytes.length;
    while (end > 0 && (bytes[end - 1] === 0 || bytes[end - 1] === 0x1a)) {
      end -= 1;
    }
    const out = [];
    for (let i = 0; i < end; ++i) {
      const b = bytes[i];
      if (b === 13) {
        out.push('\n');
        i += bytes[i + 1] === 10 ? 1 : 0;
      } else if (b >= 0x80) {
        out.push(High[b - 0x80]);
      } else if (b < 0x20 && b !== 9 && b !== 10 && b !== 12) {
        out.push('\uFFFD');
      } else {
        out.push(String.fromCharCode(b));
      }
    }
    return out.join('');
  }

  // A name safe as a file's or a zip path's part: no separators, drive
  // letters or control characters, never "." or "..".
  // eslint-disable-next-line no-control-regex -- the control characters are what it replaces
  const safeName = (name) => name.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '_').replace(/^\.\.?$/, '_') || '_';
  // `name`, or "name (2).ext" and so on, not yet in `taken` whatever its case.
  function unique(taken, name) {
    let made = name;
    for (let n = 2; taken.has(made.toLowerCase()); ++n) {
      const dot = name.lastIndexOf('.');
      made = dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
    }
    taken.add(made.toLowerCase());
    return made;
  }

  // How deep an entry lies: its path has no "/" but those between folders.
  const depth = (file) => file.path.split('/').length - 1;
  // Each entry's safe path, unique in its folder. The files come depth
  // first, each folder followed at once by its entries.
  function safePaths(files) {
    const taken = new Map();
    const folders = [];
    return files.map((file) => {
      const parent = folders[depth(file) - 1] ?? '';
      if (!taken.has(parent)) {
        taken.set(parent, new Set());
      }
      const path =
        (parent ? `${parent}/` : '') +
        unique(taken.get(parent), safeName(file.path.slice(file.path.lastIndexOf('/') + 1)));
      if (file.folder) {
        folders[depth(file)] = path;
      }
      return path;
    });
  }
  // The entries inside the folder `i`, at any depth.
  function inside(files, i) {
    let end = i + 1;
    while (end < files.length && depth(files[end]) > depth(files[i])) {
      end += 1;
    }
    return files.slice(i + 1, end).map((file, j) => i + 1 + j);
  }

  // Asks the page's worker, which can make the image of `owner`
  // ({batch, view}) again, for the job of web/worker_files.js: resolves
  // with its answer, {bytes} or {blob}.
  const ask = (owner, fields) => pageWork.ask('diskfiles', { batch: owner.batch.number, id: owner.view.id, ...fields });

  // The zip of `chosen` (indices into the disk's files) as `fileName`.
  async function saveZip(owner, disk, chosen, root, fileName) {
    const cut = root ? root.length + 1 : 0;
    const entries = chosen.map((i) => [
      disk.safe[i].slice(cut) + (disk.files[i].folder ? '/' : ''),
      disk.files[i].folder ? [] : disk.files[i].parts,
      disk.files[i].date,
    ]);
    const { blob } = await ask(owner, { entries });
    if (blob) {
      pageSave.save(owner.batch, { blob }, fileName);
    }
  }

  function button(text, label, act) {
    const made = element('button', 'quiet small', text);
    made.type = 'button';
    made.append(unseen(label));
    made.addEventListener('click', act);
    return made;
  }

  // The plain-text view of a file, in place of the last one of its disk.
  async function showText(owner, disk, i, opener) {
    const file = disk.files[i];
    const { bytes } = await ask(owner, { entries: [[null, file.parts]] });
    if (!bytes) {
      return;
    }
    disk.text?.remove();
    const Shown = 262144;
    const box = element('div', 'text');
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', `Text of ${disk.safe[i]} on ${disk.name}`);
    const head = element('p', '', file.path);
    const close = button('Close', ` the text of ${disk.safe[i]} on ${disk.name}`, () => {
      box.remove();
      opener.focus();
    });
    head.append(' ', close);
    const text = element('pre', '', stText(bytes.subarray(0, Shown)));
    text.tabIndex = 0;
    box.append(head, text);
    if (bytes.length > Shown) {
      box.append(
        element('p', 'note', `The first ${exactSize(Shown)} of ${exactSize(bytes.length)}; the download has them all.`),
      );
    }
    disk.text = box;
    disk.table.after(box);
    text.focus();
  }

  // The listing's table: each entry by its shown name (and short name),
  // exact size and date, with its downloads.
  function table(owner, disk) {
    const made = element('table', 'files');
    made.innerHTML =
      '<thead><tr><th scope="col">Name</th><th scope="col">Size</th><th scope="col">Date</th>' +
      '<th scope="col"><span class="unseen">Downloads</span></th></tr></thead>';
    const body = element('tbody');
    disk.files.forEach((file, i) => {
      const line = element('tr', `${file.folder ? 'folder' : ''}${file.warned ? ' damaged' : ''}`);
      const name = element('td', '', file.path.slice(file.path.lastIndexOf('/') + 1) + (file.folder ? '/' : ''));
      name.style.paddingLeft = `${depth(file)}rem`;
      if (file.short) {
        name.append(' ', element('small', '', file.short));
      }
      if (file.warned) {
        name.append(' ', element('strong', '', 'damaged'));
      }
      const actions = element('td');
      // Safe paths are unique: so are the controls' names.
      const of = ` ${disk.safe[i]} on ${disk.name}`;
      if (file.folder) {
        actions.append(
          button('Zip', ` of${of}`, () =>
            saveZip(owner, disk, inside(disk.files, i), disk.safe[i], `${disk.safe[i].replace(/\//g, '_')}.zip`),
          ),
        );
      } else {
        actions.append(
          button('Download', of, async () => {
            const { bytes } = await ask(owner, { entries: [[null, file.parts]] });
            if (bytes) {
              pageSave.save(
                owner.batch,
                { blob: new Blob([bytes], { type: 'application/octet-stream' }) },
                disk.safe[i].replace(/.*\//, ''),
              );
            }
          }),
        );
        if (file.text) {
          const opener = button('View', ` the text of${of}`, () => showText(owner, disk, i, opener));
          actions.append(' ', opener);
        }
      }
      line.append(
        name,
        element('td', '', file.folder ? 'folder' : exactSize(file.size)),
        element('td', '', file.date),
        actions,
      );
      body.append(line);
    });
    made.append(body);
    return made;
  }

  // The listing of a FAT12 disk, or its plain absence, in `row`: `name`
  // the image's, unique on the page; `owner` ({batch, view}) the image's
  // batch and view, whose worker can make its ST image.
  function addDisk(row, name, disk, owner) {
    if (!disk || !disk.fat) {
      const reason = disk ? disk.reason : 'disk contents unavailable';
      row.append(element('p', 'disk', reason.charAt(0).toUpperCase() + reason.slice(1)));
      return;
    }
    disk.name = name;
    if (damaged(disk)) {
      row
        .querySelector('ul.messages')
        .append(element('li', 'damage', DamagedText), ...disk.warnings.map((warning) => element('li', '', warning)));
    }
    const files = disk.files.filter((file) => !file.folder).length;
    const folders = disk.files.length - files;
    const details = element('details', 'disk');
    // The first names of its top folder tell one disk from another.
    const top = disk.files
      .filter((file) => !file.path.includes('/'))
      .map((file) => file.path + (file.folder ? '/' : ''));
    const preview = top.length > 0 ? ` (${top.slice(0, 3).join(', ')}${top.length > 3 ? ', …' : ''})` : '';
    const summary = element(
      'summary',
      '',
      `${disk.label ? `Disk ${disk.label}` : 'Disk with no label'}: ` +
        `${plural(files, 'file')}${folders ? `, ${plural(folders, 'folder')}` : ''}${preview}`,
    );
    summary.append(unseen(` on ${disk.name}`));
    details.append(summary);
    // The listing drawn when first opened.
    const fill = () => {
      details.removeEventListener('toggle', fill);
      if (disk.files.length === 0) {
        return;
      }
      disk.safe = safePaths(disk.files);
      const all = disk.files.map((file, i) => i);
      const zipName = `${owner.view.name.replace(/.*\//, '').replace(/\.msa$/i, '')}-files.zip`;
      details.append(
        button('Download all files as a zip', ` of ${disk.name}`, () => saveZip(owner, disk, all, '', zipName)),
      );
      disk.table = table(owner, disk);
      details.append(disk.table);
    };
    details.addEventListener('toggle', fill);
    row.append(details);
  }

  return { addDisk, damaged };
})();
