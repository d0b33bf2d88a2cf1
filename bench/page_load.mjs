// node bench/page_load.mjs WEB-BUILD [CORPUS]
//
// What a large collection costs the page (WEB-BUILD/web/varnolt.html) in
// Debian's chromium, headless, driven by puppeteer-core from WEB-BUILD's npm
// folder. Two cases:
//   - a zip of 9,990 blank floppies (about 1.7 MB): the renderer's memory
//     (the resident size of chromium's renderer processes, sampled every
//     50 ms) above the page before the pick, at its peak; the main thread's
//     long tasks (50 ms or more); and the time until all are converted.
//   - 98 files picked at once (the corpus's images, copied under new
//     names; CORPUS/msa, default ../shared/corpus beside the source): the
//     long tasks from the pick to converted.
// The page's goals: 256 MiB above the empty page at most, no long task.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [build, corpusArg] = process.argv.slice(2);
if (!build) {
  console.error('usage: node bench/page_load.mjs WEB-BUILD [CORPUS]');
  process.exit(2);
}
const source = path.dirname(path.dirname(new URL(import.meta.url).pathname));
const corpusDir = path.join(corpusArg || path.join(source, '../shared/corpus'), 'msa');
const requireBuilt = createRequire(path.resolve(build, 'web/npm/node_modules/x.js'));
const puppeteer = requireBuilt('puppeteer-core');
const fflate = requireBuilt('fflate');
const scratch = mkdtempSync(path.join(tmpdir(), 'varnolt-load-'));

// A blank double-sided floppy of 80 tracks of 9 sectors: each track one
// packed run of zeros.
function blankImage() {
  const bytes = new Uint8Array(10 + 160 * 6);
  bytes.set([0x0e, 0x0f, 0, 9, 0, 1, 0, 0, 0, 79]);
  for (let i = 0; i < 160; ++i) {
    bytes.set([0, 4, 0xe5, 0x00, 0x12, 0x00], 10 + i * 6);
  }
  return bytes;
}

// The resident bytes of the browser's renderer processes (the page and its
// worker run in one).
function rendererBytes(browserPid) {
  const processes = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=,args='], { encoding: 'utf8' }).split('\n')
    .map((line) => line.match(/^\s*(\d+)\s+(\d+)\s+(\d+)\s+(.*)$/)).filter(Boolean)
    .map(([, pid, parent, rss, args]) => ({ pid: Number(pid), parent: Number(parent), rss: Number(rss) * 1024, args }));
  const mine = new Set([browserPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const process of processes) {
      if (!mine.has(process.pid) && mine.has(process.parent)) {
        mine.add(process.pid);
        grew = true;
      }
    }
  }
  return processes.filter((process) => mine.has(process.pid) && /--type=renderer/.test(process.args))
    .reduce((total, process) => total + process.rss, 0);
}

const mib = (bytes) => `${(bytes / 1048576).toFixed(0)} MiB`;

async function withPage(work) {
  const executablePath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
  const args = ['--disable-gpu'];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  const browser = await puppeteer.launch({ browser: 'chrome', executablePath, headless: true, args });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(0);
    await page.evaluateOnNewDocument(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((entry) => entry.duration)))
        .observe({ type: 'longtask' });
    });
    await page.goto(`file://${path.resolve(build, 'web/varnolt.html')}`);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    return await work(page, browser.process().pid);
  } finally {
    await browser.close();
  }
}

async function pickAndWait(page, files) {
  const input = await page.$('#files');
  const start = Date.now();
  await input.uploadFile(...files);
  await page.evaluate(() => window.varnoltIdle());
  return Date.now() - start;
}

const tasks = (list) => `${list.length} long tasks${list.length ? `, the longest ${Math.max(...list).toFixed(0)} ms` : ''}`;

try {
  const blank = blankImage();
  const entries = {};
  for (let i = 1; i <= 9990; ++i) {
    entries[`blank/disk${String(i).padStart(4, '0')}.msa`] = blank;
  }
  const zipFile = path.join(scratch, 'blanks.zip');
  writeFileSync(zipFile, fflate.zipSync(entries, { level: 9 }));
  const zipSize = readFileSync(zipFile).length;
  await withPage(async (page, pid) => {
    const before = rendererBytes(pid);
    let peak = before;
    const sampler = setInterval(() => {
      peak = Math.max(peak, rendererBytes(pid));
    }, 50);
    const took = await pickAndWait(page, [zipFile]);
    clearInterval(sampler);
    peak = Math.max(peak, rendererBytes(pid));
    const count = await page.$eval('.batch .count', (element) => element.textContent);
    console.log(`a zip of 9,990 blank floppies (${(zipSize / 1e6).toFixed(1)} MB): ${count} in ${(took / 1000).toFixed(1)} s; ` +
      `renderer ${mib(before)} before, ${mib(peak)} at its peak, ${mib(peak - before)} above (goal 256 MiB); ` +
      `${tasks(await page.evaluate(() => window.longTasks))}`);
  });
  if (existsSync(corpusDir)) {
    const images = readdirSync(corpusDir).sort();
    const picked = [];
    for (let i = 0; picked.length < 98; ++i) {
      const copy = path.join(scratch, `copy${i}-${images[i % images.length]}`);
      copyFileSync(path.join(corpusDir, images[i % images.length]), copy);
      picked.push(copy);
    }
    await withPage(async (page) => {
      const took = await pickAndWait(page, picked);
      console.log(`98 files picked: converted in ${took} ms; ${tasks(await page.evaluate(() => window.longTasks))}`);
    });
  } else {
    console.log(`no corpus at ${corpusDir}: the pick of 98 files is not timed`);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
