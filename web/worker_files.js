// The worker's part of a disk's files, for web/worker.js: a file's bytes cut
// from its ST image, or the zip of some of them with their folders.
//   workerFiles.give({entries: [[path, parts, date]]}, image) answers
//     {bytes}, the one entry's bytes, when its path is null; else {blob},
//     the zip of the entries (paths ending in "/" are folders).
// `parts` are [offset, length] pairs into the image, as the listing gives.
// Without the image (null), the answer is empty.
'use strict';
const workerFiles = (() => {
  function cut(image, parts) {
    const bytes = new Uint8Array(parts.reduce((sum, [, length]) => sum + length, 0));
    let at = 0;
    for (const [offset, length] of parts) {
      bytes.set(image.subarray(offset, offset + length), at);
      at += length;
    }
    return bytes;
  }

  // "1987-03-02 12:00" as a Date, where the zip format can hold it.
  function stamp(date) {
    const [year, month, day, hour, minute] = date.split(/[- :]/).map(Number);
    const made = new Date(year, month - 1, day, hour, minute);
    return year >= 1980 && year < 2100 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60
      ? made
      : undefined;
  }

  function give({ entries }, image) {
    if (!image) {
      return {};
    }
    if (entries.length === 1 && entries[0][0] === null) {
      return { bytes: cut(image, entries[0][1]) };
    }
    const files = {};
    for (const [path, parts, date] of entries) {
      files[path] = [cut(image, parts), { mtime: stamp(date), level: path.endsWith('/') ? 0 : 6 }];
    }
    return { blob: new Blob([fflate.zipSync(files)], { type: 'application/zip' }) };
  }

  return { give };
})();
