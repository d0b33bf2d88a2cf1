// Test files made on the spot: a large MSA image of packed records, and zip
// archives written entry by entry, as a zip bomb or a lying zip is.
import { crc32, deflateRawSync } from 'node:zlib';

// An MSA image of 2 sides x `tracks` tracks of 18 sectors, each track a
// packed record of one run of 0xAA: 6 bytes a record, 9,216 bytes a track.
export function largeImage(tracks) {
  const records = 2 * tracks;
  const bytes = new Uint8Array(10 + records * 6);
  const last = tracks - 1;
  bytes.set([0x0e, 0x0f, 0, 18, 0, 1, 0, 0, last >> 8, last & 0xff]);
  for (let i = 0; i < records; ++i) {
    bytes.set([0, 4, 0xe5, 0xaa, 0x24, 0x00], 10 + i * 6);
  }
  return bytes;
}

// A zip of deflated entries, each [name, deflated bytes, size it says,
// CRC-32 it says].
function zip(entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, data, size, crc] of entries) {
    const nameBytes = Buffer.from(name);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(8, 8);
    header.writeUInt32LE(crc, 14);
    header.writeUInt32LE(data.length, 18);
    header.writeUInt32LE(size, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(8, 10);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(size, 24);
    entry.writeUInt16LE(nameBytes.length, 28);
    entry.writeUInt32LE(offset, 42);
    parts.push(header, nameBytes, data);
    central.push(entry, nameBytes);
    offset += header.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, directory, end]);
}

export const storedZip = {
  // 40 images of 60 MB of zeros each, 2.4 GB in all, in 2.4 MB.
  bomb() {
    const zeros = Buffer.alloc(60 * 1000 * 1000);
    const data = deflateRawSync(zeros, { level: 9 });
    const crc = crc32(zeros);
    return zip(Array.from({ length: 40 }, (_, i) => [`disk${i + 1}.msa`, data, zeros.length, crc]));
  },
  // An entry that says it holds 1,000 bytes and inflates to 10 MB.
  liar() {
    const zeros = Buffer.alloc(10 * 1000 * 1000);
    return zip([['small.msa', deflateRawSync(zeros), 1000, crc32(zeros.subarray(0, 1000))]]);
  },
};
