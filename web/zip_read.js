// Zip archives for the page's worker (web/worker.js), read from a Blob (a
// File picked, or the bytes of a zip inside another) by slices, never
// whole: the central directory from the end, Zip64's records too, and each
// entry's bytes when they are asked for.
'use strict';
const zipRead = (() => {
  const reader = new FileReaderSync();
  // Bytes `start` to `end` of `blob`. Each read from a File is a trip, so
  // a small read takes a window of the bytes after it too, and the reads
  // that fall in the window (the next entries, mostly) take none.
  const Window = 1024 * 1024;
  let held = { blob: null, start: 0, bytes: new Uint8Array(0) };
  function read(blob, start, end) {
    const at = start - held.start;
    if (held.blob === blob && at >= 0 && end - held.start <= held.bytes.length) {
      return held.bytes.subarray(at, end - held.start);
    }
    if (end - start >= Window) {
      return new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, end)));
    }
    held = {
      blob,
      start,
      bytes: new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, Math.min(blob.size, start + Window)))),
    };
    return held.bytes.subarray(0, end - start);
  }
  const isZip = (b) => b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && b[2] === 0x03 && b[3] === 0x04;
  const isMsa = (b) => b.length >= 2 && b[0] === 0x0e && b[1] === 0x0f;
  const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u64 = (v, at) => v.getUint32(at, true) + v.getUint32(at + 4, true) * 2 ** 32;

  // A zip archive's entries from its central directory, read from the end of
  // `blob` (Zip64 records too): name, flags, method, sizes and where its
  // local header is. Throws on a directory that does not fit in the
  // archive; TooLarge on one larger than the page lists.
  const TooLarge = new Error('too large');
  const MaxDirectoryBytes = 64 * 1024 * 1024;
  function zipEntries(blob) {
    const tailStart = Math.max(0, blob.size - (22 + 65535 + 20));
    const tail = read(blob, tailStart, blob.size);
    const t = view(tail);
    let end = tail.length - 22;
    while (end >= 0 && t.getUint32(end, true) !== 0x06054b50) {
      end -= 1;
    }
    if (end < 0) {
      throw new Error('no end of central directory');
    }
    let count = t.getUint16(end + 10, true),
      size = t.getUint32(end + 12, true),
      at = t.getUint32(end + 16, true);
    if (end >= 20 && t.getUint32(end - 20, true) === 0x07064b50) {
      const where = u64(t, end - 20 + 8);
      const record = view(read(blob, where, where + 56));
      if (record.byteLength < 56 || record.getUint32(0, true) !== 0x06064b50) {
        throw new Error('bad Zip64 end of central directory');
      }
      [count, size, at] = [u64(record, 32), u64(record, 40), u64(record, 48)];
    }
    if (at + size > blob.size) {
      throw new Error('central directory outside the archive');
    }
    if (size > MaxDirectoryBytes) {
      throw TooLarge;
    }
    const directory = read(blob, at, at + size);
    const d = view(directory);
    const entries = [];
    for (let i = 0, p = 0; i < count; ++i) {
      if (p + 46 > directory.length || d.getUint32(p, true) !== 0x02014b50) {
        throw new Error('bad central directory');
      }
      const flags = d.getUint16(p + 8, true),
        method = d.getUint16(p + 10, true);
      let packed = d.getUint32(p + 20, true),
        unpacked = d.getUint32(p + 24, true),
        local = d.getUint32(p + 42, true);
      const nameLength = d.getUint16(p + 28, true),
        extraLength = d.getUint16(p + 30, true);
      const name = new TextDecoder(flags & 0x800 ? 'utf-8' : 'latin1').decode(
        directory.subarray(p + 46, p + 46 + nameLength),
      );
      // Zip64's sizes and offset, those that do not fit in their field, in order.
      for (let e = p + 46 + nameLength; e + 4 <= p + 46 + nameLength + extraLength;) {
        const id = d.getUint16(e, true),
          length = d.getUint16(e + 2, true);
        if (id === 0x0001) {
          let field = e + 4;
          const next = () => {
            const value = field + 8 <= e + 4 + length ? u64(d, field) : NaN;
            field += 8;
            return value;
          };
          unpacked = unpacked === 0xffffffff ? next() : unpacked;
          packed = packed === 0xffffffff ? next() : packed;
          local = local === 0xffffffff ? next() : local;
        }
        e += 4 + length;
      }
      if (!(local + 30 + packed <= blob.size)) {
        throw new Error('entry outside the archive');
      }
      entries.push({ name, flags, method, packed, size: unpacked, local });
      p += 46 + nameLength + extraLength + d.getUint16(p + 32, true);
    }
    return entries;
  }

  // An entry's bytes, read from the archive by slices, never more than its
  // stated size: a deflated stream that says less than it holds is cut
  // off, and refused, as it inflates.
  function unpack({ blob, entry }) {
    const header = view(read(blob, entry.local, entry.local + 30));
    if (header.byteLength < 30 || header.getUint32(0, true) !== 0x04034b50) {
      throw new Error('bad local header');
    }
    const start = entry.local + 30 + header.getUint16(26, true) + header.getUint16(28, true);
    if (
      (entry.method !== 0 && entry.method !== 8) ||
      start + entry.packed > blob.size ||
      (entry.method === 0 && entry.packed !== entry.size)
    ) {
      throw new Error('entry cannot be unpacked');
    }
    if (entry.method === 0) {
      return read(blob, start, start + entry.packed);
    }
    const out = new Uint8Array(entry.size);
    let filled = 0;
    const inflate = new fflate.Inflate((chunk) => {
      if (filled + chunk.length > out.length) {
        throw new Error('entry larger than it says');
      }
      out.set(chunk, filled);
      filled += chunk.length;
    });
    const Slice = 1024 * 1024;
    for (let at = 0; at < entry.packed; at += Slice) {
      const last = at + Slice >= entry.packed;
      inflate.push(read(blob, start + at, start + Math.min(entry.packed, at + Slice)), last);
    }
    if (entry.packed === 0) {
      inflate.push(new Uint8Array(0), true);
    }
    if (filled !== out.length) {
      throw new Error('entry smaller than it says');
    }
    return out;
  }

  return { read, isZip, isMsa, zipEntries, unpack, TooLarge };
})();
