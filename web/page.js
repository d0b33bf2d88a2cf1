// The page: takes the files picked or dropped, unpacks zip archives, has
// each MSA image converted by the WebAssembly module (createVarnolt) and
// offers the ST images as downloads. Every text about a conversion comes
// from the module; nothing leaves the browser.
'use strict';
(() => {
  const picker = document.getElementById('files');
  const status = document.getElementById('status');
  const results = document.getElementById('results');
  const converter = createVarnolt();

  // The module's step results and page messages (web/varnolt_web.cpp).
  const GoingOn = 0, Done = 1;
  const FileTooLarge = 0, EmptyArchive = 1, BadArchive = 2, Unreadable = 3;
  // Records per call, and the time after which the page yields to the
  // browser so that it shows the letters and stays responsive.
  const StepRecords = 16, SliceMilliseconds = 12;

  const yieldToBrowser = () => new Promise((resolve) => setTimeout(resolve, 0));

  function cString(m, text) {
    const size = m.lengthBytesUTF8(text) + 1;
    const pointer = m._malloc(size);
    m.stringToUTF8(text, pointer, size);
    return pointer;
  }

  function pageMessage(m, which, name, number) {
    const pointer = cString(m, name);
    const line = m.UTF8ToString(m._varnolt_page_message(which, pointer, number || 0));
    m._free(pointer);
    return line;
  }

  function lines(text) {
    return text.split('\n').filter((line) => line !== '');
  }

  // One result on the page: the name, the console text, the messages.
  function addResult(name) {
    const card = document.createElement('section');
    card.className = 'result';
    const heading = document.createElement('h2');
    heading.textContent = name;
    const console = document.createElement('pre');
    const summary = document.createTextNode('');
    const letters = document.createTextNode('');
    console.append(summary, letters);
    const messages = document.createElement('ul');
    messages.className = 'messages';
    card.append(heading, console, messages);
    card.setAttribute('aria-label', name);
    results.append(card);
    return {
      card, summary, letters, messages,
      addMessages(text) {
        for (const line of lines(text)) {
          const item = document.createElement('li');
          item.textContent = line;
          messages.append(item);
        }
      },
      messageLines() {
        return [...messages.children].map((item) => item.textContent);
      },
    };
  }

  function addDownload(card, bytes, fileName) {
    const link = document.createElement('a');
    link.className = 'download';
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = fileName;
    link.textContent = `Download ${fileName} (${bytes.length} bytes)`;
    card.append(link);
    return link;
  }

  // GAME.MSA and dir/GAME.MSA give GAME.ST; a name without .msa gets .ST.
  function stName(name) {
    const base = name.slice(name.lastIndexOf('/') + 1);
    return base.replace(/\.msa$/i, '') + '.ST';
  }

  function isZip(bytes) {
    return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
  }

  function isMsa(bytes) {
    return bytes.length >= 2 && bytes[0] === 0x0e && bytes[1] === 0x0f;
  }

  // Converts one image; resolves to its ST bytes, or null when refused.
  async function convert(m, name, bytes) {
    const view = addResult(name);
    const namePointer = cString(m, name);
    const input = m._varnolt_input(namePointer, bytes.length);
    m._free(namePointer);
    m.HEAPU8.set(bytes, input);
    const show = () => {
      const summary = m.UTF8ToString(m._varnolt_summary());
      if (summary) {
        view.summary.data += summary + '\n';
      }
      view.letters.data += m.UTF8ToString(m._varnolt_letters());
      view.addMessages(m.UTF8ToString(m._varnolt_messages()));
    };
    let state = m._varnolt_start();
    show();
    while (state === GoingOn) {
      const start = performance.now();
      do {
        state = m._varnolt_step(StepRecords);
        show();
      } while (state === GoingOn && performance.now() - start < SliceMilliseconds);
      if (state === GoingOn) {
        await yieldToBrowser();
      }
    }
    let image = null;
    if (state === Done) {
      const output = m._varnolt_output();
      image = m.HEAPU8.slice(output, output + m._varnolt_output_size());
      if (m._varnolt_short_tracks() > 0) {
        view.card.classList.add('warned');
      }
      addDownload(view.card, image, stName(name));
    } else {
      view.card.classList.add('failed');
    }
    m._varnolt_end();
    const said = view.messageLines();
    if (image) {
      announce(`${stName(name)} is ready${said.length > 0 ? ', with warnings' : ''}.`);
    } else {
      announce(said.join(' '));
    }
    return image;
  }

  function refuse(name, line) {
    const view = addResult(name);
    view.card.classList.add('failed');
    view.addMessages(line);
    announce(line);
  }

  let announcements = [];
  function announce(text) {
    announcements.push(text);
  }

  // The images of one file: itself, or the MSA images in a zip archive
  // (by their first bytes, or by their name for one that turns out not to be
  // an image), each as [name, bytes].
  async function imagesOf(m, file) {
    const max = m._varnolt_max_file_bytes();
    if (file.size > max) {
      refuse(file.name, pageMessage(m, FileTooLarge, file.name, file.size));
      return [];
    }
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      refuse(file.name, pageMessage(m, Unreadable, file.name));
      return [];
    }
    if (!isZip(bytes)) {
      return [[file.name, bytes]];
    }
    const tooLarge = [];
    let entries;
    try {
      entries = fflate.unzipSync(bytes, {
        filter(entry) {
          if (entry.name.endsWith('/')) {
            return false;
          }
          if (entry.originalSize > max) {
            tooLarge.push([entry.name, entry.originalSize]);
            return false;
          }
          return true;
        },
      });
    } catch {
      refuse(file.name, pageMessage(m, BadArchive, file.name));
      return [];
    }
    for (const [name, size] of tooLarge) {
      const full = `${file.name}/${name}`;
      refuse(full, pageMessage(m, FileTooLarge, full, size));
    }
    const images = Object.entries(entries)
      .filter(([name, data]) => isMsa(data) || /\.msa$/i.test(name))
      .map(([name, data]) => [`${file.name}/${name}`, data]);
    if (images.length === 0 && tooLarge.length === 0) {
      refuse(file.name, pageMessage(m, EmptyArchive, file.name));
    }
    return images;
  }

  // The ST images of one batch in a zip, each name once.
  function addArchive(converted) {
    const entries = {};
    for (const [name, bytes] of converted) {
      let entry = name;
      for (let n = 2; entry in entries; ++n) {
        entry = name.replace(/\.ST$/, ` (${n}).ST`);
      }
      entries[entry] = bytes;
    }
    const archive = fflate.zipSync(entries);
    const card = document.createElement('section');
    card.className = 'result archive';
    const heading = document.createElement('h2');
    heading.textContent = `All ${converted.length} ST images`;
    card.append(heading);
    results.append(card);
    addDownload(card, archive, 'st-images.zip');
  }

  let queue = Promise.resolve();
  function take(files) {
    const batch = [...files];
    if (batch.length === 0) {
      return;
    }
    queue = queue.then(async () => {
      const m = await converter;
      announcements = [];
      document.body.setAttribute('aria-busy', 'true');
      const converted = [];
      for (const file of batch) {
        for (const [name, bytes] of await imagesOf(m, file)) {
          const image = await convert(m, name, bytes);
          if (image) {
            converted.push([stName(name), image]);
          }
        }
      }
      if (converted.length > 1) {
        addArchive(converted);
        announcements.push(`st-images.zip holds all ${converted.length}.`);
      }
      document.body.removeAttribute('aria-busy');
      status.textContent = announcements.join(' ');
    });
  }

  picker.addEventListener('change', () => {
    take(picker.files);
    picker.value = '';
  });
  // Files dropped anywhere on the page.
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    depth += 1;
    document.body.classList.add('dragging');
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
      take(event.dataTransfer.files);
    }
  });
  // For the tests: the page's work on the files taken so far.
  window.varnoltIdle = () => queue;
})();
