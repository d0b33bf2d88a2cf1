// Files and folders dropped anywhere on the page, for web/page.js: the
// overlay covers the window while files are dragged over it, and a folder
// dropped is walked, each file in it named by its path from the folder
// dropped ("games/disk1/GAME.MSA"), as a zip's entries are.
'use strict';
const pageDrop = (() => {
  // Every file under a dropped entry, as [File, path]; one that cannot be
  // read as [null, path], for the worker to refuse by its name.
  async function walk(entry, path, found) {
    if (entry.isFile) {
      try {
        found.push([await new Promise((resolve, reject) => entry.file(resolve, reject)), path]);
      } catch {
        found.push([null, path]);
      }
      return;
    }
    if (!entry.isDirectory) {
      return;
    }
    const reader = entry.createReader();
    const children = [];
    // A folder's entries come a part at a time, until an empty part.
    for (;;) {
      const part = await new Promise((resolve, reject) => reader.readEntries(resolve, reject)).catch(() => []);
      if (part.length === 0) {
        break;
      }
      children.push(...part);
    }
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const child of children) {
      await walk(child, `${path}/${child.name}`, found);
    }
  }

  // What a drop holds: its entries when the browser tells them (they must
  // be asked for at once, in the drop itself), else its files.
  async function dropped(transfer) {
    const entries = [...(transfer.items || [])]
      .filter((item) => item.kind === 'file')
      .map((item) => item.webkitGetAsEntry?.())
      .filter(Boolean);
    if (entries.length === 0) {
      return [...transfer.files].map((file) => [file, file.name]);
    }
    const found = [];
    for (const entry of entries) {
      await walk(entry, entry.name, found);
    }
    return found;
  }

  function listen(take) {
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
        const taking = dropped(event.dataTransfer).then(take);
        pendingDrops = pendingDrops.then(() => taking);
      }
    });
  }
  // For the tests: the drops still being walked.
  let pendingDrops = Promise.resolve();
  const walked = () => pendingDrops;

  return { listen, walked };
})();
