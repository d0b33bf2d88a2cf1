// What the web tests share: their settings (from CTest's environment), the
// corpus of real images with their expected SHA-1s, the fixtures with the
// command line's words for each, and the converter module under node.
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const settings = {
  module: process.env.VARNOLT_MODULE,
  page: process.env.VARNOLT_PAGE,
  nodeModules: process.env.VARNOLT_NODE_MODULES,
  corpus: process.env.VARNOLT_CORPUS,
  corpusTable: process.env.VARNOLT_CORPUS_TABLE,
  fixtures: process.env.VARNOLT_FIXTURES,
  chromium: process.env.VARNOLT_CHROMIUM || '',
  firefox: process.env.VARNOLT_FIREFOX || '',
  browser: process.env.VARNOLT_BROWSER || 'chromium',
  native: process.env.VARNOLT_NATIVE || '',
  budget: Number(process.env.VARNOLT_PAGE_GZIP_BUDGET),
};

export const requireBuilt = createRequire(path.join(settings.nodeModules, 'x.js'));

export function sha1(bytes) {
  return createHash('sha1').update(bytes).digest('hex');
}

// The corpus's images as its table (EXPECTED.md, read by the build into
// corpus_table.json) lists them, or the reason there are none when the
// corpus is not there.
export function corpus() {
  const table = JSON.parse(readFileSync(settings.corpusTable, 'utf8'));
  if (table.missing) {
    return { missing: table.missing };
  }
  return { images: table.images.map((image) => ({ ...image, file: path.join(settings.corpus, 'msa', image.name) })) };
}

// Fixtures from the fuzz corpus, each with the lines the command line
// shows for it (standard output and standard error, in order) and whether an
// ST image comes out.
export const fixtures = [
  { file: 'empty.msa', converts: false, lines: ['empty.msa: not an MSA file.'] },
  { file: 'magic-swapped.msa', converts: false, lines: ['magic-swapped.msa: not an MSA file.'] },
  {
    file: 'header-cut-short.msa',
    converts: false,
    lines: ['varnolt: header-cut-short.msa: header is cut short (6 of 10 bytes)'],
  },
  {
    file: '51-sectors.msa',
    converts: false,
    lines: [
      '1 tracks, 1 sides, 51 sectors per track: 26112 bytes.',
      "Sorry, can't handle more than 50 sectors per track.",
    ],
  },
  {
    file: '0-sectors.msa',
    converts: false,
    lines: [
      '80 tracks, 2 sides, 0 sectors per track: 0 bytes.',
      'varnolt: 0-sectors.msa: bad header: 0 sectors per track',
    ],
  },
  {
    file: 'sides-field-2.msa',
    converts: false,
    lines: [
      '1 tracks, 3 sides, 9 sectors per track: 13824 bytes.',
      'varnolt: sides-field-2.msa: bad header: sides field is 2, not 0 or 1',
    ],
  },
  {
    file: 'first-track-above-last.msa',
    converts: false,
    lines: [
      '0 tracks, 2 sides, 9 sectors per track: 0 bytes.',
      'varnolt: first-track-above-last.msa: bad header: first track 5 is above last track 4',
    ],
  },
  {
    file: 'cut-inside-the-last-record.msa',
    converts: false,
    lines: [
      '2 tracks, 2 sides, 9 sectors per track: 18432 bytes.',
      'ccc',
      'varnolt: cut-inside-the-last-record.msa: track record 4 of 4 is cut short',
    ],
  },
  {
    file: 'record-longer-than-25600.msa',
    converts: false,
    lines: [
      '2 tracks, 1 sides, 9 sectors per track: 9216 bytes.',
      'c',
      'varnolt: record-longer-than-25600.msa: track record 2 of 2 is 25601 bytes long, more than 25600',
    ],
  },
  {
    file: 'run-in-the-last-three-bytes.msa',
    converts: false,
    lines: [
      '2 tracks, 1 sides, 9 sectors per track: 9216 bytes.',
      'c',
      'varnolt: run-in-the-last-three-bytes.msa: track record 2 of 2 ends inside a run at byte 1',
    ],
  },
  {
    file: 'run-past-25600.msa',
    converts: false,
    lines: [
      '2 tracks, 1 sides, 9 sectors per track: 9216 bytes.',
      'c',
      'varnolt: run-past-25600.msa: track record 2 of 2 expands to more than 25600 bytes',
    ],
  },
  {
    file: 'packed-short.msa',
    converts: true,
    size: 100 + 4608,
    lines: [
      '2 tracks, 1 sides, 9 sectors per track: 9216 bytes.',
      'cc',
      'varnolt: packed-short.msa: warning: track record 1 of 2 expands to 100 bytes, not 4608',
    ],
  },
  {
    file: 'packed-longer-than-the-track.msa',
    converts: true,
    size: 10000 + 4608,
    lines: [
      '2 tracks, 1 sides, 9 sectors per track: 9216 bytes.',
      'cc',
      'varnolt: packed-longer-than-the-track.msa: warning: track record 1 of 2 expands to 10000 bytes, not 4608',
    ],
  },
  {
    file: 'mixed-raw-and-packed.msa',
    converts: true,
    size: 4096,
    lines: ['2 tracks, 2 sides, 2 sectors per track: 4096 bytes.', 'cucu'],
  },
  {
    file: 'bytes-after-the-last-record.msa',
    converts: true,
    size: 1024,
    lines: ['1 tracks, 1 sides, 2 sectors per track: 1024 bytes.', 'c'],
  },
];

export function fixturePath(fixture) {
  return path.join(settings.fixtures, fixture.file);
}

// The page's lines in the command line's order: the summary, the letters
// (all on one line, as in a file or pipe), then the messages.
export function consoleLines(result) {
  return [result.summary, result.letters, ...result.messages].filter((line) => line !== '');
}

// What the native program prints for a fixture and the image it writes,
// run in the fixture's folder so that it names the file as the page does;
// null without VARNOLT_NATIVE.
export function native(fixture) {
  if (!settings.native) {
    return null;
  }
  const scratch = mkdtempSync(path.join(tmpdir(), 'varnolt-web-'));
  try {
    const output = path.join(scratch, 'out.st');
    const run = spawnSync(settings.native, [fixture.file, output], { cwd: settings.fixtures, encoding: 'latin1' });
    const text = `${run.stdout}\n${run.stderr}`;
    return {
      lines: text
        .split('\n')
        .filter((line) => line !== '')
        .sort(),
      image: existsSync(output) ? readFileSync(output) : null,
      status: run.status,
    };
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

function onPath(names) {
  try {
    return execFileSync('sh', ['-c', names.map((name) => `command -v ${name}`).join(' || ')], {
      encoding: 'utf8',
    }).trim();
  } catch {
    return '';
  }
}

export function findChromium() {
  return settings.chromium || onPath(['chromium', 'chromium-browser']);
}

export function findFirefox() {
  return settings.firefox || onPath(['firefox-esr', 'firefox']);
}

// The browser named by VARNOLT_BROWSER (chromium or firefox), headless,
// driven by puppeteer-core (over WebDriver BiDi for Firefox), or null with
// the reason when it is not installed. `dark` asks for the dark scheme.
export async function launchBrowser({ dark = false } = {}) {
  const puppeteer = requireBuilt('puppeteer-core');
  if (settings.browser === 'firefox') {
    const executablePath = findFirefox();
    if (!executablePath) {
      return { missing: 'no firefox-esr on PATH (set VARNOLT_FIREFOX)' };
    }
    return {
      browser: await puppeteer.launch({
        browser: 'firefox',
        executablePath,
        headless: true,
        // 0 is the dark scheme, 1 the light one, in what pages are told.
        extraPrefsFirefox: { 'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1 },
      }),
    };
  }
  const executablePath = findChromium();
  if (!executablePath) {
    return { missing: 'no chromium on PATH (set VARNOLT_CHROMIUM)' };
  }
  const args = ['--disable-gpu', `--blink-settings=preferredColorScheme=${dark ? 0 : 1}`];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  return { browser: await puppeteer.launch({ browser: 'chrome', executablePath, headless: true, args }) };
}
