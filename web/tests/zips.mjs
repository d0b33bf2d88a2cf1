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

// A zip of stored entries, each {name, data, encrypted}: with `zip64`, every
// size and offset in Zip64's records (as a writer does past 4 GiB or
// 65,535 entries), else in the classic fields.
export function stored(entries, { zip64 = false } = {}) {
  const parts = [];
  const central = [];
  let offset = 0;
  const Full = 0xffffffff;
  for (const { name, data, encrypted = false } of entries) {
    const nameBytes = Buffer.from(name, 'latin1');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(zip64 ? 45 : 20, 4);
    local.writeUInt16LE(encrypted ? 1 : 0, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(zip64 ? Full : data.length, 18);
    local.writeUInt32LE(zip64 ? Full : data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const localExtra = Buffer.alloc(zip64 ? 20 : 0);
    if (zip64) {
      localExtra.writeUInt16LE(1, 0);
      localExtra.writeUInt16LE(16, 2);
      localExtra.writeBigUInt64LE(BigInt(data.length), 4);
      localExtra.writeBigUInt64LE(BigInt(data.length), 12);
    }
    local.writeUInt16LE(localExtra.length, 28);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(zip64 ? 45 : 20, 4);
    entry.writeUInt16LE(zip64 ? 45 : 20, 6);
    entry.writeUInt16LE(encrypted ? 1 : 0, 8);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(zip64 ? Full : data.length, 20);
    entry.writeUInt32LE(zip64 ? Full : data.length, 24);
    entry.writeUInt16LE(nameBytes.length, 28);
    entry.writeUInt32LE(zip64 ? Full : offset, 42);
    const extra = Buffer.alloc(zip64 ? 28 : 0);
    if (zip64) {
      extra.writeUInt16LE(1, 0);
      extra.writeUInt16LE(24, 2);
      extra.writeBigUInt64LE(BigInt(data.length), 4);
      extra.writeBigUInt64LE(BigInt(data.length), 12);
      extra.writeBigUInt64LE(BigInt(offset), 20);
    }
    entry.writeUInt16LE(extra.length, 30);
    parts.push(local, nameBytes, localExtra, data);
    central.push(entry, nameBytes, extra);
    offset += local.length + nameBytes.length + localExtra.length + data.length;
  }
  const directory = Buffer.concat(central);
  const tail = [];
  if (zip64) {
    const record = Buffer.alloc(56);
    record.writeUInt32LE(0x06064b50, 0);
    record.writeBigUInt64LE(44n, 4);
    record.writeUInt16LE(45, 12);
    record.writeUInt16LE(45, 14);
    record.writeBigUInt64LE(BigInt(entries.length), 24);
    record.writeBigUInt64LE(BigInt(entries.length), 32);
    record.writeBigUInt64LE(BigInt(directory.length), 40);
    record.writeBigUInt64LE(BigInt(offset), 48);
    const locator = Buffer.alloc(20);
    locator.writeUInt32LE(0x07064b50, 0);
    locator.writeBigUInt64LE(BigInt(offset + directory.length), 8);
    locator.writeUInt32LE(1, 16);
    tail.push(record, locator);
  }
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(zip64 ? 0xffff : entries.length, 8);
  end.writeUInt16LE(zip64 ? 0xffff : entries.length, 10);
  end.writeUInt32LE(zip64 ? Full : directory.length, 12);
  end.writeUInt32LE(zip64 ? Full : offset, 16);
  return Buffer.concat([...parts, directory, ...tail, end]);
}

// A blank double-sided floppy of 80 tracks of 9 sectors as an MSA image:
// each track one packed run of zeros.
export function blankImage() {
  const bytes = new Uint8Array(10 + 160 * 6);
  bytes.set([0x0e, 0x0f, 0, 9, 0, 1, 0, 0, 0, 79]);
  for (let i = 0; i < 160; ++i) {
    bytes.set([0, 4, 0xe5, 0x00, 0x12, 0x00], 10 + i * 6);
  }
  return bytes;
}
