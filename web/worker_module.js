// The converter module for the page's worker (web/worker.js): compiled
// once, its C interface (web/varnolt_web.cpp) behind a few functions: the
// page's messages, a conversion from bytes to its texts and image, and the
// limits the module sets.
'use strict';
const workerModule = (() => {
  // Records per call; the page hears of each call's records.
  const StepRecords = 256;

  let m = null,
    step,
    message;
  const limits = {};
  // The module, compiled once; resolves with the codes it shares by name.
  const ready = createVarnolt().then((module) => {
    m = module;
    ({ step, message } = JSON.parse(m.UTF8ToString(m._varnolt_web_codes())));
    Object.assign(limits, {
      maxFileBytes: m._varnolt_web_max_file_bytes(),
      maxZipDepth: m._varnolt_web_max_zip_depth(),
      maxUnpackedBytes: m._varnolt_web_max_unpacked_bytes(),
      maxZipEntries: m._varnolt_web_max_zip_entries(),
    });
    return { step, message };
  });

  function withName(name, use) {
    const size = m.lengthBytesUTF8(name) + 1;
    const pointer = m._malloc(size);
    m.stringToUTF8(name, pointer, size);
    try {
      return use(pointer);
    } finally {
      m._free(pointer);
    }
  }
  const pageMessage = (which, name, number) =>
    withName(name, (pointer) => m.UTF8ToString(m._varnolt_web_page_message(which, pointer, number || 0)));

  // What the converted image's FAT12 file system holds, as the module tells
  // (null when this build has no FAT12 reader).
  function diskContents(pointer, size) {
    if (typeof m._varnolt_web_disk_contents !== 'function') {
      return null;
    }
    try {
      return JSON.parse(m.UTF8ToString(m._varnolt_web_disk_contents(pointer, size)));
    } catch {
      return null;
    }
  }

  // Converts `bytes`: the summary, the header's numbers, letters, cells and
  // messages, and with `disk` what the disk holds, with `image` the ST
  // image. `onStep(result, more, moreCells)` hears of each step after the
  // first that leaves more to do.
  function run(name, bytes, { disk = false, image = false } = {}, onStep = null) {
    const input = withName(name, (pointer) => m._varnolt_web_input(pointer, bytes.length));
    m.HEAPU8.set(bytes, input);
    const result = {
      ok: false,
      summary: '',
      tracks: 0,
      sides: 0,
      sectors: 0,
      letters: '',
      cells: '',
      lines: [],
      size: 0,
    };
    const take = () => {
      const more = m.UTF8ToString(m._varnolt_web_letters());
      const moreCells = m.UTF8ToString(m._varnolt_web_cells());
      result.letters += more;
      result.cells += moreCells;
      result.lines.push(
        ...m
          .UTF8ToString(m._varnolt_web_messages())
          .split('\n')
          .filter((line) => line !== ''),
      );
      return [more, moreCells];
    };
    let state = m._varnolt_web_start();
    result.summary = m.UTF8ToString(m._varnolt_web_summary());
    if (result.summary) {
      [result.tracks, result.sides, result.sectors] = [
        m._varnolt_web_tracks(),
        m._varnolt_web_sides(),
        m._varnolt_web_sectors(),
      ];
    }
    take();
    result.stepped = state === step.GoingOn;
    while (state === step.GoingOn) {
      state = m._varnolt_web_step(StepRecords);
      const [more, moreCells] = take();
      if (state === step.GoingOn) {
        onStep?.(result, more, moreCells);
      }
    }
    result.ok = state === step.Done;
    result.size = result.ok ? m._varnolt_web_output_size() : 0;
    const output = m._varnolt_web_output();
    result.disk = disk && result.ok ? diskContents(output, result.size) : null;
    result.image = image && result.ok ? m.HEAPU8.slice(output, output + result.size) : null;
    m._varnolt_web_end();
    return result;
  }

  return { ready, pageMessage, run, limits };
})();
