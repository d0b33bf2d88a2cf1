// The saving of a batch's results, for web/page.js: an image or the zip
// of the batch, made by the page's worker when asked (pageWork), saved
// under its name through a Blob URL, given back when the results are
// cleared.
'use strict';
const pageSave = (() => {
  const { element, unseen, humanSize, exactSize } = pageView;
  const { zipPath, unique } = pageRows;

  // Blob URLs of the results shown, revoked when they are cleared.
  const urls = new Set();
  function revoke(url) {
    if (urls.delete(url)) {
      URL.revokeObjectURL(url);
    }
  }

  // Saves `holder.blob` as `fileName`, once the worker has made it.
  async function save(batch, holder, fileName) {
    if (!holder.blob) {
      const { blob } = await pageWork.ask('give', { batch: batch.number, id: holder.id });
      if (!blob) {
        return;
      }
      holder.blob = blob;
    }
    if (!holder.url) {
      holder.url = URL.createObjectURL(holder.blob);
      urls.add(holder.url);
    }
    const link = element('a');
    link.href = holder.url;
    link.download = fileName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  }

  // The batch's main action at its top: the one image, or the zip of all,
  // made when asked.
  function addMainAction(batch) {
    const images = batch.views.filter((view) => view.download);
    if (images.length === 1) {
      const button = batch.saveButton('button', `Download ${images[0].download}`, images[0], images[0].download);
      button.append(unseen(`, the one image of batch ${batch.number}`));
      batch.action.append(button);
    } else if (images.length > 1) {
      const button = element('button', 'button', `Download all ${images.length} as a zip`);
      button.type = 'button';
      button.append(unseen(batch.suffix));
      button.addEventListener('click', () => makeZip(batch, button, images));
      batch.action.append(button);
    }
  }

  // The zip of a batch, made by the worker: folders kept, names that differ
  // only in case of letters told apart as identical ones are.
  function makeZip(batch, button, images) {
    button.disabled = true;
    const note = element('span', 'note', 'Making the zip…');
    batch.action.append(note);
    batch.onZip = (data) => {
      if (data.t === 'zipping') {
        note.textContent = `Making the zip: ${data.done} of ${data.total}`;
        return;
      }
      note.remove();
      button.disabled = false;
      if (data.t !== 'zipped') {
        batch.action.append(element('span', 'note', data.text));
        return;
      }
      // A zip made again replaces the last.
      if (batch.zip) {
        revoke(batch.zip.url);
      }
      batch.zip = { blob: data.blob };
      const again = batch.saveButton('download zip', 'st-images.zip', batch.zip, 'st-images.zip');
      again.append(
        ' ',
        element('small', '', `${humanSize(data.blob.size)} (${exactSize(data.blob.size)})`),
        unseen(batch.suffix),
      );
      batch.action.querySelector('.zip')?.remove();
      batch.action.append(again);
      save(batch, batch.zip, 'st-images.zip');
    };
    const taken = new Set();
    pageWork.post({
      job: 'zip',
      batch: batch.number,
      entries: images.map((view) => [unique(zipPath(view.name), taken), view.id]),
    });
  }

  // Revokes every Blob URL of the results shown.
  function revokeAll() {
    for (const url of [...urls]) {
      revoke(url);
    }
  }

  return { save, addMainAction, revokeAll };
})();
