// node bench/web.mjs WEB-BUILD NATIVE-VARNOLT [CORPUS] [ROUNDS]
//
// Times the page's converter, the WebAssembly module of a `web` build
// (WEB-BUILD/web/varnolt_web.js) under node, against the native program, in
// the same run, taking turns round by round. Two cases: the corpus of real
// floppies (CORPUS/msa, default ../shared/corpus beside the source), and one
// image of 60 MiB of packed tracks. The module is timed from the image's
// bytes in memory to the ST image's bytes in memory, as the page converts;
// the program from its start to its exit, writing the ST image to a file in
// /dev/shm (or the system's temporary folder), less the time node takes to
// start and wait for a program that does nothing (/bin/true), measured in
// the same rounds. Prints the median of each and their ratio.
//
// Then the page itself (WEB-BUILD/web/varnolt.html) in Debian's chromium,
// headless, driven by puppeteer-core from WEB-BUILD's npm folder: from the
// pick (the file input's change) to the batch's count saying it is
// converted, for the nine corpus images and for one floppy, each batch
// picked on a page already open, against the program's shell loop over the
// same files (sh -c 'for f; do varnolt "$f" out.st; done'), timed in the
// same rounds. The page's goal: the nine within twice the loop plus 20 ms,
// one floppy within 50 ms.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [build, nativeProgram, corpusArg, roundsArg] = process.argv.slice(2);
if (!build || !nativeProgram) {
  console.error('usage: node bench/web.mjs WEB-BUILD NATIVE-VARNOLT [CORPUS] [ROUNDS]');
  process.exit(2);
}
const source = path.dirname(path.dirname(new URL(import.meta.url).pathname));
const corpusDir = path.join(corpusArg || path.join(source, '../shared/corpus'), 'msa');
const rounds = Number(roundsArg || 15);
const scratch = mkdtempSync(path.join(existsSync('/dev/shm') ? '/dev/shm' : tmpdir(), 'varnolt-bench-'));

const m = await createRequire(import.meta.url)(path.resolve(build, 'web/varnolt_web.js'))();

function convertInModule(bytes) {
  const name = m._malloc(8);
  m.stringToUTF8('x.msa', name, 8);
  const input = m._varnolt_web_input(name, bytes.length);
  m._free(name);
  m.HEAPU8.set(bytes, input);
  let state = m._varnolt_web_start();
  while (state === 0) {
    state = m._varnolt_web_step(256);
  }
  if (state !== 1) {
    throw new Error(m.UTF8ToString(m._varnolt_web_messages()));
  }
  const output = m._varnolt_web_output();
  const image = m.HEAPU8.slice(output, output + m._varnolt_web_output_size());
  m._varnolt_web_end();
  return image;
}

function startNothing() {
  spawnSync('/bin/true', [], { stdio: 'ignore' });
}

function convertNatively(file) {
  const run = spawnSync(nativeProgram, [file, path.join(scratch, 'out.st')], { stdio: 'ignore' });
  if (run.status !== 0) {
    throw new Error(`${nativeProgram} ${file}: status ${run.status}`);
  }
}

// 2 sides x 3,400 tracks of 18 sectors, each track a packed record that
// alternates runs and literal bytes.
function largeImage() {
  const records = 2 * 3400;
  const record = [];
  for (let i = 0; i < 256; ++i) {
    record.push(0xe5, i, 0, 32, i & 0x7f, 0x11, 0x55, 0xaa);
  }
  // 256 x (32 + 4) = 9,216 bytes per track; no literal byte is the marker.
  const bytes = new Uint8Array(10 + records * (2 + record.length));
  bytes.set([0x0e, 0x0f, 0, 18, 0, 1, 0, 0, 3399 >> 8, 3399 & 0xff]);
  for (let r = 0; r < records; ++r) {
    const at = 10 + r * (2 + record.length);
    bytes.set([record.length >> 8, record.length & 0xff], at);
    bytes.set(record, at + 2);
  }
  return bytes;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function time(work) {
  const start = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const cases = [];
if (existsSync(corpusDir)) {
  const files = readdirSync(corpusDir).sort().map((name) => path.join(corpusDir, name));
  const images = files.map((file) => readFileSync(file));
  cases.push({
    name: `the corpus (${files.length} floppies)`,
    module: () => images.forEach(convertInModule),
    native: () => files.forEach(convertNatively),
    floor: () => files.forEach(startNothing),
  });
} else {
  console.log(`no corpus at ${corpusDir}: timing the large image alone`);
}
const large = largeImage();
const largeFile = path.join(scratch, 'large.msa');
writeFileSync(largeFile, large);
cases.push({
  name: `one image of ${(2 * 3400 * 9216 / 1048576).toFixed(0)} MiB, packed`,
  module: () => convertInModule(large),
  native: () => convertNatively(largeFile),
  floor: startNothing,
});

// The page from pick to converted, against the shell loop, round by round.
async function timePage(files) {
  const modules = path.resolve(build, 'web/npm/node_modules');
  const puppeteer = createRequire(path.join(modules, 'x.js'))('puppeteer-core');
  const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
  if (!chromium) {
    console.log('no chromium: the page is not timed');
    return;
  }
  const args = ['--disable-gpu'];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  const browser = await puppeteer.launch({ browser: 'chrome', executablePath: chromium, headless: true, args });
  try {
    const page = await browser.newPage();
    await page.goto(`file://${path.resolve(build, 'web/varnolt.html')}`);
    const input = await page.$('#files');
    // From the change to the new batch's summary, in the page's own clock.
    const pickToConverted = async (picked) => {
      await page.evaluate(() => {
        window.benchDone = new Promise((resolve) => {
          const batches = document.getElementById('batches');
          const before = batches.children.length;
          document.getElementById('files').addEventListener('change', () => {
            const start = performance.now();
            new MutationObserver((changes, observer) => {
              const count = batches.children.length > before && batches.firstElementChild.querySelector('.count');
              if (count && /converted/.test(count.textContent)) {
                observer.disconnect();
                resolve(performance.now() - start);
              }
            }).observe(batches, { childList: true, characterData: true, subtree: true });
          }, { once: true });
        });
      });
      await input.uploadFile(...picked);
      return page.evaluate(() => window.benchDone);
    };
    const loop = (picked) => time(() => {
      const run = spawnSync('sh', ['-c', 'for f in "$@"; do "$0" "$f" "$OUT" >/dev/null 2>&1 || exit 1; done',
        nativeProgram, ...picked], { env: { ...process.env, OUT: path.join(scratch, 'out.st') } });
      if (run.status !== 0) {
        throw new Error(`the shell loop: status ${run.status}`);
      }
    });
    for (const [name, picked, goal] of [[`the corpus (${files.length} floppies)`, files, (native) => 2 * native + 20],
      ['one floppy', files.slice(0, 1), () => 50]]) {
      await pickToConverted(picked);  // warm up: the files in the cache
      const pageTimes = [], loopTimes = [];
      for (let round = 0; round < rounds; ++round) {
        pageTimes.push(await pickToConverted(picked));
        loopTimes.push(loop(picked));
      }
      const [shown, native] = [median(pageTimes), median(loopTimes)];
      console.log(`${name}: the page from pick to converted ${shown.toFixed(1)} ms; the program's shell loop ` +
        `${native.toFixed(1)} ms; goal ${goal(native).toFixed(1)} ms: ${shown <= goal(native) ? 'met' : 'missed'} ` +
        `(medians of ${rounds})`);
    }
  } finally {
    await browser.close();
  }
}

try {
  if (existsSync(corpusDir)) {
    await timePage(readdirSync(corpusDir).sort().map((name) => path.join(corpusDir, name)));
  }
  for (const c of cases) {
    c.module();  // warm up: the module compiled, the files in the cache
    c.native();
    const moduleTimes = [];
    const nativeTimes = [];
    const floorTimes = [];
    for (let round = 0; round < rounds; ++round) {
      moduleTimes.push(time(c.module));
      nativeTimes.push(time(c.native));
      floorTimes.push(time(c.floor));
    }
    const [wasm, native, floor] = [median(moduleTimes), median(nativeTimes), median(floorTimes)];
    console.log(`${c.name}: module under node ${wasm.toFixed(1)} ms; native program ${native.toFixed(1)} ms, ` +
      `${(native - floor).toFixed(1)} ms past starting a process (${floor.toFixed(1)} ms); ` +
      `module / native ${(wasm / (native - floor)).toFixed(2)} (medians of ${rounds})`);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
